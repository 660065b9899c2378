# Completes command lines in an interactive zsh, as pressing Tab there would, and prints the line
# that results; with --list, prints instead the candidates that the completion offered, one a line.
# The results of several command lines are separated by a line "--".
#
#   zsh -f complete.zsh [--list] <folder of completion functions> <scratch file> <command line>...
zmodload zsh/zpty || exit 1
list=
[[ $1 == --list ]] && { list=1; shift }
folder=$1 out=$2
shift 2
rm -f -- $out $out.*(N)
zpty -b shell zsh -f -i
# Ctrl-X begins longer key sequences too: a short KEYTIMEOUT keeps zle from waiting for the rest.
zpty -w shell "PS1= RPS1= KEYTIMEOUT=1; unsetopt beep; fpath=(${(q)folder} \$fpath); autoload -Uz compinit; compinit -u -D"
if [[ -n $list ]]; then
  # Every match that a completion function adds passes through compadd; calls that only collect
  # matches into an array (-O, -A, -D) are a function's own tests, not offers.
  zpty -w shell "compadd() { if [[ \${(j: :)@[1,(i)(-|--)]} == *-[OAD]* ]]; then builtin compadd \"\$@\"; return; fi; local -a hits; builtin compadd -A hits \"\$@\"; (( \$#hits )) && print -rl -- \$hits >> ${(q)out}.candidates; builtin compadd \"\$@\" }"
  written="{ touch ${(q)out}.candidates; sort -u ${(q)out}.candidates >| ${(q)out}.partial; rm -f ${(q)out}.candidates }"
else
  written="print -r -- \$BUFFER >| ${(q)out}.partial"
fi
# After Tab, Ctrl-X writes the result out and empties the line for the next one; zle handles the
# keys in order, so the completion has finished when the result is written.
zpty -w shell "_write_line() { $written && mv -f ${(q)out}.partial ${(q)out}.\$((++_written)); BUFFER=; CURSOR=0 }; zle -N _write_line; bindkey '^X' _write_line"
failed=0 index=0
for line in "$@"; do
  (( index++ ))
  zpty -w -n shell "$line"$'\t\x18'
  for _ in {1..400}; do
    [[ -f $out.$index ]] && break
    sleep 0.05
  done
  (( index > 1 )) && print -- --
  if [[ -f $out.$index ]]; then
    cat -- $out.$index
  else
    print -u2 "zsh wrote no line for: $line"
    failed=1
    break
  fi
done
zpty -d shell
exit $failed
