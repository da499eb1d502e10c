#!/usr/bin/env bash
# Takes the pictures in docs/screenshots/: every dialog of the desktop front
# end, a message box and the status window (with and without its animation),
# in English and in German, on a real X server (Xvfb) with Qt's xcb platform.
# German texts come from lang/lockmere-de-de.qellang through the language
# manager. Look at every picture after running it: nothing may be cut off.
# Usage: docs/make-screenshots.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/dev}"
out="$root/docs/screenshots"

cmake --build "$build" --target qt_screenshots
mkdir -p "$out"
for language in "en-us en" "de-de de"; do
    read -r id suffix <<<"$language"
    QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
        "$build/tests/qt/qt_screenshots" "$out" "$root/lang" "$id" "$suffix"
done
