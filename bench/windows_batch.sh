#!/usr/bin/env bash
# The Windows build's batch under Wine beside a plain Win32 loop over the
# same files (win32_read_loop.exe: open with every sharing flag, read,
# close), in the same Wine, the commands alternating run by run; medians
# and their ratio. Warm cache: one untimed run of each comes first.
#
#   bench/windows_batch.sh [WINDOWS_BUILD_DIR] COLLECTION_DIR [OTHER_PICTOLL_EXE]
#
# WINDOWS_BUILD_DIR (default build/windows, made by windows/build_and_test.sh
# or cmake --preset windows && cmake --build build/windows) holds pictoll.exe
# and bench/win32_read_loop.exe. COLLECTION_DIR: the pictures of
# bench/run.sh's collection (BUILD/bench-data/collection). An
# OTHER_PICTOLL_EXE (another build, say of an earlier commit) is timed in
# the same rounds. Environment: RUNS (default 5).
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
BUILD=$(cd "${1:-build/windows}" && pwd)
COLL=$(cd "${2:?collection directory}" && pwd)
OTHER=${3:-}
RUNS=${RUNS:-5}
wine=${PICTOLL_WINE:-/usr/lib/wine/wine64}
[[ -x $wine ]] || wine=$(command -v wine64)
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver)
export WINEPREFIX=${WINEPREFIX:-$BUILD/wine-prefix} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[[ -f $WINEPREFIX/system.reg ]] || { "$wine" wineboot --init >/dev/null 2>&1; "$wineserver" -w; }
# One server for every run, so that each run pays only its own start.
"$wineserver" -p 2>/dev/null || true
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

pattern="Z:${COLL//\//\\}\\*.gif"
# The batch as it runs (a job per core) and with one job, as the loop runs.
names=(pictoll 1-job loop)
commands=("$wine $BUILD/pictoll.exe $pattern /q" "$wine $BUILD/pictoll.exe $pattern /q --jobs=1"
          "$wine $BUILD/bench/win32_read_loop.exe $pattern")
if [[ -n $OTHER ]]; then
  names+=(other)
  commands+=("$wine $OTHER $pattern /q")
fi
declare -A times
for ((i = 0; i < ${#names[@]}; i++)); do ${commands[$i]} </dev/null >/dev/null 2>&1 || true; done
for ((run = 0; run < RUNS; run++)); do
  for ((i = 0; i < ${#names[@]}; i++)); do
    start=$EPOCHREALTIME
    ${commands[$i]} </dev/null >/dev/null 2>&1 || true
    end=$EPOCHREALTIME
    times[${names[$i]}]+="$(echo "$end - $start" | bc) "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}'; }
files=$(find "$COLL" -maxdepth 1 -name '*.gif' | wc -l)
loop=$(median <<<"${times[loop]}")
echo "files: $files, runs: $RUNS (medians, seconds, warm cache, under $("$wine" --version))"
for n in "${names[@]}"; do
  m=$(median <<<"${times[$n]}")
  printf '%-8s %8.3f s  %5.2fx the loop\n' "$n" "$m" "$(echo "$m / $loop" | bc -l)"
done
