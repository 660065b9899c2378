# fish completion for tirvelctl. Installed as share/fish/vendor_completions.d/tirvelctl.fish, where
# fish finds it the first time tirvelctl is completed.

function __tirvelctl_needs_command
    test (count (commandline -opc)) -eq 1
end

function __tirvelctl_command
    set -l tokens (commandline -opc)
    test (count $tokens) -ge 2; and contains -- $tokens[2] $argv
end

# Whether the word being typed is the value of one of the given options. A value option takes the
# next word whatever it is, and after "--" every word is a positional one, so the words are read as
# the tool reads them.
function __tirvelctl_awaiting
    set -l awaiting
    for token in (commandline -opc)[3..-1]
        if test -n "$awaiting"
            set awaiting
        else if test "$token" = --
            return 1
        else if contains -- $token --agent --kind --cwd --message
            set awaiting $token
        end
    end
    test -n "$awaiting"; and contains -- $awaiting $argv
end

# Whether "--" has ended the options before the word being typed.
function __tirvelctl_ended
    set -l awaiting
    for token in (commandline -opc)[3..-1]
        if test -n "$awaiting"
            set awaiting
        else if test "$token" = --
            return 0
        else if contains -- $token --agent --kind --cwd --message
            set awaiting $token
        end
    end
    return 1
end

# The values of the option whose "=" the word being typed holds, with the option in front.
function __tirvelctl_attached_values
    set -l option (string match -r -- '^--[a-z]+(?==)' (commandline -ct)); or return
    switch $option
        case --agent
            printf '%s\tAgent\n' --agent=claude --agent=codex --agent=cursor
        case --kind
            printf '%s\t%s\n' --kind=needs-input 'Waiting for you (the default)' --kind=done 'The agent is done'
        case --cwd
            set -l typed (string replace -- --cwd= '' (commandline -ct))
            for folder in (__fish_complete_directories $typed)
                printf '%s\n' --cwd=$folder
            end
    end
end

function __tirvelctl_notify_options
    set -l given
    set -l awaiting
    for token in (commandline -opc)[3..-1]
        if test -n "$awaiting"
            set awaiting
        else if contains -- $token --agent --kind --cwd --message
            set -a given $token
            set awaiting $token
        else if string match -qr -- '^--(agent|kind|cwd|message)=' $token
            set -a given (string replace -r -- '=.*' '' $token)
        end
    end
    contains -- --agent $given; or printf '%s\t%s\n' --agent 'Read the hook input of this agent'
    contains -- --kind $given; or printf '%s\t%s\n' --kind 'needs-input or done'
    contains -- --cwd $given; or printf '%s\t%s\n' --cwd 'The folder whose workspace is marked'
    contains -- --message $given; or printf '%s\t%s\n' --message 'The text shown with the mark'
    printf '%s\t%s\n' --help "This command's options and an example"
end

# Workspace names of the running application, one per line. When the application does not run,
# the tool fails at once; the time-out bounds one that accepts but does not answer.
function __tirvelctl_workspaces
    set -l tokens (commandline -opc)
    set -l tool (string replace -r '^~/' "$HOME/" -- $tokens[1])
    command -q -- $tool; or set tool tirvelctl
    set -l json
    if command -q timeout
        set json (timeout 2 $tool list --json 2>/dev/null); or return
    else
        set json ($tool list --json 2>/dev/null); or return
    end
    # The words after the command are joined by spaces into one workspace text, so later words
    # complete the rest of a name whose start is already typed.
    set -l typed
    set -l ended
    for token in $tokens[3..-1]
        if test -z "$ended" -a "$token" = --
            set ended 1
        else if test -n "$ended"; or not string match -q -- '--*' $token
            set -a typed $token
        end
    end
    set typed (string join ' ' -- $typed)
    test -n "$typed"; and set typed "$typed "
    set -l length (string length -- "$typed")
    # The answer is one line of compact JSON. A member name follows "{" or "," (a quote inside a
    # string is always escaped), and its string value ends at the first quote that is not escaped.
    for raw in (string match -ar -g '[{,]"name":"((?:[^"\\\\]|\\\\.)*)"' -- "$json")
        # Control characters and the like cannot be typed as a word anyway.
        string match -qr '^(?:[^\\\\]|\\\\["\\\\/])*$' -- $raw; or continue
        set -l name (string replace -ar '\\\\(.)' '$1' -- $raw)
        if test $length -eq 0
            printf '%s\tworkspace\n' $name
        else if test (string sub -l $length -- $name) = "$typed"
            printf '%s\tworkspace\n' (string sub -s (math $length + 1) -- $name)
        end
    end
end

complete -c tirvelctl -f
complete -c tirvelctl -n __tirvelctl_needs_command -a list -d 'Every workspace; * marks the active one'
complete -c tirvelctl -n __tirvelctl_needs_command -a current -d "The active workspace's name"
complete -c tirvelctl -n __tirvelctl_needs_command -a switch -d 'Switch to a workspace'
complete -c tirvelctl -n __tirvelctl_needs_command -a launch -d "Open a workspace's apps and apply its layout"
complete -c tirvelctl -n __tirvelctl_needs_command -a stop -d "End a workspace's commands, windows and apps"
complete -c tirvelctl -n __tirvelctl_needs_command -a subscribe -d 'The active workspace, then each change, as JSON lines'
complete -c tirvelctl -n __tirvelctl_needs_command -a notify -d 'Mark the workspace of a folder as waiting for you'
complete -c tirvelctl -n __tirvelctl_needs_command -a help -d 'The usage text'
complete -c tirvelctl -n __tirvelctl_needs_command -a version -d 'The version of Tirvel this command came with'

complete -c tirvelctl -n '__tirvelctl_command list current switch launch stop; and not __tirvelctl_ended' -l json -d 'Print the whole answer as one line of JSON'
complete -c tirvelctl -n '__tirvelctl_command list current switch launch stop subscribe help version; and not __tirvelctl_ended' -l help -d "Print this command's options and an example"
complete -c tirvelctl -n '__tirvelctl_command subscribe' -l follow -d 'Wait for Tirvel while it is away, and go on when it is back'
complete -c tirvelctl -n '__tirvelctl_command switch launch stop' -a '(__tirvelctl_workspaces)'

# The options of notify are offered as words rather than declared, so that a value that looks like
# an option (--message --kind) is read as the tool reads it.
complete -c tirvelctl -n '__tirvelctl_command notify; and not __tirvelctl_ended; and not __tirvelctl_awaiting --agent --kind --cwd --message' -a '(__tirvelctl_notify_options)'
complete -c tirvelctl -n '__tirvelctl_command notify; and not __tirvelctl_ended; and not __tirvelctl_awaiting --agent --kind --cwd --message' -a '(__tirvelctl_attached_values)'
complete -c tirvelctl -n '__tirvelctl_command notify; and __tirvelctl_awaiting --agent' -a 'claude codex cursor' -d Agent
complete -c tirvelctl -n '__tirvelctl_command notify; and __tirvelctl_awaiting --kind' -a needs-input -d 'Waiting for you (the default)'
complete -c tirvelctl -n '__tirvelctl_command notify; and __tirvelctl_awaiting --kind' -a done -d 'The agent is done'
complete -c tirvelctl -n '__tirvelctl_command notify; and __tirvelctl_awaiting --cwd' -a '(__fish_complete_directories)'
