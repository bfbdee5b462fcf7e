# Shared by run.sh and test.sh: install what is missing, configure, build.
# Sourced, not run.

brevant_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
brevant_build=${BREVANT_BUILD_DIR:-$brevant_root/build}

brevant_install_packages() {
    local wanted missing=()
    wanted=$(grep -v -E '^\s*(#|$)' "$brevant_root/scripts/packages.txt")
    for pkg in $wanted; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    echo "Installing missing packages: ${missing[*]}"
    "${sudo[@]}" apt-get update
    DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# brevant_build_tree DIR [cmake options...]: everything, tests and benchmarks too.
brevant_build_tree() {
    local dir=$1
    shift
    cmake -S "$brevant_root" -B "$dir" -G Ninja "$@"
    cmake --build "$dir" --parallel "$(nproc)"
}

# brevant_build_program DIR: what ships (the program folder), and the fake
# libusb in DIR/fakeusb that stands in for an adapter, in the same tree, so a
# later brevant_build_tree reuses all of it.
brevant_build_program() {
    local dir=$1
    cmake -S "$brevant_root" -B "$dir" -G Ninja
    cmake --build "$dir" --parallel "$(nproc)" --target program fakeusb_libusb
}
