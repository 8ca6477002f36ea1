#!/usr/bin/env bash
# Whole-program timings of PICTOLL beside cat and other GIF tools, in one run.
#
#   bench/run.sh [BUILD_DIR] [DATA_DIR]
#
# BUILD_DIR (default: build/ beside this script's directory) must hold a
# built pictoll and bench/make_bench_data (cmake --preset default && cmake
# --build build): this script builds nothing. DATA_DIR (default:
# BUILD_DIR/bench-data) receives
# the data, made deterministically by make_bench_data and only checked (by
# digest) when it is already there:
#   walk-large.gif      1 GiB GIF: images of full 255-byte sub-blocks
#   walk-small.gif      1 GiB GIF: the same images in sub-blocks of 1..10 bytes
#   no-introducer.gif   1 GiB GIF without any 0x21 byte (for /g)
#   trailing-zeros.gif  small picture + 1 GiB of zero excess, sparse on disk
#   gifar.gif           a small picture + 1 GiB of archive after its trailer
#   collection/         10,000 real pictures of 1 KB to 200 KB (about 370 MB)
#   gate/               a file of each kind an upload gate is tried with
#   noise.gif, gradients.gif  100-frame 1000 x 1000 animations (172 MB)
# so it needs about 4.5 GiB free on DATA_DIR's file system and as much free
# memory for the page cache: every timing is of warm-cache reads (one
# untimed run of each command comes first).
#
# Environment: RUNS (timed runs of each command, default 5), BIG_MIB (size
# of the large files, default 1024), PICTURES (default 10000); smaller values
# give a quick trial run. CSV (default DATA_DIR/results.csv).
#
# Tools: /usr/bin/time (peak memory), setsid, gifsicle, giftext (giflib),
# identify (ImageMagick) and jq; missing ones are installed with apt-get as
# root.
#
# The commands of each comparison alternate run by run; the table on stdout
# and the CSV give the medians, the ratios with their targets and, for each
# PICTOLL command, its peak resident set. The script runs itself in a new
# session without a controlling terminal, so that every timed run is one
# with no terminal at all, as the figures have always been taken; the report
# goes to standard output, here /dev/null. Takes about 8 minutes (most of it in the loops
# that start one process per file, which do not gain from more cores).
set -euo pipefail
export LC_ALL=C  # '.' in EPOCHREALTIME, and byte-order globs

BUILD=$(cd "${1:-$(dirname "$0")/../build}" && pwd)
DATA=${2:-$BUILD/bench-data}
RUNS=${RUNS:-5}
BIG_MIB=${BIG_MIB:-1024}
PICTURES=${PICTURES:-10000}
PICTOLL=$BUILD/pictoll
MAKE_DATA=$BUILD/bench/make_bench_data

# --- a session without a terminal -------------------------------------------
if [[ -z ${PICTOLL_BENCH_DETACHED:-} ]]; then
  export PICTOLL_BENCH_DETACHED=1
  exec setsid -w bash "$0" "$@" </dev/null
fi
if (exec 3</dev/tty) 2>/dev/null; then
  echo "run.sh: still has a controlling terminal; the runs would not be comparable" >&2
  exit 1
fi

for f in "$PICTOLL" "$MAKE_DATA" "$BUILD/bench/wuffs_decode" "$BUILD/bench/read_floor"; do
  [[ -x $f ]] || { echo "run.sh: $f is missing: build first (cmake --build $BUILD)" >&2; exit 1; }
done

