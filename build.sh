#!/usr/bin/env bash
# ./build.sh demo   installs what the build needs, builds PICTOLL into build/
#                   and runs it on the sample GIFs
# ./build.sh test   installs what the tests need too, builds everything and
#                   runs every test
# ./build.sh package  builds the Debian package build/pictoll_*.deb and, with
#                   MinGW-w64, the zip of the Windows build (packaging/)
#
# On Debian 12 and 13 and Ubuntu 22.04 and 24.04, what is missing is installed
# with apt-get, as root or through sudo, each package named first. On any
# other system nothing is installed: the script stops at once and says what
# to install, unless everything is there already.
#
# The tests then need GoogleTest and, cheap to install, GNU parallel, jq, mandoc
# and groff for the documents' examples and the manual page's checks, strace for the
# tests of faults, and giflib, the decoder the image data check is compared
# with. With CI=true the
# test job also installs clang (the fuzzing), MinGW-w64 and Wine (the Windows
# suite), Google Benchmark and an ssh server (the manual page's example across
# machines, which starts two of its own on loopback addresses), and fuzzes for a minute per target instead of
# 10 seconds (PICTOLL_FUZZ_SECONDS sets it).
set -euo pipefail
cd "$(dirname "$0")"

job=${1:-}
if [[ $job != demo && $job != test && $job != package ]] || (($# != 1)); then
  echo "usage: ./build.sh demo | ./build.sh test | ./build.sh package" >&2
  exit 2
fi
ci=false
[[ ${CI:-} == true ]] && ci=true

# Lines of at most 80 columns, wrapped between words; the lines after the
# first are indented by INDENT columns.
wrap() {  # wrap INDENT <<<TEXT
  awk -v indent="$1" '{
    pad = sprintf("%*s", indent, ""); line = $0
    while (length(line) > 80) {
      cut = 0
      for (i = 81; i > indent + 1; i--) if (substr(line, i, 1) == " ") { cut = i; break }
      if (!cut) break  # a word longer than the line: left whole
      head = substr(line, 1, cut - 1); sub(/ +$/, "", head); print head
      line = substr(line, cut + 1); sub(/^ +/, "", line); line = pad line
    }
    print line
  }'
}
say() { wrap 2 <<<"build.sh: $*"; }

# --- what is there ------------------------------------------------------------

# Version of a command as "MAJOR MINOR", or "0 0".
version_of() {
  local v
  v=$("$@" 2>/dev/null | grep -oE '[0-9]+\.[0-9]+' | head -n 1) || true
  [[ -n $v ]] && echo "${v/./ }" || echo "0 0"
}
at_least() {  # at_least "MAJOR MINOR" MAJOR MINOR
  local have_major have_minor
  read -r have_major have_minor <<<"$1"
  ((have_major > $2 || (have_major == $2 && have_minor >= $3)))
}
installed() {  # a Debian package, on a system with dpkg
  command -v dpkg-query >/dev/null &&
    [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]
}
have_header() {
  local d
  for d in /usr/include /usr/local/include; do [[ -f $d/$1 ]] && return 0; done
  return 1
}

# Each need: "kind|package|what it is for|test", the test true when it is
# met. Without a "required" one nothing can be built or tested; without an
# "optional" one its tests skip, saying why.
needs=(
  "required|cmake|CMake 3.22 or later, which configures the build|at_least \"\$(version_of cmake --version)\" 3 22"
  "required|ninja-build|Ninja, which runs the build|command -v ninja"
  "required|g++|a C++20 compiler (GCC 11 or later)|at_least \"\$(version_of g++ -dumpfullversion -dumpversion)\" 11 0"
)
if [[ $job == package ]]; then
  needs+=(
    "required|dpkg|dpkg-deb, which writes the Debian package|command -v dpkg-deb"
    "optional|g++-mingw-w64-x86-64-posix|MinGW-w64, for the Windows build|command -v x86_64-w64-mingw32-g++-posix"
    "optional|zip|zip, which writes the Windows build's zip|command -v zip"
  )
fi
if [[ $job == test ]]; then
  needs+=(
    "required|libgtest-dev|GoogleTest, the test framework|installed libgtest-dev || have_header gtest/gtest.h"
    "optional|util-linux|setsid, for the documents' examples|command -v setsid"
    "optional|parallel|GNU parallel, for the manual page's examples|command -v parallel"
    "optional|jq|jq, for the documents' examples|command -v jq"
    "optional|mandoc|mandoc, which checks the manual page|command -v mandoc"
    "optional|groff-base|groff, which renders the manual page|command -v groff"
    "optional|strace|strace, which injects faults into the program's system calls|command -v strace"
    "optional|libgif-dev|giflib, the decoder the image data check is compared with|installed libgif-dev || have_header gif_lib.h"
  )
  if $ci; then
    needs+=(
      "optional|clang|clang++, for the fuzzing|command -v clang++"
      "optional|g++-mingw-w64-x86-64-posix|MinGW-w64, for the Windows build|command -v x86_64-w64-mingw32-g++-posix"
      "optional|wine64|Wine, which runs the Windows suite|[[ -x /usr/lib/wine/wine64 ]] || command -v wine64"
      "optional|libbenchmark-dev|Google Benchmark, for the micro-benchmarks (built, not run)|installed libbenchmark-dev || have_header benchmark/benchmark.h"
      "optional|openssh-server|an ssh server, for the manual page's example across machines|[[ -x /usr/sbin/sshd ]] && command -v ssh-keygen"
    )
  fi
fi

missing=() missing_what=() missing_kind=() required_missing=false
for need in "${needs[@]}"; do
  IFS='|' read -r kind package what check <<<"$need"
  if ! eval "$check" >/dev/null 2>&1; then
    missing+=("$package")
    missing_what+=("$what")
    missing_kind+=("$kind")
    [[ $kind == required ]] && required_missing=true
  fi
done

# --- what is missing, installed -------------------------------------------------

supported=false system="this system"
if [[ -r /etc/os-release ]]; then
  # shellcheck disable=SC1091
  system=$(. /etc/os-release && echo "${PRETTY_NAME:-$ID}")
  case "$(. /etc/os-release && echo "$ID $VERSION_ID")" in
    "debian 12" | "debian 13" | "ubuntu 22.04" | "ubuntu 24.04") supported=true ;;
  esac
