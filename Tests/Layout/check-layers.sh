#!/usr/bin/env bash
# Fails when a file of the library includes against the chain of its subsystems, or names a library
# header without its folder. Each folder may include itself and the folders listed after it.
#   check-layers.sh <source folder of the library>
set -euo pipefail
library=${1:?usage: check-layers.sh <Sources/TirvelControl>}

declare -A allowed=(
    [Services]="Services"
    [Permission]="Permission Services"
    [Protocol]="Protocol Permission Services"
    [AgentInput]="AgentInput Protocol Permission Services"
    [Tool]="Tool AgentInput Protocol Permission Services"
    [Installation]="Installation Services"
)

status=0
for folder_path in "$library"/*/; do
    folder=$(basename "$folder_path")
    if [ -z "${allowed[$folder]+set}" ]; then
        echo "$folder_path: a folder outside the chain; add it to Tests/Layout/check-layers.sh" >&2
        status=1
        continue
    fi
    for file in "$folder_path"*.hpp "$folder_path"*.cpp; do
        [ -e "$file" ] || continue
        while IFS=: read -r line include; do
            target=${include#*\"}
            target=${target%\"*}
            case $target in
            TirvelControl/*/*)
                layer=${target#TirvelControl/}
                layer=${layer%%/*}
                if [[ " ${allowed[$folder]} " != *" $layer "* ]]; then
                    echo "$file:$line: $folder may not include $target" >&2
                    status=1
                fi
                ;;
            *)
                # Another header of the library, named without its folder.
                if [ -e "$folder_path$target" ] || compgen -G "$library/*/$target" >/dev/null; then
                    echo "$file:$line: include \"$target\" by its folder, as TirvelControl/<folder>/$target" >&2
                    status=1
                fi
                ;;
            esac
        done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" || true)
    done
done
exit $status
