#!/usr/bin/env bash
# Encrypts a demo file in place with lockmere-cli, decrypts it back with the
# password from a file, and compares it with a copy of the original.
# Usage: scripts/demo.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
build="${1:-build/release}"
cli="$build/cli/lockmere-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The program's per-user settings (the password's verifier hash) go into the
# demo folder, so the user's own stay untouched.
export LOCKMERE_USER_CONFIG="$work/user.conf"

mkdir "$work/files"
{
    echo "Lockmere keeps this text safe."
    head -c 3000000 /dev/urandom | base64
} > "$work/files/demo.txt"
cp -p "$work/files/demo.txt" "$work/original.txt"
(umask 077 && head -c 18 /dev/urandom | base64 > "$work/password")

"$cli" encrypt --password-file "$work/password" "$work/files/demo.txt" < /dev/null
test ! -e "$work/files/demo.txt"
echo "demo: encrypted to $(stat -c %s "$work/files/demo.txt.zlenc") bytes; the plain file is gone."
"$cli" decrypt --password-file "$work/password" "$work/files/demo.txt.zlenc" < /dev/null
test ! -e "$work/files/demo.txt.zlenc"
cmp "$work/files/demo.txt" "$work/original.txt"
echo "demo: the decrypted file is identical to the original."
