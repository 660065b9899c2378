# fish completion for tirvel-sim. Installed as share/fish/vendor_completions.d/tirvel-sim.fish, where
# fish finds it the first time tirvel-sim is completed. The options and their values are those
# tirvel-sim reads; the install test holds them to its usage text and to what it accepts.

# Whether the option is not given yet: a later value would replace an earlier one, so each option
# is offered once. Every option but --detach, --help and --version takes the next word as its value, whatever it is; the
# option whose value is being typed counts as not given, so that its value completes.
function __tirvel_sim_fresh --argument-names option
    set -l valued --socket --workspaces --log --permission --choices --plan --delay
    set -l awaiting
    set -l given
    for token in (commandline -opc)[2..-1]
        if test -n "$awaiting"
            set awaiting
            continue
        end
        contains -- $token $valued; and set awaiting $token
        test (string split -m 1 = -- $token)[1] = $option; and set given 1
    end
    test -z "$given"; or test "$awaiting" = $option
end

complete -c tirvel-sim -f
complete -c tirvel-sim -n '__tirvel_sim_fresh --socket' -l socket -r -F -d "Where to listen (default: the Tirvel application's own socket)"
complete -c tirvel-sim -n '__tirvel_sim_fresh --workspaces' -l workspaces -r -F -d 'The workspaces to serve, a JSON list'
complete -c tirvel-sim -n '__tirvel_sim_fresh --log' -l log -r -F -d 'Append every request line received to this file'
complete -c tirvel-sim -n '__tirvel_sim_fresh --permission' -l permission -x -d 'How permission requests are answered' \
    -a "(printf '%s\t%s\n' allow 'Allow every request' deny 'Deny every request' ask 'Ask on this terminal')"
complete -c tirvel-sim -n '__tirvel_sim_fresh --choices' -l choices -x -d 'Option indices per question, such as 0;1,2'
complete -c tirvel-sim -n '__tirvel_sim_fresh --plan' -l plan -x -d 'How an allowed plan is approved' \
    -a "(printf '%s\t%s\n' manual 'Approved by hand (the default)' auto 'Approved automatically')"
complete -c tirvel-sim -n '__tirvel_sim_fresh --delay' -l delay -x -d 'Wait this many milliseconds before answering a permission request'
complete -c tirvel-sim -n '__tirvel_sim_fresh --detach' -l detach -d 'Serve in the background, returning once the socket accepts connections'
complete -c tirvel-sim -n '__tirvel_sim_fresh --help' -l help -d 'This help'
complete -c tirvel-sim -n '__tirvel_sim_fresh --version' -l version -d 'The version of Tirvel this stand-in came with'
