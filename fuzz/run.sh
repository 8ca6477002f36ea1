#!/usr/bin/env bash
# fuzz/run.sh [SECONDS]: builds the fuzz targets (clang++ with libFuzzer,
# AddressSanitizer and UBSan) and fuzzes each for SECONDS over a working
# corpus made from the seeds, then replays every input of that corpus once
# and fails on any that took longer than 100 ms.
#
#   fuzz/run.sh          $PICTOLL_FUZZ_SECONDS, or 10: the smoke run of ctest
#   fuzz/run.sh 60       what CI runs (its ctest sets PICTOLL_FUZZ_SECONDS=60)
#   fuzz/run.sh 14400    four hours per target, for a long hunt
#
# Exit status: 0 clean; 1 a crash, sanitizer report, leak, timeout, broken
# invariant or slow input (the input is kept under build/fuzz/artifacts/);
# 77 clang++ or libFuzzer's runtime is missing (Debian: clang and
# libclang-rt-14-dev), so nothing could be run.
# Environment: PICTOLL_FUZZ_BUILD (default build/fuzz) is the build tree.
set -euo pipefail

seconds=${1:-${PICTOLL_FUZZ_SECONDS:-10}}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
  echo "usage: fuzz/run.sh SECONDS" >&2
  exit 2
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${PICTOLL_FUZZ_BUILD:-$root/build/fuzz}
shared_corpus=$root/../shared/corpus
bundled_gifs=$root/tests/data/gif
slow_ms=100

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz/run.sh: skipped: clang++ is not installed (Debian: clang, libclang-rt-14-dev)"
  exit 77
fi
mkdir -p "$build"
probe=$build/libfuzzer-probe
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer,address,undefined -o "$probe" - >"$probe.log" 2>&1; then
  echo "fuzz/run.sh: skipped: clang++ cannot link libFuzzer with the sanitizers (Debian: libclang-rt-14-dev):"
  cat "$probe.log"
  exit 77
fi

# One run at a time per build tree: a second run would delete the corpus
# under the first.
exec 9>"$build/run.lock"
if command -v flock >/dev/null 2>&1 && ! flock -w 1800 9; then
  echo "fuzz/run.sh: another run has held $build/run.lock for 30 minutes"
  exit 1
fi

cmake -S "$root/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" || exit 1

# Real GIF files join the seeds: the larger corpus beside the project where
# it exists (it holds the bundled ones too), else those kept with the tests.
extra=("$bundled_gifs")
[[ -d $shared_corpus ]] && extra=("$shared_corpus")

rm -rf "$build/seeds" "$build/corpus"
"$build/make_fuzz_seeds" "$build/seeds" "${extra[@]}"
mkdir -p "$build/artifacts"
# The check_file target writes its input files here: a short path under /tmp
# keeps the file's path inside the 179 characters the program accepts.
TMPDIR=$(mktemp -d /tmp/pictoll-fuzz.XXXXXX)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:symbolize=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=0

# fuzz TARGET SEEDS [EXTRA_CORPUS...]: fuzzes for $seconds over a fresh copy
# of the seeds; new inputs go into the copy only (never into shared/).
fuzz() {
  local target=$1 seeds=$2
  shift 2
  local corpus=$build/corpus/$target log=$build/$target.log
  mkdir -p "$corpus" "$build/artifacts/$target"
  cp "$seeds"/* "$corpus"/
  echo "== $target: fuzzing for $seconds s"
  # libFuzzer's own error status is 77, the skip status of the test: every
  # failure is mapped to 1.
  local status=0
  "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -malloc_limit_mb=1024 -max_len=65536 -error_exitcode=1 -timeout_exitcode=1 \
    -print_final_stats=1 -artifact_prefix="$build/artifacts/$target/" \
    "$corpus" "$@" >"$log" 2>&1 || status=$?
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log" || true
  if ((status != 0)) ||
      grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: ' "$log"; then
    echo "FAILED: $target (status $status); the end of $log:"
    tail -n 60 "$log"
    ls "$build/artifacts/$target"
    failed=1
  fi
}

# replay TARGET DIR...: runs every input once and fails on one whose
# inspection (or option scan and match, or image data check) takes longer
# than $slow_ms: the targets time the program's own work when
# PICTOLL_FUZZ_SLOW_MS is set, and fail the input. libFuzzer's "Executed FILE in N ms" lines, which add the
# targets' own checks, give the slowest input for the record.
# -runs=1 and -max_total_time keep a batch from turning into a fuzzing run
# should one of its files be gone: libFuzzer fuzzes when given a non-file.
replay() {
  local target=$1
  shift
  local log=$build/$target.replay.log status=0
  echo "== $target: replaying the corpus, at most $slow_ms ms an input"
  find "$@" -maxdepth 1 -type f -print0 |
    PICTOLL_FUZZ_SLOW_MS=$slow_ms xargs -0 -n 200 "$build/$target" -runs=1 -max_total_time=60 -error_exitcode=1 \
      -timeout_exitcode=1 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=1024 >"$log" 2>&1 ||
    status=$?
  local count
  count=$(grep -c '^Executed ' "$log" || true)
  echo "$count inputs replayed; slowest with the target's checks: $(awk '/^Executed / {print $(NF-1), "ms", $2}' "$log" | sort -n | tail -n 1)"
  if ((status != 0)) ||
      grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|SUMMARY: |slow input' "$log"; then
    echo "FAILED: $target replay (status $status)"
    grep -E 'slow input|^Running: ' "$log" | grep -B1 'slow input' || true
    tail -n 40 "$log"
    failed=1
  fi
}

fuzz fuzz_check_file "$build/seeds/check_file" "${extra[@]}"
fuzz fuzz_options_wildcard "$build/seeds/options_wildcard"
fuzz fuzz_lzw_check "$build/seeds/lzw_check"
replay fuzz_check_file "$build/corpus/fuzz_check_file" "${extra[@]}"
replay fuzz_options_wildcard "$build/corpus/fuzz_options_wildcard"
replay fuzz_lzw_check "$build/corpus/fuzz_lzw_check"

if ((failed)); then
  echo "fuzz/run.sh: FAILED"
  exit 1
fi
echo "fuzz/run.sh: no crash, sanitizer report, leak, timeout or slow input"
