# Sourced by the packaging scripts: the version and date of the first entry
# of debian/changelog, which every package of a build carries. Sets
# `version` (with the Debian revision, 2.1-1), `upstream_version` (2.1) and
# `date`; `fail` must be defined.
changelog=$(dirname "${BASH_SOURCE[0]}")/debian/changelog
version=$(sed -n '1s/^pictoll (\([^)]*\)).*/\1/p' "$changelog")
upstream_version=${version%-*}
date=$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n 1)
[[ -n $version && -n $date ]] || fail "cannot read the version and date of $changelog"