# --- tools --------------------------------------------------------------------
need_packages=()
[[ -x /usr/bin/time ]] || need_packages+=(time)
command -v gifsicle >/dev/null || need_packages+=(gifsicle)
command -v giftext >/dev/null || need_packages+=(giflib-tools)
command -v identify >/dev/null || need_packages+=(imagemagick)
command -v jq >/dev/null || need_packages+=(jq)
if ((${#need_packages[@]})); then
  echo "installing ${need_packages[*]}"
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}" >/dev/null
fi

# --- data -------------------------------------------------------------------
mkdir -p "$DATA"
DATA=$(cd "$DATA" && pwd)
COLL=$DATA/collection
need_kib=$(( 4 * BIG_MIB * 1024 + PICTURES * 40 ))
have_kib=$(( $(df -Pk "$DATA" | awk 'NR == 2 { print $4 }') + $(du -sk "$DATA" | cut -f1) ))
if (( have_kib < need_kib )); then
  echo "run.sh: $DATA needs about $((need_kib / 1024)) MiB, has $((have_kib / 1024)) MiB" >&2
  exit 1
fi
"$MAKE_DATA" "$DATA" "$BIG_MIB" "$PICTURES"
sync  # data just written must not be written back while it is timed
WORK=$DATA/work
mkdir -p "$WORK"
NAMES=$WORK/names0
printf '%s\0' "$COLL"/*.gif >"$NAMES"
LOG=$WORK/batch.log
RESULTS=$WORK/batch.jsonl
# A batch of 20 small pictures after the two animations (hard links).
MIXED=$DATA/mixed
mixed=("$MIXED"/*.gif)
if ((${#mixed[@]} != 22)) || [[ ! -e ${mixed[0]} ]]; then
  rm -rf "$MIXED" && mkdir -p "$MIXED"
  ln "$DATA/noise.gif" "$DATA/gradients.gif" "$MIXED/"
  pictures=("$COLL"/*.gif)
  for f in "${pictures[@]:0:20}"; do ln "$f" "$MIXED/s-${f##*/}"; done
fi
CSV=${CSV:-$DATA/results.csv}

# --- the commands -------------------------------------------------------------
# One function per command. $RUN is empty for a timed run; in the first run
# of a PICTOLL command it is `measure`, which takes each process's peak
# resident set.
RUN=
RSS_FILE=$WORK/rss.txt
measure() { /usr/bin/time -a -o "$RSS_FILE" -f %M "$@"; }

pictoll_walk_large()  { $RUN "$PICTOLL" "$DATA/walk-large.gif"; }
pictoll_walk_small()  { $RUN "$PICTOLL" "$DATA/walk-small.gif"; }
pictoll_trailing()    { $RUN "$PICTOLL" "$DATA/trailing-zeros.gif" /i; }
pictoll_giflite()     { $RUN "$PICTOLL" "$DATA/no-introducer.gif" /g; }
pictoll_batch()       { $RUN "$PICTOLL" "$COLL/*.gif" "/l$LOG"; }
pictoll_batch_results() { $RUN "$PICTOLL" "$COLL/*.gif" "/l$LOG" "--results=$RESULTS"; }
pictoll_batch_decode() { $RUN "$PICTOLL" "$COLL/*.gif" "/l$LOG" --decode; }
# The upload gate's options, all of them but the cut (the data stays as made).
pictoll_batch_gate()  { $RUN "$PICTOLL" "$COLL/*.gif" "/l$LOG" --max-pixels=100m --max-frames=1000 --max-total-pixels=1g --after-trailer=cut --deny-payloads; }
pictoll_gifar()       { $RUN "$PICTOLL" "$DATA/gifar.gif" --after-trailer=cut; }
pictoll_loop()        { local f; for f in "$COLL"/*.gif; do $RUN "$PICTOLL" "$f"; done; }
# The same files named by a list, in the pattern's order (made below), and
# the results into a pipe whose reader only reads them.
pictoll_list()        { $RUN "$PICTOLL" "--files0-from=$NAMES" "/l$LOG"; }
pictoll_results_pipe() { $RUN "$PICTOLL" "$COLL/*.gif" "/l$LOG" --results=- | cat >/dev/null; }
# The batch and --decode with a given number of jobs (the others run with
# the default, the processors the process may run on), and the two
# 100-frame 1000 x 1000 animations whose frames --decode checks side by side.
for jobs in 1 2 4 8; do
  eval "pictoll_batch_j$jobs() { \$RUN \"\$PICTOLL\" \"\$COLL/*.gif\" \"/l\$LOG\" --jobs=$jobs; }"
  eval "pictoll_decode_j$jobs() { \$RUN \"\$PICTOLL\" \"\$COLL/*.gif\" \"/l\$LOG\" --decode --jobs=$jobs; }"
  eval "pictoll_animations_j$jobs() { \$RUN \"\$PICTOLL\" \"\$DATA/noise.gif\" --decode --jobs=$jobs; \$RUN \"\$PICTOLL\" \"\$DATA/gradients.gif\" --decode --jobs=$jobs; }"
done
pictoll_animations()  { $RUN "$PICTOLL" "$DATA/noise.gif" --decode; $RUN "$PICTOLL" "$DATA/gradients.gif" --decode; }
wuffs_animations()    { "$WUFFS_DECODE" "$DATA/noise.gif" "$DATA/gradients.gif"; }
pictoll_mixed()       { $RUN "$PICTOLL" "$MIXED/*.gif" --decode; }
pictoll_mixed_j1()    { $RUN "$PICTOLL" "$MIXED/*.gif" --decode --jobs=1; }
# The machine's part in the rows of --jobs: the same bytes only read, by
# bench/read_floor with 1 and 8 threads (no PICTOLL in them).
floor_collection_t1() { "$READ_FLOOR" dir 1 "$COLL"; }
floor_collection_t8() { "$READ_FLOOR" dir 8 "$COLL"; }
floor_animations_t1() { "$READ_FLOOR" pieces 1 "$DATA/noise.gif" "$DATA/gradients.gif"; }
floor_animations_t8() { "$READ_FLOOR" pieces 8 "$DATA/noise.gif" "$DATA/gradients.gif"; }
cat_walk_large()      { cat "$DATA/walk-large.gif"; }
cat_walk_small()      { cat "$DATA/walk-small.gif"; }
cat_trailing()        { cat "$DATA/trailing-zeros.gif"; }
cat_giflite()         { cat "$DATA/no-introducer.gif"; }
cat_collection()      { cat "$COLL"/*; }
gifsicle_collection() { gifsicle --info "$COLL"/*.gif; }
identify_collection() { identify "$COLL"/*.gif; }
giftext_collection()  { local f; for f in "$COLL"/*.gif; do giftext "$f"; done; }
true_loop()           { local f; for f in "$COLL"/*.gif; do /bin/true "$f"; done; }

# Comparisons: case | PICTOLL command | other command | ratio | target | note.
# Ratio "slower" is PICTOLL's time over the other's, to be at most the
# target; "faster" is the other's over PICTOLL's, to be at least the target.
COMPARISONS=(
  "walker, 255-byte sub-blocks|pictoll_walk_large|cat_walk_large|slower|1.3|cat reads every byte and checks nothing"
  "walker, 1..10-byte sub-blocks|pictoll_walk_small|cat_walk_small|slower|3|cat reads every byte and checks nothing"
  "trailing bytes (/i)|pictoll_trailing|cat_trailing|slower|1.5|cat reads every byte and checks nothing"
  "GifLite scan (/g)|pictoll_giflite|cat_giflite|slower|2|cat reads every byte and checks nothing"
  "collection, batch|pictoll_batch|cat_collection|slower|0.2|cat reads every byte and checks nothing"
  "collection, --results|pictoll_batch_results|pictoll_batch|slower|1.1|the same batch without --results"
  "collection, --decode|pictoll_batch_decode|cat_collection|slower|0.5|cat reads every byte and checks nothing"
  "collection, the gate's options|pictoll_batch_gate|pictoll_batch|slower|1.05|the same batch without them"
  "GIFAR, bytes after the trailer|pictoll_gifar|pictoll_walk_large|slower|1.0|the walk of as many bytes of image data"
  "collection, --files0-from|pictoll_list|pictoll_batch|slower|1.1|the pattern batch of the same files"
  "collection, --results=- into cat|pictoll_results_pipe|pictoll_batch|slower|1.1|the same batch without --results"
  "collection, batch|pictoll_batch|gifsicle_collection|faster|3|gifsicle --info parses every block; LZW data not decoded"
  "collection, batch|pictoll_batch|identify_collection|faster|3|identify pings every frame for its geometry; LZW data not decoded"
  "collection, batch|pictoll_batch|giftext_collection|faster|-|giftext dumps descriptors and extensions; one file per process"
  "collection, process per file|pictoll_loop|true_loop|slower|1.5|/bin/true: the cost of starting a process"
  "collection, --jobs=1|pictoll_batch_j1|cat_collection|slower|-|cat reads every byte and checks nothing"
  "collection, --jobs=2|pictoll_batch_j2|pictoll_batch_j1|slower|0.65|the same batch with one job (target 1.3 / jobs)"
  "collection, --jobs=4|pictoll_batch_j4|pictoll_batch_j1|slower|0.325|the same batch with one job (target 1.3 / jobs)"
  "collection, --jobs=8|pictoll_batch_j8|pictoll_batch_j1|slower|0.1625|the same batch with one job (target 1.3 / jobs)"
  "collection, default jobs|pictoll_batch|pictoll_batch_j1|slower|-|the same batch with one job (target 1.3 / jobs)"
  "--decode, --jobs=1|pictoll_decode_j1|cat_collection|slower|-|cat reads every byte and checks nothing"
  "--decode, --jobs=2|pictoll_decode_j2|pictoll_decode_j1|slower|0.65|the same --decode batch with one job"
  "--decode, --jobs=4|pictoll_decode_j4|pictoll_decode_j1|slower|0.325|the same --decode batch with one job"
  "--decode, --jobs=8|pictoll_decode_j8|pictoll_decode_j1|slower|0.1625|the same --decode batch with one job"
  "--decode, default jobs|pictoll_batch_decode|pictoll_decode_j1|slower|-|the same --decode batch with one job"
  "two animations, --decode|pictoll_animations|wuffs_animations|slower|0.1|Wuffs decodes every frame's pixels (bench/wuffs_decode)"
  "two animations, --jobs=1|pictoll_animations_j1|wuffs_animations|slower|-|Wuffs decodes every frame's pixels (bench/wuffs_decode)"
  "two animations, --jobs=2|pictoll_animations_j2|pictoll_animations_j1|slower|0.65|the same with one job"
  "two animations, --jobs=4|pictoll_animations_j4|pictoll_animations_j1|slower|0.325|the same with one job"
  "two animations, --jobs=8|pictoll_animations_j8|pictoll_animations_j1|slower|0.1625|the same with one job"
  "batch with two animations|pictoll_mixed|pictoll_animations|slower|-|the two animations alone, a run each (a batch's workers left without a file check the images of the others)"
  "batch with two animations|pictoll_mixed|pictoll_mixed_j1|slower|-|the same batch with one job"
  "reading alone, collection|floor_collection_t8|floor_collection_t1|slower|-|the machine alone: the files only listed and read, 8 threads against 1 (bench/read_floor)"
  "reading alone, animations|floor_animations_t8|floor_animations_t1|slower|-|the machine alone: the two files only read in 1 MiB pieces, 8 threads against 1"
)
RSS_LIMIT_KIB=4096
# And 1 MiB more for each job: the default is the processors.
rss_limit() {
  local jobs
  case $1 in
    *_j[0-9]*) jobs=${1##*_j} ;;
    *) jobs=$(nproc) ;;
  esac
  echo $((RSS_LIMIT_KIB + 1024 * jobs))
}
WUFFS_DECODE=$BUILD/bench/wuffs_decode
READ_FLOOR=$BUILD/bench/read_floor

# --- cold cache -----------------------------------------------------------------
# The same files read from the device: before each timed run of a *_cold
# command, bench/cold_cache evicts the benchmark's own files from the page
# cache (posix_fadvise DONTNEED on each, which needs no privilege and
# touches no other file) and checks with mincore that they are gone. A file
# system that ignores the advice (tmpfs, some network and FUSE file systems)
# keeps the pages: the script then says that the cold cases ran warm. Only
# file data is evicted; the directory and the inodes stay cached. Beside
# PICTOLL, in the same alternating runs: the read-ahead floor, a plain
# reader that opens the next 16 files ahead and asks for each (WILLNEED),
# and eight cats at once, each on an eighth of the files. Every cold run's
# figure is shown below the table, and a cold case meets its target only
# when 9 of 10 runs do, whatever the median.
#
# CASES (a regex on the case names, default all) runs only some cases;
# MILLION (default 1000000, 0 for none) is the size of the directory whose
# peak memory is taken, made of hard links to 20 small files.
COLD_CACHE=$BUILD/bench/cold_cache
MILLION=${MILLION:-1000000}
MILLION_RSS_LIMIT_KIB=24576
LIST_RSS_MORE_KIB=4096
[[ -x $COLD_CACHE ]] || { echo "run.sh: $COLD_CACHE is missing: build first" >&2; exit 1; }
pictoll_batch_cold()    { pictoll_batch; }
pictoll_list_cold()     { pictoll_list; }
pictoll_walk_cold()     { pictoll_walk_large; }
floor_cold()            { "$COLD_CACHE" read 16 "$COLL"/*.gif; }
xargs_cat_cold()        { printf '%s\n' "$COLL"/*.gif | xargs -P8 -n $(( (PICTURES + 7) / 8 )) cat; }
cat_walk_cold()         { cat_walk_large; }
COLD_WARM_RUNS=0
# Evicts the files command $1 reads.
evict_for() {
  local files
  case $1 in
    *walk*) files=("$DATA/walk-large.gif") ;;
    *) files=("$COLL"/*.gif) ;;
  esac
  "$COLD_CACHE" evict "${files[@]}" 2>/dev/null || COLD_WARM_RUNS=$((COLD_WARM_RUNS + 1))
}
COMPARISONS+=(
  "collection, cold cache|pictoll_batch_cold|floor_cold|slower|1.15|read-ahead floor: a plain reader, 16 files opened and asked for ahead"
  "collection, cold cache|pictoll_batch_cold|xargs_cat_cold|slower|-|xargs -P8 cat: eight cats at once, each on an eighth of the files"
  "collection, cold, --files0-from|pictoll_list_cold|floor_cold|slower|1.15|read-ahead floor: a plain reader, 16 files opened and asked for ahead"
  "walker, cold cache|pictoll_walk_cold|cat_walk_cold|slower|1.3|cat reads every byte and checks nothing"
)
# --- a tree of TREE_FILES files ---------------------------------------------
# TREE_FILES (default 100000, 0 for none) files in directories of PICTURES
# each, hard links to the collection (so the tree costs no data and reads
# warm), checked in the three ways the manual page's EXAMPLES show: a pattern per
# directory, the whole list in one process, the list spread over every core
# by GNU parallel (installed with apt-get as root when missing). Each with
# its results into a pipe.
TREE_FILES=${TREE_FILES:-100000}
TREE=$DATA/tree
if ((TREE_FILES > 0)); then
  command -v parallel >/dev/null || { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq parallel >/dev/null; }
  want_dirs=$(( (TREE_FILES + PICTURES - 1) / PICTURES ))
  if [[ $(find "$TREE" -type f 2>/dev/null | wc -l) != $((want_dirs * PICTURES)) ]]; then
    echo "making $TREE: $want_dirs directories of $PICTURES hard links"
    rm -rf "$TREE"
    for ((d = 0; d < want_dirs; d++)); do
      mkdir -p "$TREE/d$d"
      ln "$COLL"/*.gif "$TREE/d$d/"
    done
  fi
  pictoll_tree_patterns() { local d; for d in "$TREE"/*/; do $RUN "$PICTOLL" "$d*.gif" /q --results=-; done | cat >/dev/null; }
  pictoll_tree_list()     { find "$TREE" -type f -print0 | $RUN "$PICTOLL" --files0-from=- /q --results=- | cat >/dev/null; }
  pictoll_tree_cores()    {
    find "$TREE" -type f -print0 |
      parallel --pipe --recend '\0' --round-robin --block 64k \
        ${RUN:+/usr/bin/time -a -o "$RSS_FILE" -f %M} "$PICTOLL" --files0-from=- /q --results=- | cat >/dev/null
  }
  COMPARISONS+=(
    "tree, list in one process|pictoll_tree_list|pictoll_tree_patterns|slower|-|a pattern per directory, one process each"
    "tree, every core|pictoll_tree_cores|pictoll_tree_list|faster|-|the list in one process"
  )
fi

if [[ -n ${CASES:-} ]]; then
  kept=()
  for row in "${COMPARISONS[@]}"; do [[ ${row%%|*} =~ $CASES ]] && kept+=("$row"); done
  COMPARISONS=("${kept[@]}")
fi

commands=()
for row in "${COMPARISONS[@]}"; do
  IFS='|' read -r _ a b _ _ _ <<<"$row"
  for c in "$a" "$b"; do
    [[ " ${commands[*]} " == *" $c "* ]] || commands+=("$c")
  done
done

# Microseconds of one run of command $1.
time_once() {
  rm -f "$LOG" "$RESULTS"  # each batch run starts a new log and results file
  [[ $1 != *_cold ]] || evict_for "$1"
  local start=$EPOCHREALTIME
  "$1" >/dev/null 2>&1 || true
  local end=$EPOCHREALTIME
  echo $(( 10#${end/./} - 10#${start/./} ))
}

median() { tr ' ' '\n' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- the first, untimed run -----------------------------------------------------
# It fills the page cache, takes the peak resident sets, and checks that the
# program passed each file with the image size it should have found.
declare -A RSS
check_report() {
  local c=$1 out=$2 want
  case $c in
    pictoll_walk_large) want=$(stat -c %s "$DATA/walk-large.gif") ;;
    pictoll_walk_small) want=$(stat -c %s "$DATA/walk-small.gif") ;;
    pictoll_giflite) want=$(stat -c %s "$DATA/no-introducer.gif") ;;
    pictoll_trailing) want=566 ;;
    pictoll_batch | pictoll_batch_results | pictoll_batch_decode | pictoll_list | pictoll_batch_j* | pictoll_decode_j*)
      local rows
      rows=$(grep -c 'image size' "$out" || true)
      if grep -q ERROR "$out" || [[ $rows != "$PICTURES" ]]; then
        echo "run.sh: the batch run reported $rows of $PICTURES files or an error" >&2
        exit 1
      fi
      if [[ $c == pictoll_batch_results ]]; then check_results; fi
      return ;;
    *) return ;;
  esac
  if ! tr -d '\r' <"$out" | grep -q "image size\.*$want\$"; then
    echo "run.sh: $c did not report the image size $want (see $out)" >&2
    exit 1
  fi
}

