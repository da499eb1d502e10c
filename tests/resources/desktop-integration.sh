#!/bin/bash
# The desktop entries validate, and once the MIME type is installed into a
# private data folder, the desktop recognises encrypted files by name and by
# content and opens them with the decrypting entry.
set -u
resources="$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for entry in lockmere.desktop lockmere-decrypt.desktop; do
    desktop-file-validate "$resources/desktop/$entry" || fail "$entry does not validate"
done
grep -qx 'Exec=lockmere -d %f' "$resources/desktop/lockmere-decrypt.desktop" ||
    fail "opening a file must run lockmere -d"

export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work/home"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
mkdir -p "$XDG_DATA_HOME/mime/packages" "$XDG_DATA_HOME/applications" "$XDG_CONFIG_HOME" "$HOME"
cp "$resources/desktop/lockmere-mime.xml" "$XDG_DATA_HOME/mime/packages/lockmere.xml"
update-mime-database "$XDG_DATA_HOME/mime" || fail "update-mime-database"
cp "$resources/desktop/lockmere-decrypt.desktop" "$XDG_DATA_HOME/applications/"

printf 'ZELTFENC\001\000\000\000' >"$work/letter.odt.zlenc"
printf 'ZELTFENC\001\000\000\000' >"$work/renamed"
printf 'plain text\n' >"$work/plain.txt"
type=application/x-lockmere-encrypted
for file in letter.odt.zlenc renamed; do
    got=$(xdg-mime query filetype "$work/$file")
    [ "$got" = "$type" ] || fail "$file is '$got', not $type"
done
got=$(xdg-mime query filetype "$work/plain.txt")
[ "$got" != "$type" ] || fail "a plain file is taken for an encrypted one"

xdg-mime default lockmere-decrypt.desktop "$type" || fail "xdg-mime default"
got=$(xdg-mime query default "$type")
[ "$got" = lockmere-decrypt.desktop ] || fail "default application is '$got'"
echo "desktop integration: ok"
