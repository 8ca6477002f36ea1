#!/usr/bin/env bash
# Two builds of PICTOLL on the benchmark's collection, warm, in ABBA order
# (a plain AB order favours the first of two identical programs by a few
# per cent here), each run a batch over every file with a log:
#
#   bench/warm_ab.sh BEFORE_PICTOLL AFTER_PICTOLL [DATA_DIR [PAIRS]]
#
# DATA_DIR (default /tmp/pictoll-bench) as for run.sh, which must have made
# its collection; PAIRS (default 60). Prints both medians, their ratio and
# the median of the run-by-run ratios (after over before).
set -euo pipefail
export LC_ALL=C
before=$1 after=$2
coll=${3:-/tmp/pictoll-bench}/collection
pairs=${4:-60}
[[ -d $coll ]] || { echo "warm_ab.sh: $coll is missing: run bench/run.sh first" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cat "$coll"/* >/dev/null
# Without a terminal, as run.sh runs it: the report goes to /dev/null.
once() {
  rm -f "$log"
  local start=$EPOCHREALTIME
  setsid -w "$1" "$coll/*.gif" "/l$log" </dev/null >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  echo $(( 10#${end/./} - 10#${start/./} ))
}
tb=() ta=() ratios=()
for ((r = 0; r < pairs; r++)); do
  if ((r % 2)); then a=$(once "$after"); b=$(once "$before"); else b=$(once "$before"); a=$(once "$after"); fi
  tb+=("$b") ta+=("$a") ratios+=("$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.4f", a / b }')")
done
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb=$(median "${tb[@]}") ma=$(median "${ta[@]}")
echo "$pairs pairs: before $(awk -v x="$mb" 'BEGIN { printf "%.3f", x / 1e6 }') s, after $(awk -v x="$ma" 'BEGIN { printf "%.3f", x / 1e6 }') s (medians)," \
  "ratio $(awk -v a="$ma" -v b="$mb" 'BEGIN { printf "%.3f", a / b }'), median run-by-run ratio $(median "${ratios[@]}")"
