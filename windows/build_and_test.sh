#!/usr/bin/env bash
# Cross-builds pictoll.exe (and the second build, pictoll-v3.exe) with
# MinGW-w64 into build/windows (or $PICTOLL_WINDOWS_BUILD) by the preset
# `windows` (CMakePresets.json), then runs the
# whole-program suite against pictoll.exe under Wine, on the same
# pseudo-terminals as the native runs.
#
#   windows/build_and_test.sh [gtest filter]
#
# The suite is the native program_tests binary (build/tests/program_tests,
# made by the ordinary build). Exit status 77: MinGW-w64 or Wine is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

skip() { echo "SKIPPED: $*" >&2; exit 77; }

cxx=x86_64-w64-mingw32-g++-posix
command -v "$cxx" >/dev/null || skip "$cxx not found (Debian: g++-mingw-w64-x86-64-posix)"
wine=${PICTOLL_WINE:-/usr/lib/wine/wine64}
[[ -x $wine ]] || wine=$(command -v wine64 || true)
[[ -n $wine && -x $wine ]] || skip "wine64 not found (Debian: wine64)"
wineserver=$(dirname "$wine")/wineserver
[[ -x $wineserver ]] || wineserver=$(command -v wineserver || true)
[[ -n $wineserver ]] || skip "wineserver not found next to $wine (Debian: wine64)"

# The preset file is of CMake 3.25.
cmake_version=$(cmake --version | sed -n '1s/^cmake version \([0-9]*\)\.\([0-9]*\).*/\1 \2/p')
read -r major minor <<<"$cmake_version"
((major > 3 || (major == 3 && minor >= 25))) || skip "CMake $major.$minor cannot read the presets (3.25 or later)"

suite=${PICTOLL_PROGRAM_TESTS:-$root/build/tests/program_tests}
[[ -x $suite ]] || { echo "error: $suite is missing: build the native tests first" >&2; exit 1; }

out=${PICTOLL_WINDOWS_BUILD:-$root/build/windows}
mkdir -p "$(dirname "$out")"
cmake --preset windows -B "$out" >"$out.configure.log" 2>&1 ||
  { cat "$out.configure.log" >&2; exit 1; }
cmake --build "$out"
# The builds the preset makes, as CMake lists them: each one's name and the
# processor level it needs.
targets=() processors=()
while read -r name processor; do
  targets+=("$name") processors+=("$processor")
done <"$out/pictoll-builds.txt"

