#!/usr/bin/env bash
# Installs what the tests need (Debian packages, as root), builds everything and
# runs every test: unit tests, then the same under address and undefined-behaviour
# sanitizers, deflate and the pixel encoders built without SSE2, then the devices
# in a real terminal, X server and browser, and the set-up itself. Ends with one
# line for each skipped test and why it was skipped.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/deps.sh
need cmake g++ make pkg-config libxxhash-dev python3 libgtest-dev libbenchmark-dev groff-base \
     tmux xvfb xdotool x11-apps imagemagick libsdl2-dev libxext-dev libpng-dev libgif-dev
want "the browser build and its test" emscripten chromium
want "the Debian package and its checks" build-essential debhelper lintian appstream desktop-file-utils
command -v npm >/dev/null || want "the browser test" npm
need zlib1g-dev strace
want "terminal pixels in real terminals" kitty xterm mlterm libgl1-mesa-dri
want "sixel in foot (under sway)" foot sway grim wtype
want "the DOS build's tests in DOSBox" dosbox
want "pixbench's deflate beside libdeflate" libdeflate-dev
want "the screensaver's test under the real daemon" xscreensaver
want "the Windows build and its tests under wine" g++-mingw-w64-x86-64-posix wine wine64
want "the window's tests on Wayland" sway grim wtype libgl1-mesa-dri
deps build

jobs=$(nproc)
# Configure's own lines (what is built, what the rest needs) on standard error.
mkdir -p build build-asan
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON >build/configure.log ||
    { cat build/configure.log >&2; exit 1; }
cmake --build build -j"$jobs"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWOBBLE_SANITIZE=ON >build-asan/configure.log 2>&1 ||
    { cat build-asan/configure.log >&2; exit 1; }
cmake --build build-asan -j"$jobs"
# Deflate's path for processors without SSE2, and the encoders through it.
mkdir -p build-scalar
cmake -S . -B build-scalar -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOBBLE_NO_SSE2=ON >build-scalar/configure.log 2>&1 ||
    { cat build-scalar/configure.log >&2; exit 1; }
cmake --build build-scalar -j"$jobs" --target unittests

# The browser build, before the tests that measure rates run (the browser test
# brings it up to date again), and playwright-core for that test, fetched here
# where it is seen. The test says why it skips when it does.
if command -v emcmake >/dev/null; then scripts/web.sh build/web >/dev/null; fi
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then scripts/windows.sh build/windows >/dev/null; fi
if command -v chromium >/dev/null; then tests/web/playwright.sh build/node || true; fi

rm -f build/junit.xml build-asan/junit.xml build-asan/junit-window.xml build-scalar/junit.xml
status=0
ctest --test-dir build-scalar -L unit -R 'Deflate|Encoders|Pixels' --output-on-failure -j"$jobs" \
      --output-junit "$PWD/build-scalar/junit.xml" || status=$?
# Under the sanitizers too: the demo in a pseudo-terminal (tmux) and in the
# window under Xvfb, where the job-control, signal and timing paths run (not
# the rates: the sanitizers slow it down). Leaks are looked for where the code
# is ours alone, the unit and terminal tests (D-Bus's own in tests/lsan.supp):
# the window's libraries (SDL's video drivers, xkbcommon, the GL drivers
# loaded and unloaded) keep memory until the process ends.
LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp \
ctest --test-dir build-asan -L 'unit|terminal' -LE rate --output-on-failure -j"$jobs" \
      --output-junit "$PWD/build-asan/junit.xml" || status=$?
ASAN_OPTIONS=detect_leaks=0 \
ctest --test-dir build-asan -L '^window$' -LE rate --output-on-failure -j"$jobs" \
      --output-junit "$PWD/build-asan/junit-window.xml" || status=$?
ctest --test-dir build --output-on-failure -j"$jobs" --output-junit "$PWD/build/junit.xml" || status=$?
python3 tests/skips.py build-scalar/junit.xml build-asan/junit.xml build-asan/junit-window.xml build/junit.xml
exit "$status"
