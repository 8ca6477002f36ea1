#!/usr/bin/env bash
# Makes the Debian package of a build: make_deb.sh BUILD_DIR OUT_DIR
# BUILD_DIR holds pictoll and, where it was built, pictoll-v3; the package is
# written into OUT_DIR and its path printed. The version and the date of
# every file are the first entry of debian/changelog, so the same build
# makes the same package.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
if (($# != 2)); then
  echo "usage: make_deb.sh BUILD_DIR OUT_DIR" >&2
  exit 2
fi
build=$1 out=$2
fail() { echo "make_deb.sh: $*" >&2; exit 1; }

# shellcheck source=packaging/changelog.sh
. "$here/changelog.sh"
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(date -d "$date" +%s)

[[ -x $build/pictoll ]] || fail "$build/pictoll is not built"
# The package's version is the program's: a release that forgets the one
# would ship the other.
shown=$("$build/pictoll" --version | tr -d '\r' | sed -n 's/^PicToll v//p')
[[ $shown == "${version%-*}" ]] ||
  fail "pictoll --version says ${shown:-nothing}, debian/changelog $version"

programs=(pictoll)
[[ -x $build/pictoll-v3 ]] && programs+=(pictoll-v3)
# The package declares no dependencies, which holds only while the programs
# are linked statically.
for p in "${programs[@]}"; do
  if LC_ALL=C readelf -d "$build/$p" 2>/dev/null | grep -q '(NEEDED)'; then
    fail "$build/$p loads shared libraries; the package's Depends would be wrong"
  fi
done

umask 022
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
chmod 0755 "$stage"
doc=$stage/usr/share/doc/pictoll man=$stage/usr/share/man/man1
overrides=$stage/usr/share/lintian/overrides
mkdir -p "$stage/DEBIAN" "$stage/usr/bin" "$doc" "$man" "$overrides"
for p in "${programs[@]}"; do
  strip --strip-unneeded --remove-section=.comment --remove-section=.note \
    -o "$stage/usr/bin/$p" "$build/$p"
  chmod 0755 "$stage/usr/bin/$p"
done
gzip -9n <"$root/doc/pictoll.1" >"$man/pictoll.1.gz"
# pictoll-v3 is the same program: the same page.
[[ -e $stage/usr/bin/pictoll-v3 ]] && ln -s pictoll.1.gz "$man/pictoll-v3.1.gz"
cp "$here/debian/copyright" "$doc/copyright"
# The overrides keep their reasons; those of a pictoll-v3 this build lacks go.
if [[ -e $stage/usr/bin/pictoll-v3 ]]; then
  cp "$here/debian/lintian-overrides" "$overrides/pictoll"
else
  grep -v 'pictoll-v3\]' "$here/debian/lintian-overrides" >"$overrides/pictoll"
fi
gzip -9n <"$changelog" >"$doc/changelog.Debian.gz"
chmod 0644 "$man/pictoll.1.gz" "$overrides/pictoll" "$doc/copyright" "$doc/changelog.Debian.gz"

(cd "$stage" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$stage/DEBIAN/md5sums"
architecture=$(dpkg --print-architecture)
size=$(du -sk --apparent-size "$stage/usr" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCHITECTURE@/$architecture/" \
  -e "s/@INSTALLED_SIZE@/$size/" "$here/debian/control.in" >"$stage/DEBIAN/control"
chmod 0644 "$stage/DEBIAN/control" "$stage/DEBIAN/md5sums"
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +

mkdir -p "$out"
deb=$out/pictoll_${version}_$architecture.deb
dpkg-deb --build --root-owner-group "$stage" "$deb" >/dev/null
echo "$deb"
