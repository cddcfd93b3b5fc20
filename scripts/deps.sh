# Sourced by run.sh and test.sh. `need PACKAGE...` lists Debian packages a script
# cannot do without, `want WHAT PACKAGE...` those that only give WHAT; then
# `deps DIR` installs every missing one in one go (as root; apt's output into
# DIR/apt.log, shown only when apt fails), or prints the one command that does
# it. It stops the script when a needed package is still missing.

needed=()
wanted=()
gives=()

need() { needed+=("$@"); }

want() {
    local what=$1
    shift
    wanted+=("$@")
    gives+=("$what: $*")
}

# The packages among $@ that are not installed, one a line.
missing() {
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
    done
}

# How much installing $@ takes: "N packages, X to fetch, Y on disk".
plan() {
    { LC_ALL=C apt-get install --assume-no --no-install-recommends "$@" 2>/dev/null || :; } | sed -n \
        -e 's/.* \([0-9]*\) newly installed.*/\1 packages/p' \
        -e 's/^Need to get \(.*\) of archives\./\1 to fetch/p' \
        -e 's/^After this operation, \(.*\) of additional disk space will be used\./\1 on disk/p' |
        paste -sd, | sed 's/,/, /g'
}

# Says how to install $@ for someone who is not root.
tell() {
    local cmd="apt-get update && apt-get install -y --no-install-recommends $*" g p have
    echo "missing Debian packages; as root, install them all with:" >&2
    echo "  $cmd" >&2
    if command -v sudo >/dev/null; then
        echo "or with sudo:" >&2
        echo "  sudo sh -c '$cmd'" >&2
    fi
    for g in "${gives[@]}"; do
        have=()
        for p in ${g#*: }; do
            [[ " $* " == *" $p "* ]] && have+=("$p")
        done
        [ ${#have[@]} -eq 0 ] || echo "  optional: ${have[*]}, for ${g%%: *}" >&2
    done
}

deps() {
    local log=$1/apt.log m o p ok=() size
    mapfile -t m < <(missing "${needed[@]}")
    mapfile -t o < <(missing "${wanted[@]}")
    [ ${#m[@]} -eq 0 ] && [ ${#o[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        tell "${m[@]}" "${o[@]}"
        [ ${#m[@]} -eq 0 ] || exit 1
        echo "carrying on without the optional ones: the parts that need them are skipped" >&2
        return 0
    fi
    export DEBIAN_FRONTEND=noninteractive
    # A mirror that stops answering is given up on soon, not waited for.
    local quick=(-o Acquire::http::Timeout=20 -o Acquire::https::Timeout=20)
    mkdir -p "$1"
    : >"$log"
    echo "reading Debian's package lists (apt-get update, at most 2 minutes) ..." >&2
    if ! timeout 120 apt-get "${quick[@]}" update >>"$log" 2>&1; then
        echo "apt-get update failed; the end of its output ($log):" >&2
        tail -n 20 "$log" >&2
        [ ${#m[@]} -eq 0 ] || exit 1
        echo "carrying on without ${o[*]}: the parts that need them are skipped" >&2
        return 0
    fi
    # An optional package that this system cannot install is left out.
    for p in "${o[@]}"; do
        if apt-get install -s --no-install-recommends "$p" >>"$log" 2>&1; then
            ok+=("$p")
        else
            echo "note: $p cannot be installed here; the parts that need it are skipped" >&2
        fi
    done
    set -- "${m[@]}" "${ok[@]}"
    [ $# -gt 0 ] || return 0
    size=$(plan "$@")
    echo "installing ${size:-$*} with apt-get (its output: $log) ..." >&2
    echo "  $*" >&2
    if ! apt-get install -y "${quick[@]}" -o DPkg::Lock::Timeout=120 --no-install-recommends "$@" >>"$log" 2>&1; then
        echo "apt-get install failed; the end of its output ($log):" >&2
        tail -n 30 "$log" >&2
        exit 1
    fi
}
