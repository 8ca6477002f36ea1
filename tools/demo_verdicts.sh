#!/bin/sh
# The end of the demo: each sample's verdict from a single-file run, and what
# to try next.
#   demo_verdicts.sh PROGRAM SAMPLES [SHOWN_PROGRAM SHOWN_SAMPLES]
# PROGRAM and SAMPLES are run; the SHOWN_ forms are how the lines to try next
# name them (paths from where the user stands), PROGRAM and SAMPLES if not
# given.
set -u
program=$1
samples=$2
shown_program=${3:-$1}
shown_samples=${4:-$2}
options="/w100 /y1995"

# What a status means, as the usage screen's list of exits has it.
meaning() {
  case $1 in
    0) echo "admitted" ;;
    250) echo "damaged: invalid GIF file format" ;;
    251) echo "dimensions or colours below minimum (relaxed)" ;;
    252) echo "GifLite'd (relaxed)" ;;
    253) echo "the log or results file cannot be written" ;;
    254) echo "not found" ;;
    255) echo "cannot be opened, or the run was stopped" ;;
    *)
      said=""
      for check in "1:width below 100" "2:height below minimum" \
                   "4:colours below minimum" "8:file size below minimum" \
                   "16:year before 1995" "32:GifLite'd"; do
        if [ $(($1 & ${check%%:*})) -ne 0 ]; then
          said="${said:+$said, }${check#*:}"
        fi
      done
      echo "$said" ;;
  esac
}

echo
echo "One single-file run per sample: pictoll FILE /q $options"
for file in "$samples"/*.gif; do
  # shellcheck disable=SC2086  # the options are separate words
  "$program" "$file" /q $options
  status=$?
  printf '  %-12s %3d  %s\n' "${file##*/}" "$status" "$(meaning "$status")"
done
echo "Try next:"
printf '  %-52s %s\n' "$shown_program $shown_samples/weave.gif $options" "one file"
# Not quiet, so the damaged sample has its line too; the log goes beside
# the program, into the build, never into the sources.
case $shown_program in
  */*) log=${shown_program%/*}/gif.log ;;
  *) log=gif.log ;;
esac
printf '  %-52s %s\n' "$shown_program '$shown_samples/*.gif' /l$log" "a log"
# The manual through what this machine has: a minimal one has no man.
pager="more"
command -v less >/dev/null 2>&1 && pager=less
if command -v man >/dev/null 2>&1; then
  manual="man -l doc/pictoll.1"
elif command -v mandoc >/dev/null 2>&1; then
  manual="mandoc doc/pictoll.1 | $pager"
elif command -v groff >/dev/null 2>&1; then
  manual="groff -man -Tutf8 -P-c doc/pictoll.1 | $pager"
else
  manual="$pager doc/pictoll.1"
fi
printf '  %-52s %s\n' "$manual" "the manual"
