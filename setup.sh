#!/bin/bash
# One-command set-up on a fresh Debian 12 machine, as root.
#
#   ./setup.sh test   install what the build needs, build, run every test
#   ./setup.sh demo   install, build, and show the daemons working inside a
#                     throw-away device
#   ./setup.sh demo-boot   the same demo in a device that boots systemd, the
#                     daemons started through their sandboxed units
set -euo pipefail
cd "$(dirname "$0")"
BUILD=${BUILD:-build}

packages=(
    build-essential cmake ninja-build pkg-config
    qtbase5-dev qtbase5-dev-tools
    libpackagekitqt5-dev libkf5archive-dev libglib2.0-dev libssl-dev
    dbus dbus-daemon dbus-bin libglib2.0-bin util-linux mount e2fsprogs openssl iproute2 nftables
    python3 python3-dbus python3-gi python3-dbusmock
    libarchive-dev libisal-dev isal libcurl4-openssl-dev packagekit scdoc
    nginx curl clang libclang-rt-14-dev bash-completion
    systemd systemd-container
)

install_packages() {
    local missing=()
    local p
    for p in "${packages[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

build() {
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr
    cmake --build "$BUILD" -j"$(nproc)"
}

# The fuzz targets in a clang build of their own, each fuzzed briefly.
fuzz() {
    local build=${BUILD}-fuzz
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRUNE_FUZZ=ON
    cmake --build "$build" --target fuzz-targets -j"$(nproc)"
    ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600
}

case "${1:-}" in
    test)
        install_packages
        build
        (cd "$BUILD" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
        fuzz
        ;;
    demo)
        install_packages
        build
        tests/sandbox/device-sandbox prepare "$BUILD/device-staging" "$BUILD"
        tests/sandbox/device-sandbox run "$BUILD/device-staging" -- tests/sandbox/demo
        ;;
    demo-boot)
        install_packages
        build
        tests/sandbox/device-sandbox prepare "$BUILD/device-staging" "$BUILD"
        tests/sandbox/device-boot run "$BUILD/device-staging" -- tests/sandbox/demo
        ;;
    *)
        echo "usage: $0 test|demo|demo-boot" >&2
        exit 2
        ;;
esac
