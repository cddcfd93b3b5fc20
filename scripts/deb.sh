#!/usr/bin/env bash
# Builds the Debian package: scripts/deb.sh [DIR] (default build-deb). As root it
# first installs what building it needs (debian/control's Build-Depends). The
# sources are copied into DIR/wobbleweave-VERSION, never built where they are;
# dpkg-buildpackage writes the package beside that copy. The last line printed is
# the path of the .deb; everything else goes to standard error or DIR/build.log.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$src/build-deb}")
cd "$src"
. scripts/deps.sh

# The Build-Depends field's package names, one a line; debhelper-compat is
# debhelper's. dpkg-buildpackage wants build-essential besides.
builddeps() {
    sed -n '/^Build-Depends:/,/^[^ ]/p' debian/control | sed 's/^Build-Depends://; /^[^ ]/d' |
        tr ',' '\n' | sed 's/[[(<].*//; s/ //g; /^$/d; s/^debhelper-compat$/debhelper/'
}
mapfile -t bd < <(builddeps)
need build-essential "${bd[@]}"
deps "$dir"

# The version is the CMake project's; the changelog is written from it.
version=$(sed -n 's/^project(wobbleweave VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "deb.sh: no 'project(wobbleweave VERSION ...)' in CMakeLists.txt" >&2; exit 1; }
maintainer=$(sed -n 's/^Maintainer: *//p' debian/control)
# Dated by SOURCE_DATE_EPOCH or else the newest commit, so that the same
# sources give the same package; without either, now.
if [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    when=$(date -R -u -d "@$SOURCE_DATE_EPOCH")
else
    when=$(git log -1 --format=%cD 2>/dev/null || date -R)
fi

tree=$dir/wobbleweave-$version
rm -rf "$tree" "$dir"/wobbleweave_* "$dir"/wobbleweave-dbgsym_*
mkdir -p "$tree"
# The working tree as it is, uncommitted changes too: git's files (tracked and
# not ignored, those deleted left out), or without git everything but the
# build folders and .git; DIR itself never, wherever it is.
inside=${dir#"$src"/}
if git rev-parse --show-toplevel >/dev/null 2>&1; then
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' f; do
            [ -e "$f" ] && [[ $f != "$inside"/* ]] && printf '%s\0' "$f"
        done | tar --null -T - -cf - | tar -xf - -C "$tree"
else
    tar --exclude=./.git --exclude='./build*' --exclude="./$inside" -cf - . | tar -xf - -C "$tree"
fi
cat >"$tree/debian/changelog" <<EOF
wobbleweave ($version) unstable; urgency=medium

  * wobbleweave $version.

 -- $maintainer  $when
EOF

log=$dir/build.log
echo "building the package in $tree (its output: $log) ..." >&2
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -J"$(nproc)") >"$log" 2>&1; then
    echo "dpkg-buildpackage failed; the end of its output ($log):" >&2
    tail -n 30 "$log" >&2
    exit 1
fi
deb=$dir/wobbleweave_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "deb.sh: dpkg-buildpackage made no $deb" >&2; exit 1; }
echo "$deb"
