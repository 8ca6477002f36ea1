#!/usr/bin/env bash
# The upload gate beside other readers, on the files of DATA/gate (made by
# make_bench_data): what each admits and what it rejects, and PICTOLL's peak
# memory on each.
#
#   bench/gate_table.sh [BUILD_DIR] [DATA_DIR]
#
# PICTOLL runs three ways: as it is, with --decode, and with the options the
# manual page recommends for uploads (UPLOAD GATE). Beside it, where installed: ImageMagick's
# identify under the limits a policy sets (width, height, area, frames),
# Pillow's Image.open and load (its decompression-bomb guard), libvips
# reading every frame with fail-on=warning, and gifsicle --info. Each other
# reader gets 20 s and 4 GiB of address space; "killed" means it had not
# finished by then. A Markdown table goes to standard output.
set -uo pipefail
export LC_ALL=C

BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
DATA=${2:-$BUILD/bench-data}
PICTOLL=$BUILD/pictoll
GATE=$DATA/gate
[[ -d $GATE ]] || { echo "gate_table.sh: $GATE is missing: run bench/make_bench_data first" >&2; exit 1; }
UPLOAD=(--decode=strict --max-pixels=100m --max-frames=1000 --after-trailer=cut --deny-payloads)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
PYTHON=/usr/bin/python3

# A reader's verdict on one file: "admits", "rejects", "warns" (admits, with
# something said on standard error) or "killed".
verdict() {  # verdict COMMAND...
  local status
  (ulimit -v $((4 << 20)); timeout -s KILL 20 "$@") >/dev/null 2>"$WORK/err"
  status=$?
  if ((status == 137)); then echo killed
  elif ((status != 0)); then echo rejects
  elif [[ -s $WORK/err ]]; then echo warns
  else echo admits; fi
}

pictoll_status() {  # the status and, when it fails, the failure of the results line
  local line
  line=$("$PICTOLL" "$@" /q --results=- 2>/dev/null)
  local status=$?
  local failure
  failure=$(sed -n 's/.*"failure":"\([^"]*\)".*/\1/p' <<<"$line")
  echo "$status${failure:+ $failure}"
}

pictoll_peak() {  # peak KiB of one run
  /usr/bin/time -f %M -o "$WORK/rss" "$PICTOLL" "$@" /q >/dev/null 2>&1
  tail -n 1 "$WORK/rss"
}

have() { command -v "$1" >/dev/null 2>&1; }
columns=("file" "pictoll" "--decode" "gate options" "peak KiB (gate)")
have identify && columns+=("ImageMagick, policy limits")
[[ -x $PYTHON ]] && "$PYTHON" -c 'import PIL' 2>/dev/null && columns+=("Pillow")
have vips && columns+=("libvips, fail-on=warning")
have gifsicle && columns+=("gifsicle --info")

printf '|'; printf ' %s |' "${columns[@]}"; echo
printf '|'; for _ in "${columns[@]}"; do printf '%s' '---|'; done; echo
for f in "$GATE"/*.gif; do
  row=("$(basename "$f")" "$(pictoll_status "$f")" "$(pictoll_status "$f" --decode)" "$(pictoll_status "$f" "${UPLOAD[@]}")"
       "$(pictoll_peak "$f" "${UPLOAD[@]}")")
  if have identify; then
    row+=("$(verdict identify -limit width 16KP -limit height 16KP -limit area 100MP -limit list-length 1000 "$f")")
  fi
  if [[ ${columns[*]} == *Pillow* ]]; then
    row+=("$(verdict "$PYTHON" -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).load()' "$f")")
  fi
  have vips && row+=("$(verdict vips avg "$f[n=-1,fail_on=warning]")")
  have gifsicle && row+=("$(verdict gifsicle --info "$f")")
  printf '|'; printf ' %s |' "${row[@]}"; echo
done
echo
echo "gate options: ${UPLOAD[*]}; pictoll columns: status and failure of the results line"
