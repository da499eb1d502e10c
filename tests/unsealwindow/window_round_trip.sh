#!/bin/bash
# A self-decrypting program started the way a file manager starts it: no
# terminal (its own session, standard input and output not a terminal), but a
# display. Its dialogs come up as windows, driven here through xdotool as a
# user would: a wrong password is asked again, and the tree comes back byte
# for byte with its times; Cancel in either dialog, or SIGTERM, ends it with 2
# and writes nothing. Without a display as well it says why on standard error and ends
# with 2. Usage (under xvfb-run): window_round_trip.sh LOCKMERE_CLI
set -u
cli="$1"
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() {
    echo "FAIL: $*" >&2
    cat "$work/err" >&2 2>/dev/null
    exit 1
}
export LC_ALL=C.UTF-8 HOME="$work/home"
mkdir -p "$HOME"
password='Window-Pass-42'

source="$work/source"
mkdir -p "$source/Letters/Old"
printf 'notes\n' >"$source/notes.txt"
head -c 200000 /dev/urandom >"$source/Letters/mother.odt"
: >"$source/Letters/Old/empty.txt"
touch -d '2021-03-04 05:06:07' "$source/notes.txt"
touch -d '2020-01-02 03:04:05' "$source/Letters/mother.odt"
printf '%s\n' "$password" >"$work/pw"
"$cli" --password-file "$work/pw" --name Parcel encryptexe \
    "$source/notes.txt" "$source/Letters" </dev/null >/dev/null 2>"$work/err" \
    || fail "encryptexe"
recipient="$work/recipient"
mkdir "$recipient"
mv "$source/Parcel.exe" "$recipient/"
program="$recipient/Parcel.exe"
# Every entry below a folder, with the modification time of each file (the
# times of folders are not carried).
listing() {
    (cd "$1" && { find . -mindepth 1 -type d -printf '%P/\n'; find . -type f -printf '%P %T@\n'; } | sort)
}
expected=$(listing "$source")

# Starts the program in the background as a desktop would: its own session,
# no terminal on any of its standard streams.
start() {
    (cd "$recipient" && exec setsid -w "$program" </dev/null >/dev/null 2>"$work/err") &
    pid=$!
}
# The program's exit code, once it has ended (at most 60 seconds).
finished() {
    for _ in $(seq 600); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$pid" 2>/dev/null && fail "the program did not end"
    wait "$pid"
    local code=$?
    pid=""
    return $code
}
# Waits (at most 60 seconds) for a visible window whose name matches, and
# prints its id.
await_window() {
    local id
    for _ in $(seq 600); do
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then
            fail "the program ended while waiting for the window '$1'"
        fi
        sleep 0.1
    done
    fail "no window '$1'"
}
# Focuses the window named `$1` and types `$2` into it (nothing when empty),
# then presses the keys that follow. The focus is set again before each step:
# on a busy machine the window manager-less server may not yet have given it.
in_window() {
    local id
    id=$(await_window "$1")
    xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus --sync "$id"
    if [ -n "$2" ]; then
        xdotool type --delay 20 "$2"
    fi
    shift 2
    [ $# -gt 0 ] && xdotool key --delay 50 "$@"
    return 0
}
only_the_program_left() {
    [ "$(ls -A "$recipient")" = "Parcel.exe" ] || fail "$1: left $(ls -A "$recipient")"
}

# Neither terminal nor a usable display: the message with the reason, exit 2,
# nothing written. Each case: how DISPLAY is set, and a word of the reason.
while IFS='|' read -r setting reason; do
    (cd "$recipient" && env $setting setsid -w "$program" </dev/null >/dev/null 2>"$work/err")
    code=$?
    [ "$code" -eq 2 ] || fail "$setting: exit $code"
    grep -q "none is attached" "$work/err" && grep -q "$reason" "$work/err" \
        || fail "$setting: no message saying why"
    only_the_program_left "$setting"
done <<'CASES'
-u DISPLAY|DISPLAY
DISPLAY=|DISPLAY
DISPLAY=:4711|cannot be opened
CASES

# Cancel in the password window, then in the destination window.
start
in_window '^Enter Password$' '' Escape
finished
code=$?
[ "$code" -eq 2 ] || fail "cancel at the password: exit $code"
only_the_program_left "cancel at the password"

start
in_window '^Enter Password$' "$password" Return
in_window '^Choose destination$' '' Escape
finished
code=$?
[ "$code" -eq 2 ] || fail "cancel at the destination: exit $code"
only_the_program_left "cancel at the destination"

# SIGTERM (a logout; the extractor passes it on) cancels like the Cancel
# button: the program ends with its own exit code, not by the signal. It is
# run here as the extractor leaves it, so that its own exit code is seen.
unpacked="$work/unpacked-program"
mkdir "$unpacked"
cp "$LOCKMERE_HELPER_DIR/unsealer" "$unpacked/start.exe"
cp "$LOCKMERE_HELPER_DIR/libqel_lang.so" "$unpacked/"
mkdir "$work/single"
cp "$source/notes.txt" "$work/single/"
"$cli" --password-file "$work/pw" encrypt "$work/single/notes.txt" </dev/null >/dev/null \
    2>"$work/err" || fail "encrypt"
mv "$work/single/notes.txt.zlenc" "$recipient/"
(cd "$recipient" && exec setsid -w "$unpacked/start.exe" "$recipient/notes.txt.zlenc" 0 -1 \
    </dev/null >/dev/null 2>"$work/err") &
pid=$!
in_window '^Enter Password$' "$password" Return
await_window '^Choose destination$' >/dev/null
kill -TERM "$pid"
finished
code=$?
[ "$code" -eq 2 ] || fail "SIGTERM at the destination: exit $code"
rm "$recipient/notes.txt.zlenc"
only_the_program_left "SIGTERM at the destination"

# A wrong password is asked again; the tree comes back.
destination="$work/unpacked"
start
in_window '^Enter Password$' 'not-the-password' Return
in_window '^Choose destination$' '' ctrl+a BackSpace
in_window '^Choose destination$' "$destination" Return
# On a busy machine a key typed before the window had the focus may be lost:
# the password is then asked once more, and typed again.
for _ in 1 2 3; do
    wrong=$(await_window '^Wrong Password$')
    in_window '^Wrong Password$' "$password" Return
    for _ in $(seq 100); do
        xdotool search --onlyvisible --name '^Wrong Password$' 2>/dev/null | grep -qx "$wrong" \
            || break
        sleep 0.1
    done
    for _ in $(seq 100); do
        [ -n "$(xdotool search --onlyvisible --name '^(Done\.|Wrong Password)$' 2>/dev/null)" ] \
            && break
        sleep 0.1
    done
    [ -n "$(xdotool search --onlyvisible --name '^Done\.$' 2>/dev/null)" ] && break
done
in_window '^Done\.$' '' Return
finished
code=$?
[ "$code" -eq 0 ] || fail "decrypting: exit $code"
diff -r "$source" "$destination" >&2 || fail "the contents differ"
[ "$(listing "$destination")" = "$expected" ] \
    || fail "the tree differs:"$'\n'"$(listing "$destination")"$'\n'"expected:"$'\n'"$expected"
only_the_program_left "decrypting"
echo "self-decrypting program in windows: ok"