# Every file has its results line, and each line's status is the status of
# a single-file run of that file with the same options.
check_results() {
  local lines status path single mismatches=0
  lines=$(wc -l <"$RESULTS")
  if [[ $lines != "$PICTURES" ]]; then
    echo "run.sh: the results file holds $lines lines for $PICTURES files" >&2
    exit 1
  fi
  while read -r status path; do
    single=0
    "$PICTOLL" "$path" "/l$LOG" >/dev/null 2>&1 || single=$?
    if [[ $single != "$status" ]]; then
      echo "run.sh: $path: results status $status, single-file run $single" >&2
      mismatches=$((mismatches + 1))
    fi
  done < <(jq -r '"\(.status) \(.path)"' "$RESULTS")
  if ((mismatches)); then
    echo "run.sh: $mismatches results statuses differ from single-file runs" >&2
    exit 1
  fi
  echo "results file: $lines lines, each status that of the file's single-file run"
}

echo "first run of every command (untimed)"
rm -f "$WORK"/*.out
for c in "${commands[@]}"; do
  # PICTOLL's report is kept for the checks; the others' output is not.
  out=/dev/null
  [[ $c == pictoll_* ]] && out=$WORK/$c.out RUN=measure
  rm -f "$RSS_FILE" "$LOG" "$RESULTS"
  status=0
  "$c" >"$out" 2>/dev/null || status=$?
  RUN=
  if [[ $c == pictoll_* ]]; then
    if ((status != 0)); then
      echo "run.sh: $c ended with status $status (see $out)" >&2
      exit 1
    fi
    check_report "$c" "$out"
    RSS[$c]=$(sort -n "$RSS_FILE" | tail -1)
  fi
done

# --- the timed runs -----------------------------------------------------------
declare -A TIMES
for ((run = 1; run <= RUNS; run++)); do
  echo "timed run $run of $RUNS"
  for c in "${commands[@]}"; do
    TIMES[$c]+="$(time_once "$c") "
  done
done

# --- the directory of MILLION files ---------------------------------------------
# Only its peak memory counts: one run, each file checked (hard links to 20
# small pictures, so the directory costs no data).
MILLION_RSS=
if ((MILLION > 0)); then
  big=$DATA/million
  if [[ $(ls -f "$big" 2>/dev/null | grep -c '\.gif$') != "$MILLION" ]]; then
    echo "making $big: $MILLION hard links"
    rm -rf "$big" "$DATA/million-src"
    mkdir -p "$big" "$DATA/million-src"
    for f in $(ls -S "$COLL" | tail -20); do cp "$COLL/$f" "$DATA/million-src/"; done
    "$COLD_CACHE" link "$MILLION" "$DATA/million-src"/*.gif "$big"
  fi
  echo "a batch run over $MILLION files (peak memory)"
  rm -f "$RSS_FILE"
  measure "$PICTOLL" "$big/*.gif" >/dev/null 2>&1 || true
  MILLION_RSS=$(sort -n "$RSS_FILE" | tail -1)
  # The same names as a list from a pipe, beside a list of ten of them.
  echo "a list of $MILLION names from a pipe, and one of 10 (peak memory)"
  rm -f "$RSS_FILE"
  find "$big" -name '*.gif' -print0 | measure "$PICTOLL" --files0-from=- >/dev/null 2>&1 || true
  LIST_RSS=$(sort -n "$RSS_FILE" | tail -1)
  rm -f "$RSS_FILE"
  find "$big" -name '*.gif' -print0 | head -z -n 10 | measure "$PICTOLL" --files0-from=- >/dev/null 2>&1 || true
  SHORT_LIST_RSS=$(sort -n "$RSS_FILE" | tail -1)
fi

# --- the report -------------------------------------------------------------
declare -A MEDIAN
for c in "${commands[@]}"; do
  MEDIAN[$c]=$(median <<<"${TIMES[$c]% }")
done

seconds() { awk -v us="$1" 'BEGIN { printf "%.3f", us / 1e6 }'; }

# A cold case's figure of every run, for the PICTOLL command $1 against $2
# (ratio kind $3, target $4): "ms/ms=ratio" per run, then how many runs met
# the target. A median hides a mechanism that reaches its floor in half the
# runs only, so a cold case meets its target only in 9 of 10 runs or more.
declare -A COLD_RUNS COLD_WITHIN
cold_runs() {
  local -a xs ys
  read -r -a xs <<<"${TIMES[$1]}"
  read -r -a ys <<<"${TIMES[$2]}"
  local i r shown="" within=0
  for i in "${!xs[@]}"; do
    if [[ $3 == slower ]]; then r=$(awk -v x="${xs[$i]}" -v y="${ys[$i]}" 'BEGIN { printf "%.2f", x / y }')
    else r=$(awk -v x="${xs[$i]}" -v y="${ys[$i]}" 'BEGIN { printf "%.2f", y / x }'); fi
    shown+=" $(( xs[i] / 1000 ))/$(( ys[i] / 1000 ))=${r}x"
    if [[ $4 != - ]] && awk -v r="$r" -v t="$4" -v k="$3" 'BEGIN { exit !(k == "slower" ? r <= t : r >= t) }'; then
      within=$((within + 1))
    fi
  done
  COLD_RUNS[$1 $2]=$shown
  COLD_WITHIN[$1 $2]=$within
}

echo
printf '%-30s %-21s %9s %-21s %9s %7s %7s %11s  %s\n' \
  case PICTOLL seconds other seconds ratio target "peak KiB" verdict
echo "case,pictoll_command,pictoll_median_s,other_command,other_median_s,ratio_kind,ratio,target,pictoll_peak_rss_kib,meets_target,note" >"$CSV"
failures=0
for row in "${COMPARISONS[@]}"; do
  IFS='|' read -r name a b kind target note <<<"$row"
  ta=${MEDIAN[$a]} tb=${MEDIAN[$b]}
  if [[ $kind == slower ]]; then
    ratio=$(awk -v x="$ta" -v y="$tb" 'BEGIN { printf "%.2f", x / y }')
    shown_target="<=$target"
  else
    ratio=$(awk -v x="$tb" -v y="$ta" 'BEGIN { printf "%.2f", x / y }')
    shown_target=">=$target"
  fi
  verdict=meets
  if [[ $target == - ]]; then
    verdict="-" shown_target="-"
  elif ! awk -v r="$ratio" -v t="$target" -v k="$kind" 'BEGIN { exit !(k == "slower" ? r <= t : r >= t) }'; then
    verdict=MISSES failures=$((failures + 1))
  fi
  if [[ $a == *_cold ]]; then
    cold_runs "$a" "$b" "$kind" "$target"
    if [[ $target != - && $verdict == meets ]] && (( COLD_WITHIN[$a $b] * 10 < RUNS * 9 )); then
      verdict="MISSES in runs" failures=$((failures + 1))
    fi
  fi
  rss=${RSS[$a]:--}  # only PICTOLL's commands have theirs taken
  if [[ $rss != - ]] && ((rss >= $(rss_limit "$a"))); then
    verdict+=", RSS OVER" failures=$((failures + 1))
  fi
  printf '%-30s %-21s %9s %-21s %9s %6s%s %7s %11s  %s\n' \
    "$name" "$a" "$(seconds "$ta")" "$b" "$(seconds "$tb")" "$ratio" "x" "$shown_target" "$rss" "$verdict"
  echo "\"$name\",$a,$(seconds "$ta"),$b,$(seconds "$tb"),$kind,$ratio,$target,$rss,$verdict,\"$note\"" >>"$CSV"
done
for row in "${COMPARISONS[@]}"; do
  IFS='|' read -r name a b _ target _ <<<"$row"
  [[ $a == *_cold ]] || continue
  echo "  $name, $a/$b, each run in ms:${COLD_RUNS[$a $b]}"
  [[ $target == - ]] || echo "    within the target in ${COLD_WITHIN[$a $b]} of $RUNS runs (9 of 10 needed)"
done
echo
echo "Medians of $RUNS runs; 'slower' ratios are PICTOLL over the other, 'faster' ones the other over PICTOLL."
echo "Peak KiB: the largest resident set of any PICTOLL process (limit $RSS_LIMIT_KIB, and 1024 more per job). What the others check:"
declare -A NOTED
for row in "${COMPARISONS[@]}"; do
  IFS='|' read -r _ _ b _ _ note <<<"$row"
  [[ -n ${NOTED[$note]:-} ]] || echo "  $note"
  NOTED[$note]=1
done
echo "Commands (PICTOLL=$PICTOLL, DATA=$DATA, COLL=$COLL, LOG=$LOG, RESULTS=$RESULTS), each with its output to /dev/null:"
for c in "${commands[@]}"; do
  printf '  %-21s %s\n' "$c" "$(declare -f "$c" | sed '1,2d;$d; s/^ *//; s/\$RUN //' | tr '\n' ' ')"
