#!/usr/bin/env bash
# playwright.sh DIR: puts the playwright-core release that package.json pins
# into DIR/node_modules (DIR in the build folder, never the sources), fetching
# it from npm when it is not there yet. Used by test.sh (before the tests, so
# that the fetch is seen) and by run.sh.
# Exit 77 with one line saying why when Node is too old for it or the fetch fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dir=$1
skip() { echo "SKIPPED: $*" >&2; exit 77; }

command -v node >/dev/null || skip "Node.js is not installed (apt-get install nodejs)"
pinned=$(node -p 'require(process.argv[1]).dependencies["playwright-core"]' "$here/package.json")
# The oldest Node the pinned release runs on, as package.json's "engines" says (">=N").
oldest=$(node -p 'require(process.argv[1]).engines.node.replace(/^>=\s*/, "")' "$here/package.json")
version=$(node --version)
major=${version#v}
major=${major%%.*}
[ "$major" -ge "${oldest%%.*}" ] ||
    skip "Node $version is older than playwright-core $pinned needs (Node $oldest or newer)"

installed=$(node -p 'try { require(process.argv[1]).version } catch { "" }' \
            "$dir/node_modules/playwright-core/package.json")
[ "$installed" = "$pinned" ] && exit 0
command -v npm >/dev/null || skip "npm is not installed (apt-get install npm)"
echo "fetching playwright-core $pinned from npm into $dir/node_modules (about 13 MB; at most 20 s) ..." >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
mkdir -p "$dir"
cp "$here/package.json" "$here/.npmrc" "$dir/"
if ! (cd "$dir" && timeout 20 npm install --no-audit --no-fund --no-package-lock \
          --fetch-retries=0 --fetch-timeout=15000 --loglevel=error) >"$log" 2>&1; then
    sed 's/^/  npm: /' "$log" | tail -n 5 >&2
    skip "playwright-core $pinned could not be fetched from npm within 20 s"
fi
