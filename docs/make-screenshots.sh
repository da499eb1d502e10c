#!/usr/bin/env bash
# Renders the screenshots of the main window in docs/screenshots/ under a
# virtual X server, in English and German, with the xcb platform a desktop
# uses. Needs the dev build (cmake --build --preset dev --target
# mainwindow_screenshot) and xvfb-run.
# Usage: docs/make-screenshots.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/dev}"
program="$build/tests/qtmain/mainwindow_screenshot"
out="$root/docs/screenshots"
mkdir -p "$out"
# Settings of this machine must not change the picture (Internet menu, language).
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT

shoot() {
    local name="$1" lang="$2" locale="$3"
    local run=(env LOCKMERE_USER_CONFIG="$config/user.conf"
        LOCKMERE_SYSTEM_CONFIG="$config/system.conf"
        LANG="$locale" LC_ALL="$locale" QT_QPA_PLATFORM=xcb TZ=Europe/Berlin
        xvfb-run -a -s "-screen 0 1024x768x24"
        "$program" "$out/mainwindow-$name.png" "$lang" "$root/lang")
    if unshare -m --propagation private true 2>/dev/null; then
        # An empty private /home, so that the tree shows an ordinary user's
        # folder rather than this machine's temporary files.
        unshare -m --propagation private sh -c \
            'mount -t tmpfs tmpfs /home && mkdir -p /home/anna && HOME=/home/anna exec "$@"' \
            sh "${run[@]}" /home/anna
    else
        "${run[@]}"
    fi
    echo "wrote $out/mainwindow-$name.png"
}

shoot en en-us en_US.UTF-8
shoot de de-de de_DE.UTF-8
