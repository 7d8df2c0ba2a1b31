# packages.sh -- sourced by the set-up scripts: installs whichever of the named Debian packages
# are missing, through sudo when not root; without either, it says what to install and how, and
# fails. The first argument is apt-get's extra options, if any.
install_missing() {
    local options=$1
    shift
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ "${#missing[@]}" -gt 0 ] || return 0
    local sudo=()
    if [ "$(id -u)" != 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            printf '%s\n' "Missing packages: ${missing[*]}" \
                "Neither root nor sudo here: as root, run" \
                "  apt-get update && apt-get install -y${options:+ $options} ${missing[*]}" \
                "and then this script again." >&2
            return 1
        fi
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -q
    # shellcheck disable=SC2086
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q $options "${missing[@]}"
}
