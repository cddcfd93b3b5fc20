#!/usr/bin/env bash
# The set-up as a user meets it: setup_test.sh CASE SOURCE BUILD WORK [PART...],
# WORK being a scratch folder of this test's own and the PARTs the programs
# BUILD has (wobbleweave, wobblecap, wobblesaver).
#   bare     configure with tests off and no optional library, then with tests on
#            but no GoogleTest: each part says what Debian package it needs; the
#            demo builds and installs (DESTDIR) alone, with its page.
#   install  cmake --install of BUILD: its programs and their pages, the pages
#            valid roff, the installed tool runs.
set -euo pipefail
what=$1
src=$2
build=$3
work=$4
shift 4
parts=" $* "
fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"

# lines FILE LINE...: each LINE is a whole line of FILE.
lines() {
    local file=$1 line
    shift
    for line; do
        grep -qxF -- "$line" "$file" || { cat "$file" >&2; fail "no line '$line'"; }
    done
}

# installs BUILD FILE...: DESTDIR install of BUILD under /usr/local gives exactly FILEs.
installs() {
    local build=$1 root=$work/root got want
    shift
    DESTDIR=$root cmake --install "$build" --prefix /usr/local >"$work/install.log" ||
        { cat "$work/install.log" >&2; fail "cmake --install $build"; }
    got=$(cd "$root" && find . -type f | sed 's|^\./||' | sort)
    want=$(printf '%s\n' "$@" | sort)
    [ "$got" = "$want" ] || fail "installed files:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"
}

case $what in
bare)
    without=(-DCMAKE_DISABLE_FIND_PACKAGE_SDL2=ON -DCMAKE_DISABLE_FIND_PACKAGE_X11=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON
             -DCMAKE_DISABLE_FIND_PACKAGE_GIF=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
             -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)
    cmake -S "$src" -B "$work/build" -DBUILD_TESTING=OFF "${without[@]}" \
        >"$work/configure.out" 2>"$work/configure.err" || { cat "$work/configure."* >&2; fail configure; }
    lines "$work/configure.err" "Window device: none: needs libsdl2-dev" \
          "xscreensaver hack: not built: needs libx11-dev libxext-dev" \
          "wobblecap: not built: needs libpng-dev libgif-dev" "Tests: off (BUILD_TESTING)" \
          "Benchmarks: not built: needs libbenchmark-dev"
    cmake -S "$src" -B "$work/build" -DBUILD_TESTING=ON >/dev/null 2>"$work/configure.err" ||
        { cat "$work/configure.err" >&2; fail "configure with tests on"; }
    lines "$work/configure.err" "Tests: on" "Unit, terminal and capture tests: not built: needs libgtest-dev" \
          "Capture and Debian package tests: not run: wobblecap is not built"
    # Asked for by name, the tool that is not built says what it needs.
    ! cmake --build "$work/build" --target wobblecap >"$work/wobblecap.log" 2>&1 ||
        fail "wobblecap built without libpng and giflib"
    grep -qF "wobblecap: not built: needs libpng-dev libgif-dev" "$work/wobblecap.log" ||
        { cat "$work/wobblecap.log" >&2; fail "no hint from --target wobblecap"; }
    cmake --build "$work/build" -j"$(nproc)" --target wobbleweave >"$work/build.log" 2>&1 ||
        { cat "$work/build.log" >&2; fail "wobbleweave without SDL2"; }
    installs "$work/build" usr/local/bin/wobbleweave usr/local/share/man/man6/wobbleweave.6
    ;;
install)
    files=(usr/local/bin/wobbleweave usr/local/share/man/man6/wobbleweave.6)
    [[ $parts != *" wobblecap "* ]] || files+=(usr/local/bin/wobblecap usr/local/share/man/man1/wobblecap.1)
    [[ $parts != *" wobblesaver "* ]] ||
        files+=(usr/local/libexec/xscreensaver/wobbleweave usr/local/share/xscreensaver/config/wobbleweave.xml)
    installs "$build" "${files[@]}"
    [ -x "$work/root/usr/local/bin/wobbleweave" ] || fail "wobbleweave is not executable"
    [[ $parts != *" wobblecap "* ]] || "$work/root/usr/local/bin/wobblecap" --help | grep -q '^usage: wobblecap' ||
        fail "the installed wobblecap does not run"
    command -v groff >/dev/null || { echo "SKIPPED: pages not checked: groff is not installed (apt-get install groff-base)"; exit 77; }
    for page in "$work"/root/usr/local/share/man/man*/*; do
        out=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page" 2>&1)
        [ -z "$out" ] || fail "$page: $out"
    done
    ;;
*)
    fail "unknown case $what"
    ;;
esac