fi
command -v apt-get >/dev/null || supported=false

list_missing() {  # list_missing KIND
  local i
  for i in "${!missing[@]}"; do
    [[ ${missing_kind[$i]} == "$1" ]] &&
      printf '  %-28s %s\n' "${missing[$i]}" "${missing_what[$i]}" | wrap 31
  done
  return 0
}
# Where nothing can be installed: stop when something required is missing,
# else go on without the optional tools.
cannot_install() {
  if $required_missing; then
    {
      echo "build.sh: $1. Install (Debian package names):"
      list_missing required
      if [[ ${missing_kind[*]} == *optional* ]]; then
        echo "and, for the tests that otherwise skip:"
        list_missing optional
      fi
      echo "then run ./build.sh $job again."
    } >&2
    exit 1
  fi
  say "$1; not installed, so their tests skip:"
  list_missing optional
}

if ((${#missing[@]})) && ! $supported; then
  cannot_install "$system is not one this script installs packages on"
elif ((${#missing[@]})) && (($(id -u) != 0)) && ! command -v sudo >/dev/null; then
  cannot_install "installing packages needs root or sudo"
elif ((${#missing[@]})); then
  sudo=()
  (($(id -u) != 0)) && sudo=(sudo)
  # What apt and dpkg print goes to a log, shown only when they fail.
  mkdir -p build
  install_log=build/install-log.txt
  : >"$install_log"
  apt() {
    if ! "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@" >>"$install_log" 2>&1; then
      tail -n 20 "$install_log"
      say "apt-get $1 failed (its every line: $install_log)"
      exit 1
    fi
  }
  say "updating the package lists (its every line: $install_log)"
  apt update -qq
  # Packages this release does not have are left out, and their tests skip.
  to_install=()
  for i in "${!missing[@]}"; do
    if apt-cache show "${missing[$i]}" >/dev/null 2>&1; then
      to_install+=("${missing[$i]}")
      say "installing ${missing[$i]}: ${missing_what[$i]}"
    else
      say "not available on $system: ${missing[$i]} (${missing_what[$i]}); its tests will skip"
    fi
  done
  # libFuzzer comes with clang's runtime, in a package of its own on newer releases.
  if [[ " ${to_install[*]} " == *" clang "* ]]; then
    major=$(apt-cache depends clang 2>/dev/null | grep -oE 'clang-[0-9]+' | head -n 1 | cut -d- -f2) || true
    if [[ -n $major ]] && apt-cache show "libclang-rt-$major-dev" >/dev/null 2>&1; then
      to_install+=("libclang-rt-$major-dev")
      say "installing libclang-rt-$major-dev: libFuzzer and the sanitizers' runtime for clang"
    fi
  fi
  if ((${#to_install[@]})); then
    apt install -y -qq --no-install-recommends -o Dpkg::Use-Pty=0 "${to_install[@]}"
  fi
fi

# --- build, and run ----------------------------------------------------------------
# The same settings as the preset `default` (CMakePresets.json), spelt out for
# CMake versions that cannot read presets (Ubuntu 22.04's 3.22).

# What the configure and the build print goes to a log, shown only when they
# fail: a person reads the demo's report or the tests' summary.
mkdir -p build
build_log=build/build-log.txt
build_quietly() {  # build_quietly CMAKE-ARGS...
  if ! cmake "$@" >>"$build_log" 2>&1; then
    tail -n 40 "$build_log"
    say "the build failed (its every line: $build_log)"
    exit 1
  fi
}
: >"$build_log"
say "configuring and building (its every line: $build_log)"
if [[ -f build/CMakeCache.txt ]]; then
  build_quietly -S . -B build
else
  build_quietly -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
fi

if [[ $job == demo ]]; then
  build_quietly --build build --target pictoll make_samples
  # Ninja's own lines (the re-check of the globs, the target's comment) are
  # progress; 1.11 and later can leave them out.
  quiet=()
  [[ $(ninja --help 2>&1) == *--quiet* ]] && quiet=(-- --quiet)
  cmake --build build --target demo "${quiet[@]}"
  exit 0
fi

if [[ $job == package ]]; then
  programs=(pictoll)
  grep -q '^pictoll-v3 ' build/pictoll-builds.txt && programs+=(pictoll-v3)
  build_quietly --build build --target "${programs[@]}"
  deb=$(packaging/make_deb.sh build build)
  say "the Debian package: $deb"
  if command -v lintian >/dev/null; then
    # lintian warns that root should not run it, which is no finding.
    if findings=$(lintian "$deb" 2>&1 | grep -v 'running with root privileges') &&
      [[ -n $findings ]]; then
      say "lintian says:"
      sed 's/^/  /' <<<"$findings"
    else
      say "lintian: no errors or warnings"
    fi
  fi
  say "to install it: sudo apt install ./$deb"
  if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || ! command -v zip >/dev/null; then
    say "no zip of the Windows build: it needs MinGW-w64 and zip"
    exit 0
  fi
  # The same settings as the preset `windows`.
  if [[ -f build/windows/CMakeCache.txt ]]; then
    build_quietly -S . -B build/windows
  else
    build_quietly -S . -B build/windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DPICTOLL_TESTS=OFF
  fi
  build_quietly --build build/windows --target "${programs[@]}"
  say "the Windows build's zip: $(packaging/make_zip.sh build/windows build)"
  exit 0
fi

build_quietly --build build
$ci && export PICTOLL_FUZZ_SECONDS=${PICTOLL_FUZZ_SECONDS:-60}
# Every line CTest prints goes to the log; the summary on the screen is read
# from the results CTest writes as JUnit XML, a form that does not change
# with the wording of its log.
test_log=build/test-log.txt
results=build/test-results.xml
tests=$(ctest --test-dir build -N | sed -n 's/^Total Tests: //p')
minutes=two
$ci && minutes=five  # a minute of fuzzing per target
say "running ${tests:-the} tests, about $minutes minutes (every line: $test_log)"
rm -f "$results"
started=$SECONDS
# CTest keeps only the first 300 KiB of a failed test's output in its
# results unless told more; the summary shows it whole.
set +e
ctest --test-dir build --output-on-failure -j 8 --timeout 300 \
  --output-junit "$PWD/$results" --test-output-size-failed $((1 << 30)) \
  >"$test_log" 2>&1
status=$?
set -e
took=$((SECONDS - started))

if [[ ! -s $results ]]; then
  tail -n 20 "$test_log" | cut -c 1-78
  say "CTest wrote no results, so there is no summary (every line: $test_log)"
  exit $((status ? status : 1))
fi

# What the awk programs below share: the reading of CTest's JUnit XML. It is
# markup of a fixed form: a line <testcase name=... status=...>, then at most
# one <failure message=...> or <skipped message=...>, then the test's output
# from <system-out> to </system-out>, escaped, then </testcase>. The only
# raw "<" is markup's, as the output's own is escaped.
# shellcheck disable=SC2016 # awk programs, not expanded by the shell
junit_awk='
function unescape(s) {
  gsub(/&lt;/, "<", s); gsub(/&gt;/, ">", s); gsub(/&quot;/, "\"", s)
  gsub(/&apos;/, "\047", s); gsub(/&amp;/, "\\&", s)
  return s
}
function attribute(line, key,   at) {
  if (!match(line, "[ \t]" key "=\"[^\"]*\"")) return ""
  at = length(key) + 3
  return unescape(substr(line, RSTART + at, RLENGTH - at - 1))
}
# CTest marks a skip as "notrun" with a SKIP_ message; a test it could not
# run at all (no executable, a failed fixture) is "notrun" too, and failed.
function verdict(status, message) {
  if (status == "run") return "passed"
  if (status == "disabled") return "disabled"
  if (status == "notrun" && message ~ /^SKIP_/) return "skipped"
  return "failed"
}
function output_text(text) {
  if (sub(/<\/system-out>.*$/, "", text)) {
    output = 0
    if (text == "") return
  }
  output_line(unescape(text))
}
output { output_text($0); next }
/^[ \t]*<testcase[ \t]/ {
  name = attribute($0, "name"); status = attribute($0, "status")
  message = ""; known = ""; begin_test(); next
}
/^[ \t]*<(failure|skipped)[ \t\/>]/ { message = attribute($0, "message"); next }
/<system-out\/>/ { next }
/<system-out>/ {
  if (known == "") known = verdict(status, message)
  output = 1; sub(/^[^<]*<system-out>/, ""); output_text($0); next
}
/<\/testcase>/ {
  if (known == "") known = verdict(status, message)
  end_test()
}
'

# The summary: the failed tests' own output, whole; how many passed; the
# skipped ones grouped by their reason. Its own lines fit in 78 columns,
# wrapped between words.
summary_awk='
function wrap(text, first, rest,   n, words, i, line, placed) {
  n = split(text, words, " ")
  line = first; placed = 0
  for (i = 1; i <= n; i++) {
    if (placed && length(line) + 1 + length(words[i]) > 78) {
      print line; line = rest; placed = 0
    }
    line = line (placed ? " " : "") words[i]; placed++
  }
  print line
}
function begin_test() { gtest_reason = ""; in_gtest_skip = 0; tagged = ""; last = "" }
# The reason a test gives for its skip: GoogleTest prints "FILE:LINE:
# Skipped" and then the message; a script, a line with "skipped:"; else
# the last line it printed says it.
function output_line(line) {
  if (known == "failed") {
    if (!shown++) { print ""; print "What the failed tests printed:" }
    if (!headed) { print "---- " name; headed = 1 }
    print line
  }
  if (known != "skipped") return
  if (in_gtest_skip) {
    if (line ~ /^\[  SKIPPED \]/) in_gtest_skip = 0
    else if (line != "") gtest_reason = gtest_reason (gtest_reason == "" ? "" : " ") line
  } else if (line ~ /: Skipped$/ && gtest_reason == "") {
    in_gtest_skip = 1
  } else if (tagged == "" && tolower(line) ~ /skipped:/) {
    tagged = line; sub(/^.*[Ss][Kk][Ii][Pp][Pp][Ee][Dd]:[ \t]*/, "", tagged)
  }
  if (line != "") last = line
}
function end_test(   reason) {
  if (known == "failed" && !headed) output_line("(no output)")
  headed = 0; count[known]++; all++
  if (known == "failed") failed[++failures] = name (message == "" ? "" : " (" message ")")
  if (known != "skipped") return
  reason = gtest_reason != "" ? gtest_reason : tagged != "" ? tagged : last
  sub(/[ \t:]+$/, "", reason)
  if (reason == "") reason = "no reason given"
  if (!(reason in skips)) order[++reasons] = reason
  if (skips[reason]++ < 3) skipped_names[reason] = skipped_names[reason] "\n    " name
}
END {
  print ""
  line = (count["passed"] + 0) " of " (all - count["disabled"]) " tests passed, " \
         (count["skipped"] + 0) " skipped, " (count["failed"] + 0) " failed"
  if (count["disabled"]) line = line ", " count["disabled"] " disabled"
  print line
  if (failures) print "Failed:"
  for (i = 1; i <= failures; i++) wrap(failed[i], "  ", "    ")
  if (reasons) { print ""; print "Why they were skipped:" }
  for (i = 1; i <= reasons; i++) {
    r = order[i]
    wrap(r ":", "  ", "  ")
    printf "%s\n", substr(skipped_names[r], 2)
    if (skips[r] > 3) print "    and " (skips[r] - 3) " more"
  }
}
'
awk "$junit_awk$summary_awk" "$results"

# What ran of the parts that need optional tools, and how to get the rest.
verdict_of() {  # verdict_of TEST: passed, skipped, failed, disabled, or nothing
  awk -v wanted="$1" "$junit_awk"'
    function begin_test() {}
    function output_line(line) {}
    function end_test() { if (name == wanted) print known }' "$results"
}
echo
case $(verdict_of fuzz) in
  passed) say "fuzzing: ran, ${PICTOLL_FUZZ_SECONDS:-10} s per target" ;;
  skipped) say "fuzzing: skipped (clang and libFuzzer; CI=true ./build.sh test installs them)" ;;
  failed) say "fuzzing: failed" ;;
  *) say "fuzzing: did not run" ;;
esac
case $(verdict_of windows) in
  passed) say "Windows suite: ran under Wine" ;;
  skipped) say "Windows suite: skipped (MinGW-w64 and Wine; CI=true installs them)" ;;
  failed) say "Windows suite: failed" ;;
  *) say "Windows suite: did not run" ;;
esac
if [[ -x build/bench/pictoll_bench ]]; then
  say "micro-benchmarks: built (bench/run.sh runs them)"
else
  say "micro-benchmarks: not built (Google Benchmark; CI=true installs it)"
fi
if ((took >= 60)); then
  say "the tests took $((took / 60)) min $((took % 60)) s"
else
  say "the tests took $took s"
fi
say "CTest's every line: $test_log"
exit "$status"
