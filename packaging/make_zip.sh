#!/usr/bin/env bash
# Makes the zip of the Windows build: make_zip.sh WINDOWS_BUILD_DIR OUT_DIR
# It holds pictoll.exe, pictoll-v3.exe where it was built, and README.txt
# with Windows line ends, in a folder pictoll-VERSION; its path is printed.
# Every entry has the date of debian/changelog's first entry, so the same
# build makes the same zip.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if (($# != 2)); then
  echo "usage: make_zip.sh WINDOWS_BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$1 out=$2
fail() { echo "make_zip.sh: $*" >&2; exit 1; }

# shellcheck source=packaging/changelog.sh
. "$here/changelog.sh"
version=$upstream_version
[[ -f $build/pictoll.exe ]] || fail "$build/pictoll.exe is not built"

umask 022
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
folder=pictoll-$version
mkdir "$stage/$folder"
files=(README.txt pictoll.exe)
cp "$build/pictoll.exe" "$stage/$folder/"
if [[ -f $build/pictoll-v3.exe ]]; then
  cp "$build/pictoll-v3.exe" "$stage/$folder/"
  files+=(pictoll-v3.exe)
fi
sed 's/$/\r/' "$here/windows/README.txt" >"$stage/$folder/README.txt"
# A zip holds local times; read in UTC they are the same on every machine.
export TZ=UTC
find "$stage/$folder" -exec touch -d "$date" {} +

mkdir -p "$out"
name=pictoll-$version-windows-x86_64.zip
rm -f "$out/$name"
target=$(cd "$out" && pwd)/$name
(cd "$stage" && zip -q -X -D "$target" "${files[@]/#/$folder/}")
echo "$out/$name"
