#!/usr/bin/env bash
# The start-up overhead of a self-decrypting program: the time from starting
# the program to the end of its self-decrypting program, minus the time that
# program takes when started directly, for a 1 KiB and a 1 GiB payload; and
# what the program adds to the plain .zlenc. The self-decrypting program is
# stood in for by START (default: tests/static's StaticDecrypt, stripped, a
# static program of the decrypt path's size), which ends at once for lack of
# arguments. Run by hand on a quiet machine:
#   bash bench/unsealstart_bench.sh [BUILD_DIR] [START] [RUNS]
set -euo pipefail
build="$(realpath "${1:-build/release}")"
runs="${3:-20}"
extractor="$build/lib/lockmere/unsealstart"
library="$build/lib/lockmere/libqel_lang.so"
zlenc="$build/tools/zlenc/zlenc"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/unsealstart-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
start="${2:-}"
if [ -z "$start" ]; then
    cp "$build/tests/static/StaticDecrypt" "$work/start"
    strip "$work/start"
    start="$work/start"
fi
cp "$library" "$work/libqel_lang.so"
strip --strip-unneeded "$work/libqel_lang.so"
cd "$work"
umask 077
printf 'benchmark password\n' > pw

# extractor | separator | records of START and the library (as the builder
# writes them: one zlib stream each at the default level).
python3 - "$extractor" "$start" libqel_lang.so > head <<'PY'
import struct, sys, zlib
out = sys.stdout.buffer
out.write(open(sys.argv[1], "rb").read() + b"\xff" * 8)
for path, name in ((sys.argv[2], "start.exe"), (sys.argv[3], "libqel_lang.so")):
    data = open(path, "rb").read()
    body = struct.pack("<QI", len(data), len(name)) + name.encode("utf-16-le") + zlib.compress(data)
    out.write(body + struct.pack("<Q", len(body)))
PY

# The wall and processor time (user and system, of the command and what it
# starts) of one command in milliseconds, "WALL CPU", the means of $runs runs.
# On a busy machine the processor time is the steadier figure.
mean_ms() {
    python3 - "$runs" "$@" <<'PY'
import resource, subprocess, sys, time
runs = int(sys.argv[1])
wall = 0.0
def cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime
used = -cpu()
for _ in range(runs):
    begin = time.perf_counter()
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall += time.perf_counter() - begin
used += cpu()
print(f"{wall / runs * 1000:.1f} {used / runs * 1000:.1f}")
PY
}

for size in 1K 1G; do
    mkdir -p "in-$size"
    head -c "$size" /dev/urandom > "in-$size/data" 2>/dev/null || \
        head -c $(( $(numfmt --from=iec "$size") )) /dev/urandom > "in-$size/data"
    "$zlenc" pack "plain-$size.zlenc" --base "in-$size" --password-file pw data > /dev/null
    cat head "plain-$size.zlenc" > "program-$size"
    python3 -c 'import os, struct, sys; sys.stdout.buffer.write(struct.pack("<Q", os.path.getsize(sys.argv[1])))' \
        "plain-$size.zlenc" >> "program-$size"
    chmod 700 "program-$size"
    rm -r "in-$size"
    offset=$(stat -c %s head)
    length=$(stat -c %s "plain-$size.zlenc")
    read -r direct_wall direct_cpu < <(mean_ms "$start" "$work/program-$size" "$offset" "$length")
    read -r whole_wall whole_cpu < <(mean_ms "$work/program-$size")
    over=$(( $(stat -c %s "program-$size") - length ))
    printf '%s payload: wall %s ms (start.exe alone %s), overhead %s ms; processor %s ms (alone %s), overhead %s ms\n' \
        "$size" "$whole_wall" "$direct_wall" "$(python3 -c "print(f'{$whole_wall - $direct_wall:.1f}')")" \
        "$whole_cpu" "$direct_cpu" "$(python3 -c "print(f'{$whole_cpu - $direct_cpu:.1f}')")"
    printf '%s payload: program %s bytes over the plain .zlenc (%s MiB)\n' "$size" "$over" \
        "$(python3 -c "print(f'{$over / 1048576:.2f}')")"
    rm -f "program-$size" "plain-$size.zlenc"
done
printf 'extractor %s bytes, start.exe %s bytes, libqel_lang.so %s bytes (stripped)\n' \
    "$(stat -c %s "$extractor")" "$(stat -c %s "$start")" "$(stat -c %s libqel_lang.so)"
