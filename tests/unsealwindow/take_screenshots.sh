#!/bin/bash
# Takes the pictures docs/screenshots/unsealer-window-*.png of the
# self-decrypting program's windows, in English and German, on a virtual
# display: the password window, a message box (no password), the destination
# window and its folder chooser, the wrong-password window, the status window
# at work and the final box. Look at every picture after running it: nothing may be cut off.
# Usage: tests/unsealwindow/take_screenshots.sh [BUILD_DIR]   (default build/dev)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/dev}"
out="$root/docs/screenshots"
here="$root/tests/unsealwindow"
cmake --build "$build" --target unsealer qel_lang lockmere-cli
mkdir -p "$out"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1024x768x24" "$0" "$build"
fi

work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export LOCKMERE_USER_CONFIG="$work/user.conf" LOCKMERE_SYSTEM_CONFIG="$work/system.conf"
export LC_ALL=C.UTF-8 HOME="$work"

printf 'Pass-Word-1\n' >"$work/pw"
head -c 400000000 /dev/zero >"$work/Report 2026.odt"
"$build/cli/lockmere-cli" --password-file "$work/pw" encrypt "$work/Report 2026.odt" \
    </dev/null >/dev/null 2>&1

# The newest visible window other than those given.
newest() {
    local id
    for _ in $(seq 300); do
        for id in $(xdotool search --onlyvisible --name . 2>/dev/null | tac); do
            case " $* " in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
        done
        sleep 0.1
    done
    echo "no new window" >&2
    return 1
}
shoot() {
    sleep 0.5
    xwd -silent -id "$1" >"$work/shot.xwd"
    python3 "$here/xwd_to_png.py" "$work/shot.xwd" "$out/unsealer-window-$2.png"
    echo "wrote $out/unsealer-window-$2.png"
}
press() {
    xdotool windowfocus --sync "$1"
    shift
    xdotool "$@"
}

for suffix in en de; do
    program="$work/$suffix"
    mkdir -p "$program"
    cp "$build/lib/lockmere/unsealer" "$program/start.exe"
    cp "$build/lib/lockmere/libqel_lang.so" "$program/"
    [ "$suffix" = de ] && cp "$root/lang/lockmere-de-de.qellang" "$program/"
    cp "$work/Report 2026.odt.zlenc" "$program/"
    (cd "$program" && exec setsid "$program/start.exe" start.exe \
        "$program/Report 2026.odt.zlenc" 0 -1 </dev/null >/dev/null 2>&1) &
    pid=$!

    password=$(newest)
    shoot "$password" "initial-password-$suffix"
    press "$password" key Return
    box=$(newest "$password")
    shoot "$box" "message-box-$suffix"
    press "$box" key Return
    sleep 0.3
    press "$password" type --delay 20 'not-it'
    press "$password" key Return
    destination=$(newest "$password")
    shoot "$destination" "destination-$suffix"
    press "$destination" key Tab space
    chooser=$(newest "$password" "$destination")
    shoot "$chooser" "browse-$suffix"
    press "$chooser" key Escape
    sleep 0.3
    press "$destination" key Return
    status=""
    wrong=""
    for _ in $(seq 100); do
        status=$(xdotool search --onlyvisible --name '^Status$' 2>/dev/null | head -1)
        [ -n "$status" ] && break
        sleep 0.1
    done
    wrong=$(newest "$password" "$destination" "$status")
    shoot "$wrong" "wrong-password-$suffix"
    press "$wrong" type --delay 20 'Pass-Word-1'
    press "$wrong" key Return
    # The file is large enough for the status window to be caught at work.
    shoot "$status" "status-$suffix"
    done_box=$(newest "$password" "$destination" "$status" "$wrong")
    shoot "$done_box" "done-$suffix"
    press "$done_box" key Return
    wait "$pid" || true
    pid=""
done
