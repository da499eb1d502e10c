#!/usr/bin/env bash
# Installs every Debian package that building and testing Lockmere needs.
# The static-link check uses the archives these -dev packages ship as well
# (libcrypto.a, libz.a, libdeflate.a, and libc.a and libstdc++.a from
# build-essential); unicode-data gives the case folding table its source.
# The e-mail tests hand their archive to xdg-email (xdg-utils) and read it
# back with unzip and Python's zipfile. The self-decrypting program's window
# plug-in links FLTK statically (libfltk.a) against the X11 client libraries.
# Idempotent: when everything is present it does nothing and prints nothing.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config git
    clang libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libssl-dev zlib1g-dev libminizip-dev libdeflate-dev
    libglib2.0-dev libicu-dev
    unicode-data binutils
    qt6-base-dev xvfb xauth
    xorriso openssl time gnupg
    desktop-file-utils xdg-utils shared-mime-info libfile-mimeinfo-perl python3 unzip
    xdotool
    libfltk1.3-dev libx11-dev libxext-dev libxrender-dev libxfixes-dev libxcursor-dev
    libxinerama-dev libxft-dev libfontconfig-dev
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