# What the executables load: system DLLs only, nothing of the toolchain.
objdump=x86_64-w64-mingw32-objdump
if command -v "$objdump" >/dev/null; then
  for t in "${targets[@]}"; do
    dlls=$("$objdump" -p "$out/$t.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
    if grep -qvE '^(kernel32|msvcrt|ucrtbase|user32|advapi32|ntdll|api-ms-win-.*)\.dll$' <<<"$dlls"; then
      echo "error: $t.exe loads more than system DLLs:" $dlls >&2
      exit 1
    fi
  done
fi

# One Wine prefix for the whole suite, made once (a few seconds), and one
# server kept running, so each test's run starts in a fraction of a second.
export WINEPREFIX=$out/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [[ ! -f $WINEPREFIX/system.reg ]]; then
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init >"$out/wineboot.log" 2>&1 ||
    { cat "$out/wineboot.log" >&2; skip "Wine cannot make a prefix here"; }
  "$wineserver" -w  # until the prefix is written out
fi
# Status 2: a server for this prefix runs already. One that a wine run of a
# moment ago left ends soon: wait for it, and start one that stays. One that
# stays (left by a run that was killed) serves as well.
# (Its own messages, such as a protocol error of a client started with its
# standard streams closed, go to a log.)
serverlog=$out/wineserver.log
if ! "$wineserver" -p 2>>"$serverlog"; then
  timeout 20 "$wineserver" -w || true
  "$wineserver" -p 2>>"$serverlog" || true
fi
nobody_tmp=""
trap '"$wineserver" -k 2>/dev/null || true; [[ -z $nobody_tmp ]] || rm -rf "$nobody_tmp"' EXIT
# The first program of a server's life starts Wine's own background
# processes, which inherit its standard streams and outlive it: start them
# here, away from the terminals the tests wait on to close.
"$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

# Tests of files the user may not read or write run as uid 65534, and Wine
# runs only in a prefix of its user's own: make one for that user too, where
# this runs as root (as CI does). Without it those tests skip.
nobody_prefix=$out/wine-prefix-65534
as_nobody() {
  (cd / && setpriv --reuid=65534 --regid=65534 --clear-groups env WINEPREFIX="$nobody_prefix" "$@")
}
if [[ $(id -u) == 0 ]] && command -v setpriv >/dev/null; then
  # A build tree that user cannot enter (under /root, say) gets the prefix
  # under /tmp instead, for this run only; the suite runs a copy of the
  # program there too.
  if ! setpriv --reuid=65534 --regid=65534 --clear-groups test -x "$out"; then
    nobody_tmp=$(mktemp -d /tmp/pictoll-wine-65534.XXXXXX) && chmod 755 "$nobody_tmp"
    nobody_prefix=$nobody_tmp/prefix
  fi
  if [[ ! -f $nobody_prefix/system.reg ]]; then
    rm -rf "$nobody_prefix" && mkdir -p "$nobody_prefix" && chown 65534:65534 "$nobody_prefix"
    as_nobody "$wine" wineboot --init >"$out/wineboot-65534.log" 2>&1 || true
    as_nobody "$wineserver" -w || true
  fi
  started=1  # status 2: that user's server for it runs already
  if [[ -f $nobody_prefix/system.reg ]]; then
    as_nobody "$wineserver" -p 2>>"$serverlog" || (($? == 2)) && started=0
  fi
  if ((started == 0)); then
    trap '"$wineserver" -k 2>/dev/null || true; as_nobody "$wineserver" -k 2>/dev/null || true
          [[ -z $nobody_tmp ]] || rm -rf "$nobody_tmp"' EXIT
    as_nobody "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    export PICTOLL_UNPRIVILEGED_WINEPREFIX=$nobody_prefix
  else
    echo "note: no Wine prefix for uid 65534 (see $out/wineboot-65534.log): its tests skip"
  fi
fi

export PICTOLL_LAUNCHER=$wine
filter=${1:-*}
shards=$(nproc 2>/dev/null || echo 2)
((shards > 8)) && shards=8

# Runs the suite against one executable, in shards side by side.
run_suite() {
  local exe=$1 logs=$out/program_tests/$1 pids=() failed=0 i
  rm -rf "$logs" && mkdir -p "$logs"
  echo "program_tests against $out/$exe under $wine, $shards shards"
  for ((i = 0; i < shards; i++)); do
    PICTOLL=$out/$exe GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$i \
      "$suite" --gtest_filter="$filter" --gtest_brief=1 >"$logs/shard$i.log" 2>&1 &
    pids+=($!)
  done
  for ((i = 0; i < shards; i++)); do
    if ! wait "${pids[$i]}"; then
      failed=1
      cat "$logs/shard$i.log"
    fi
  done
  count() { awk -v re="$1" '$0 ~ re {n += ($4 ~ /^[0-9]+$/) ? $4 : 1} END {print n + 0}' "$logs"/shard*.log; }
  echo "$exe: $(count '^\\[  PASSED  \\] [0-9]+ test') passed," \
    "$(count '^\\[  FAILED  \\] [A-Za-z_]') failed, $(count '^\\[  SKIPPED \\] [0-9]+ test') skipped"
  ((failed)) || return 0
  # Wine itself now and then fails to start a process under load. A test
  # that failed is run once more, alone; one that passes then is named as
  # flaky, and the run counts as passed.
  local again
  again=$(sed -n 's/^\[  FAILED  \] \([A-Za-z_][A-Za-z0-9_]*\.[A-Za-z0-9_]*\) (.*/\1/p' "$logs"/shard*.log |
          sort -u | paste -sd: -)
  [[ -n $again ]] || return 1
  echo "$exe: running again, alone: $again"
  if PICTOLL=$out/$exe "$suite" --gtest_filter="$again" --gtest_brief=1 >"$logs/again.log" 2>&1; then
    echo "FLAKY under Wine (failed once, passed alone): $again"
    return 0
  fi
  cat "$logs/again.log"
  return 1
}

status=0
# A build for a later processor runs where this processor has its
# instructions (Wine runs its code natively).
flags=$(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null || true)
for i in "${!targets[@]}"; do
  exe=${targets[$i]}.exe
  case ${processors[$i]} in
    "") run_suite "$exe" || status=1 ;;
    x86-64-v3)
      if [[ " $flags " == *" avx2 "* && " $flags " == *" bmi2 "* && " $flags " == *" fma "* && " $flags " == *" movbe "* ]]; then
        run_suite "$exe" || status=1
      else
        echo "$exe not run: this processor lacks x86-64-v3 instructions (AVX2, BMI2, FMA, MOVBE)"
      fi
      ;;
    *) echo "$exe not run: cannot tell whether this processor runs ${processors[$i]} code" ;;
  esac
done
exit $status
