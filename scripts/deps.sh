# Sourced by run.sh and test.sh: `need PACKAGE...` installs the Debian packages
# that are missing (as root), or prints the exact command to do so and stops.
# `want PACKAGE...` does the same but carries on without them when that fails.

missing() {
    local p out=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || out+=("$p")
    done
    echo "${out[@]}"
}

aptupdated=
install() {
    if [ "$(id -u)" -ne 0 ]; then
        echo "missing packages; install them with:" >&2
        echo "  sudo apt-get install -y $*" >&2
        return 1
    fi
    if [ -z "$aptupdated" ]; then
        DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2 || return 1
        aptupdated=1
    fi
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@" >&2
}

need() {
    local m
    m=$(missing "$@")
    [ -z "$m" ] && return 0
    # shellcheck disable=SC2086
    install $m || exit 1
}

want() {
    local m
    m=$(missing "$@")
    [ -z "$m" ] && return 0
    # shellcheck disable=SC2086
    install $m || echo "note: could not install $m; the parts that need it are skipped" >&2
}
