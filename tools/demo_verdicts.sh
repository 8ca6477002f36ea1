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
printf '  %-52s %s\n' "$shown_program '$shown_samples/*.gif' /q /lgif.log" "a log"
printf '  %-52s %s\n' "man -l doc/pictoll.1" "the manual"
