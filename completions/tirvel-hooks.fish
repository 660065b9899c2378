# fish completion for tirvel-hooks. Installed as share/fish/vendor_completions.d/tirvel-hooks.fish,
# where fish finds it the first time tirvel-hooks is completed. The commands, agents and options
# are those tirvel-hooks reads; the install test holds them to its usage text and to what it
# accepts.

function __tirvel_hooks_needs_command
    test (count (commandline -opc)) -eq 1
end

function __tirvel_hooks_command
    set -l tokens (commandline -opc)
    test (count $tokens) -ge 2; and contains -- $tokens[2] $argv
end

# The words after the command as tirvel-hooks reads them, a line each: "option --name" for an
# option given, "agent word" for an agent word, and last "awaiting --name" when the word being
# typed is an option's value. A value option takes the next word whatever it is, and "-" alone is
# an agent word.
function __tirvel_hooks_words
    set -l awaiting
    for token in (commandline -opc)[3..-1]
        if test -n "$awaiting"
            set awaiting
        else if contains -- $token --home --tool
            echo option $token
            set awaiting $token
        else if string match -q -- '-?*' $token
            echo option (string split -m 1 = -- $token)[1]
        else
            echo agent $token
        end
    end
    test -n "$awaiting"; and echo awaiting $awaiting
end

# Whether the command takes the option and it is not given yet: an option may be given once.
function __tirvel_hooks_takes --argument-names option
    set -l takes
    switch (commandline -opc)[2]
        case status doctor
            set takes --home --tool
        case add
            set takes --home --tool --dry-run
        case remove
            set takes --home --dry-run
        case snippet
            set takes --tool
    end
    contains -- $option $takes; or return
    set -l words (__tirvel_hooks_words)
    # The option whose value is being typed counts as not given, so that its value completes.
    contains -- "awaiting $option" $words; or not contains -- "option $option" $words
end

# The agents not yet named, and all (the three) only in place of them; snippet takes a single
# agent, which all is not.
function __tirvel_hooks_agents
    set -l words (__tirvel_hooks_words)
    string match -q 'awaiting *' -- $words; and return
    set -l named (string replace -f 'agent ' '' -- $words)
    set -l command (commandline -opc)[2]
    contains -- $command status add remove snippet doctor; or return
    contains -- all $named; and return
    test $command = snippet; and set -q named[1]; and return
    contains -- claude $named; or printf '%s\t%s\n' claude 'Claude Code'
    contains -- codex $named; or printf '%s\t%s\n' codex Codex
    contains -- cursor $named; or printf '%s\t%s\n' cursor Cursor
    set -q named[1]; or test $command = snippet; or printf '%s\t%s\n' all 'The three agents'
end

complete -c tirvel-hooks -f
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a status -d "Whether the hooks are in the agents' settings files"
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a add -d 'Add the hooks, or update them'
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a remove -d 'Take the hooks out'
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a snippet -d 'Print a settings file with only the hooks of one agent'
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a doctor -d 'Check that Tirvel answers and that each agent will run the hooks'
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a help -d "This help, or a command's"
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -a version -d 'The version of Tirvel this command came with'
complete -c tirvel-hooks -n '__tirvel_hooks_needs_command; or __tirvel_hooks_command status add remove snippet doctor help version' -l help -d 'The usage text'
complete -c tirvel-hooks -n __tirvel_hooks_needs_command -l version -d 'The version of Tirvel this command came with'
# help takes one command, whose usage it prints.
complete -c tirvel-hooks -n '__tirvel_hooks_command help; and test (count (commandline -opc)) -eq 2' -a 'status add remove snippet doctor help version'

complete -c tirvel-hooks -a '(__tirvel_hooks_agents)'
complete -c tirvel-hooks -n '__tirvel_hooks_takes --home' -l home -x -a '(__fish_complete_directories (commandline -ct | string replace -r "^--home=" ""))' -d 'The home folder whose settings files are edited'
complete -c tirvel-hooks -n '__tirvel_hooks_takes --tool' -l tool -r -F -d 'The tirvelctl the hooks run, as an absolute path'
complete -c tirvel-hooks -n '__tirvel_hooks_takes --dry-run' -l dry-run -d 'Show what would change as a unified diff, and write nothing'
