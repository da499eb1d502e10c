#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/ on a real X server (Xvfb) with the
# xcb platform a desktop uses, in English and German (German texts come from
# lang/lockmere-de-de.qellang through the language manager):
# - every dialog of the desktop front end, a message box and the status
#   window with and without its animation;
# - the main window browsing a folder of plain and encrypted files.
# Look at every picture after running it: nothing may be cut off.
# Usage: docs/make-screenshots.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/dev}"
out="$root/docs/screenshots"

cmake --build "$build" --target qt_screenshots mainwindow_screenshot
mkdir -p "$out"

# Settings of this machine must not change the pictures (Internet menu,
# language).
config="$(mktemp -d)"
trap 'rm -rf "$config"' EXIT
export LOCKMERE_USER_CONFIG="$config/user.conf" LOCKMERE_SYSTEM_CONFIG="$config/system.conf"

for language in "en-us en" "de-de de"; do
    read -r id suffix <<<"$language"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$build/tests/qt/qt_screenshots" "$out" "$root/lang" "$id" "$suffix"
done

shoot_main_window() {
    local name="$1" lang="$2" locale="$3"
    local run=(env LANG="$locale" LC_ALL="$locale" QT_QPA_PLATFORM=xcb TZ=Europe/Berlin
        xvfb-run -a -s "-screen 0 1024x768x24"
        "$build/tests/qtmain/mainwindow_screenshot" "$out/mainwindow-$name.png" "$lang"
        "$root/lang")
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
shoot_main_window en en-us en_US.UTF-8
shoot_main_window de de-de de_DE.UTF-8
