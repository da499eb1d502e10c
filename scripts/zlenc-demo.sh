#!/usr/bin/env bash
# Packs a small folder with zlenc, lists it, unpacks it elsewhere and compares.
# Usage: scripts/zlenc-demo.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
build="${1:-build/release}"
zlenc="$build/tools/zlenc/zlenc"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/demo/notes" "$work/demo/empty"
echo "Lockmere keeps this text safe." > "$work/demo/readme.txt"
head -c 200000 /dev/urandom > "$work/demo/notes/random.bin"
printf 'Grüße aus Köln\n' > "$work/demo/notes/grüße.txt"
umask 077
printf 'demo password\n' > "$work/password"

"$zlenc" pack "$work/demo.zlenc" --base "$work" --compress --password-file "$work/password" demo
"$zlenc" list "$work/demo.zlenc" --password-file "$work/password"
"$zlenc" unpack "$work/demo.zlenc" "$work/restored" --password-file "$work/password"
diff -r "$work/demo" "$work/restored/demo"
echo "zlenc demo: the unpacked folder is identical to the original."
