# Completes a command line in an interactive zsh, as pressing Tab there would, and prints the line
# that results.
#
#   zsh -f complete.zsh <folder of completion functions> <scratch file> <command line>
zmodload zsh/zpty || exit 1
folder=$1 out=$2 line=$3
rm -f -- $out
zpty -b shell zsh -f -i
zpty -w shell "PS1= RPS1=; unsetopt beep; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
# After Tab, Ctrl-X writes the line out; zle handles both keys in order, so the completion has
# finished when the line is written.
zpty -w shell "_write_line() { print -r -- \$BUFFER >| ${(q)out}.partial && mv -f ${(q)out}.partial ${(q)out} }; zle -N _write_line; bindkey '^X' _write_line"
zpty -w -n shell "$line"$'\t\x18'
for _ in {1..200}; do
  [[ -f $out ]] && break
  sleep 0.1
done
zpty -d shell
[[ -f $out ]] || { print -u2 "zsh wrote no line for: $line"; exit 1 }
cat -- $out