done
if [[ -n $MILLION_RSS ]]; then
  verdict=meets
  ((MILLION_RSS <= MILLION_RSS_LIMIT_KIB)) || verdict=MISSES failures=$((failures + 1))
  echo "Directory of $MILLION matching files ($DATA/million): peak $MILLION_RSS KiB, limit $MILLION_RSS_LIMIT_KIB: $verdict"
  echo "\"directory of $MILLION files\",pictoll_million,,,,peak_rss,,$MILLION_RSS_LIMIT_KIB,$MILLION_RSS,$verdict,\"peak resident set of one batch run\"" >>"$CSV"
fi
if [[ -n ${LIST_RSS:-} ]]; then
  verdict=meets
  ((LIST_RSS - SHORT_LIST_RSS <= LIST_RSS_MORE_KIB)) || verdict=MISSES failures=$((failures + 1))
  echo "List of $MILLION names from a pipe: peak $LIST_RSS KiB, $((LIST_RSS - SHORT_LIST_RSS)) KiB more than a list of 10 ($SHORT_LIST_RSS KiB), limit $LIST_RSS_MORE_KIB more: $verdict"
  echo "\"list of $MILLION names from a pipe\",pictoll_million_list,,pictoll_ten_list,,peak_rss_more,$((LIST_RSS - SHORT_LIST_RSS)),$LIST_RSS_MORE_KIB,$LIST_RSS,$verdict,\"peak resident set over a list of 10\"" >>"$CSV"
fi
# Every cold run's time, not only the median: a read-ahead that reaches the
# floor in half the runs would hide its misses there.
for c in "${commands[@]}"; do
  [[ $c == *_cold ]] || continue
  printf 'cold runs of %-21s' "$c"
  for t in ${TIMES[$c]}; do printf ' %s' "$(seconds "$t")"; done
  echo
done
if ((COLD_WARM_RUNS > 0)); then
  echo "WARNING: in $COLD_WARM_RUNS cold runs pages stayed in the page cache (the file system ignores DONTNEED?): those ran warm"
fi
# What PICTOLL and other readers admit of the upload gate's files.
if [[ -z ${CASES:-} || gate =~ $CASES ]]; then
  echo
  echo "The upload gate's files ($DATA/gate) beside other readers:"
  "$(dirname "$0")/gate_table.sh" "$BUILD" "$DATA"
fi
echo "CSV: $CSV"
echo "Run time of this script: $((SECONDS / 60)) min $((SECONDS % 60)) s"
exit $((failures > 0))
