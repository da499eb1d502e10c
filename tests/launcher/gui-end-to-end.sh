#!/bin/bash
# The real program on a real X server: the start-up password is typed, a file
# in the Documents folder is selected in the list and encrypted with Ctrl+E,
# then decrypted with Ctrl+D; the file comes back byte for byte. Keys reach
# the windows through xdotool, as a user's would.
set -u
program="$1"
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    ls -la "$work/home/Documents" >&2
    cat "$work/direct.err" >&2 2>/dev/null
    exit 1
}

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export LOCKMERE_USER_CONFIG="$work/user.conf" LOCKMERE_SYSTEM_CONFIG="$work/system.conf"
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=xcb
unset XDG_CURRENT_DESKTOP
mkdir -p "$HOME/Documents" "$XDG_CONFIG_HOME"
printf 'XDG_DOCUMENTS_DIR="$HOME/Documents"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"
head -c 100000 /dev/urandom >"$work/original"
cp "$work/original" "$HOME/Documents/letter.odt"
documents="$HOME/Documents"

"$program" &
pid=$!

# Waits until `condition` holds, for at most 30 seconds.
await() {
    for _ in $(seq 300); do
        if eval "$1"; then return 0; fi
        if ! kill -0 "$pid" 2>/dev/null; then
            wait "$pid"
            fail "the program ended (exit $?) while waiting for: $1"
        fi
        sleep 0.1
    done
    fail "timed out waiting for: $1"
}
window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1; }
# Runs the command of `key` on every file in the list until `condition`
# holds: on a busy machine the list may not yet show the last command's
# result, or the window may still be finishing it, when the keys arrive.
run_on_all() {
    local key="$1" condition="$2"
    for _ in $(seq 10); do
        await '[ -z "$(window "^Status")" ]'
        xdotool windowfocus --sync "$main"
        keys F5
        sleep 1
        keys ctrl+a "$key"
        for _ in $(seq 80); do
            if eval "$condition"; then return 0; fi
            sleep 0.1
        done
        # A box about an empty selection would hold the keys back; it may
        # stand over the status window of the command that found nothing.
        box=$(window "^Cannot continue")
        if [ -z "$box" ] && [ -z "$(window "^Status")" ]; then
            box=$(xdotool search --onlyvisible --name . 2>/dev/null | grep -v "^$main$" | head -1)
        fi
        if [ -n "$box" ]; then
            xdotool windowfocus --sync "$box" && keys Return
        fi
    done
    fail "the keys $key did not lead to: $condition"
}
keys() { xdotool key --delay 50 "$@"; }

# The start-up password: typed twice.
await '[ -n "$(window "^Enter password")" ]'
xdotool windowfocus --sync "$(window "^Enter password")"
xdotool type --delay 20 'Wind-Lake 42'
keys Tab
xdotool type --delay 20 'Wind-Lake 42'
keys Return

await '[ -n "$(window "^Tarvelin Lockmere 2$")" ]'
main=$(window "^Tarvelin Lockmere 2$")
run_on_all ctrl+e '[ -f "$documents/letter.odt.zlenc" ] && [ ! -e "$documents/letter.odt" ]'
run_on_all ctrl+d '[ -f "$documents/letter.odt" ] && [ ! -e "$documents/letter.odt.zlenc" ]'
cmp "$work/original" "$documents/letter.odt" || fail "the decrypted file differs"
leftovers=$(find "$documents" -name '.zelt-partial-*')
[ -z "$leftovers" ] || fail "temporary files left: $leftovers"

# Encrypted once more, then opened as a file manager opens it: lockmere -d
# asks for that file's password only, decrypts it and says so.
run_on_all ctrl+e '[ -f "$documents/letter.odt.zlenc" ] && [ ! -e "$documents/letter.odt" ]'
await '[ -z "$(window "^Status")" ]'
sleep 1
kill "$pid"
wait "$pid" 2>/dev/null

"$program" -d "$documents/letter.odt.zlenc" 2>"$work/direct.err" &
pid=$!
await '[ -n "$(window "Decryption Password")" ]'
xdotool windowfocus --sync "$(window "Decryption Password")"
xdotool type --delay 20 'Wind-Lake 42'
keys Return
await '[ -f "$documents/letter.odt" ] && [ ! -e "$documents/letter.odt.zlenc" ]'
await '[ -n "$(window "^Done")" ]'
xdotool windowfocus --sync "$(window "^Done")"
keys Return
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && fail "lockmere -d did not end after its last box"
wait "$pid" || fail "lockmere -d did not exit with 0"
cmp "$work/original" "$documents/letter.odt" || fail "the file decrypted by -d differs"
echo "graphical end to end: ok"
