#!/usr/bin/env bash
# Packs and unpacks 1 GiB with zlenc next to the OpenSSL (and gzip) pipelines
# doing the same work, in the same run, and prints times, ratios and peak
# memory. Run by hand on a quiet machine:
#   bash bench/zlenc_bench.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
build="${1:-build/release}"
size_mib="${2:-1024}"
zlenc="$(realpath "$build/tools/zlenc/zlenc")"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/zlenc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
printf 'benchmark password\n' > pw
mkdir -p in-random in-text

head -c $((size_mib * 1024 * 1024)) /dev/urandom > in-random/data
# Compressible text: words from a fixed list, repeated with variation.
python3 - "$size_mib" > in-text/data <<'PY'
import random, sys
random.seed(1)
words = "lorem ipsum dolor sit amet consectetur adipiscing elit sed do eiusmod tempor".split()
target = int(sys.argv[1]) * 1024 * 1024
out = sys.stdout.buffer
written = 0
while written < target:
    line = (" ".join(random.choice(words) for _ in range(12)) + "\n").encode()
    block = line * 64
    out.write(block)
    written += len(block)
PY
truncate -s $((size_mib * 1024 * 1024)) in-text/data

# seconds and peak resident KiB of a command
measure() {
    local log=$1; shift
    /usr/bin/time -f "%e %M" -o "$log" "$@" > /dev/null
    cat "$log"
}

report() { # name seconds rss peer_seconds
    awk -v n="$1" -v s="$2" -v r="$3" -v p="$4" -v mib="$size_mib" \
        'BEGIN { printf "%-34s %7.2f s %8.1f MB/s  peak %6.1f MiB  ratio %.2f\n", n, s, mib / s, r / 1024, s / p }'
}

sync
read -r t_enc m_enc < <(measure t1 openssl enc -aes-256-cbc -pbkdf2 -iter 2048 -pass file:pw -in in-random/data -out r.enc)
read -r t_dec m_dec < <(measure t2 openssl enc -d -aes-256-cbc -pbkdf2 -iter 2048 -pass file:pw -in r.enc -out r.dec)
read -r t_pack m_pack < <(measure t3 "$zlenc" pack r.zlenc --base in-random --password-file pw data)
read -r t_unpack m_unpack < <(measure t4 "$zlenc" unpack r.zlenc out-random --password-file pw)
cmp in-random/data out-random/data
read -r t_gz m_gz < <(measure t5 bash -c 'gzip -6 < in-text/data | openssl enc -aes-256-cbc -pbkdf2 -iter 2048 -pass file:pw -out t.enc')
read -r t_zpack m_zpack < <(measure t6 "$zlenc" pack t.zlenc --base in-text --compress --password-file pw data)
read -r t_zunpack m_zunpack < <(measure t7 "$zlenc" unpack t.zlenc out-text --password-file pw)
read -r t_gunz m_gunz < <(measure t8 bash -c 'openssl enc -d -aes-256-cbc -pbkdf2 -iter 2048 -pass file:pw -in t.enc | gzip -d > t.dec')
cmp in-text/data out-text/data

echo "== ${size_mib} MiB; ratio = zlenc time / peer time"
report "openssl enc (random)" "$t_enc" "$m_enc" "$t_enc"
report "zlenc pack, xor (random)" "$t_pack" "$m_pack" "$t_enc"
report "openssl enc -d (random)" "$t_dec" "$m_dec" "$t_dec"
report "zlenc unpack, xor (random)" "$t_unpack" "$m_unpack" "$t_dec"
report "gzip -6 | openssl enc (text)" "$t_gz" "$m_gz" "$t_gz"
report "zlenc pack, zlib (text)" "$t_zpack" "$m_zpack" "$t_gz"
report "openssl enc -d | gzip -d (text)" "$t_gunz" "$m_gunz" "$t_gunz"
report "zlenc unpack, zlib (text)" "$t_zunpack" "$m_zunpack" "$t_gunz"
echo "container sizes: xor $(stat -c %s r.zlenc), zlib $(stat -c %s t.zlenc), gzip+openssl $(stat -c %s t.enc)"
