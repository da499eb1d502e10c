#!/usr/bin/env bash
# Times lockmere-cli against the OpenSSL pipelines that do the same work, in
# the same run, and prints times, ratios and peak memory:
#
# - one large file: `lockmere-cli encrypt` (write, read back and compare,
#   wipe the source) next to `openssl enc` to a file, `openssl enc -d` of it
#   compared with `cmp`, and `shred -n1 -z -u` of the source; then
#   `lockmere-cli decrypt` next to `openssl enc -d`;
# - many small files (1 to 16 KiB) encrypted and decrypted in one command
#   each, next to `tar | openssl enc` and `openssl enc -d | tar -x` of the same
#   tree, where the per-file costs (key derivation, flushing, verifying,
#   wiping) show.
#
# Run by hand on a quiet machine with a Release build:
#   bash bench/cli_bench.sh [BUILD_DIR] [SIZE_MIB] [SMALL_FILES]
# (defaults build/release, 1024 and 10000). Needs about 3 x SIZE_MIB free in
# $BENCH_DIR (default /tmp).
set -euo pipefail
build="${1:-build/release}"
size_mib="${2:-1024}"
small_files="${3:-10000}"
cli="$(realpath "$build/cli/lockmere-cli")"
work=$(mktemp -d "${BENCH_DIR:-/tmp}/cli-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
printf 'benchmark password\n' > pw
# The program's per-user settings stay inside the benchmark folder.
export LOCKMERE_USER_CONFIG="$work/user.conf"
openssl_args=(-aes-256-cbc -pbkdf2 -iter 2048 -pass file:pw)

# seconds and peak resident KiB of a command (the largest process of it)
measure() {
    local log=$1
    shift
    sync
    /usr/bin/time -f "%e %M" -o "$log" "$@" > /dev/null 2> "$log.err" || {
        cat "$log.err" >&2
        return 1
    }
    cat "$log"
}

report() { # name seconds rss_kib peer_seconds mib
    awk -v n="$1" -v s="$2" -v r="$3" -v p="$4" -v mib="$5" \
        'BEGIN { printf "%-44s %8.2f s %8.1f MB/s  peak %7.1f MiB  ratio %.2f\n", n, s, mib / s, r / 1024, s / p }'
}

# --- one large file ---------------------------------------------------------
mkdir big
head -c $((size_mib * 1024 * 1024)) /dev/urandom > big/data
cp big/data reference

read -r t_cli_enc m_cli_enc < <(measure t1 "$cli" encrypt --password-file pw big/data)
test ! -e big/data
read -r t_cli_dec m_cli_dec < <(measure t2 "$cli" decrypt --password-file pw big/data.zlenc)
cmp big/data reference
test ! -e big/data.zlenc

read -r t_ssl_enc m_ssl_enc < <(measure t3 bash -c '
    openssl enc "$@" -in big/data -out big/data.enc &&
    openssl enc -d "$@" -in big/data.enc | cmp - big/data &&
    shred -n1 -z -u big/data' openssl-pipeline "${openssl_args[@]}")
read -r t_ssl_dec m_ssl_dec < <(measure t4 bash -c '
    openssl enc -d "$@" -in big/data.enc -out big/data && rm big/data.enc' \
    openssl-pipeline "${openssl_args[@]}")
cmp big/data reference
rm -rf big reference

# Peak memory with a file a sixteenth the size, to show that it stays flat.
small_mib=$((size_mib / 16 > 0 ? size_mib / 16 : 1))
mkdir flat
head -c $((small_mib * 1024 * 1024)) /dev/urandom > flat/data
read -r _ m_flat_enc < <(measure t5 "$cli" encrypt --password-file pw flat/data)
read -r _ m_flat_dec < <(measure t6 "$cli" decrypt --password-file pw flat/data.zlenc)
rm -rf flat

# --- many small files -------------------------------------------------------
python3 - "$small_files" <<'PY'
import os, random, sys
random.seed(7)
count = int(sys.argv[1])
for i in range(count):
    folder = os.path.join("tree", "d%03d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%05d.bin" % i), "wb") as out:
        out.write(os.urandom(random.randint(1024, 16384)))
PY
tree_bytes=$(du -sb tree | cut -f1)
tree_mib=$(awk -v b="$tree_bytes" 'BEGIN { printf "%.3f", b / 1048576 }')
cp -a tree reference-tree

read -r t_cli_tenc m_cli_tenc < <(measure t7 "$cli" encrypt --password-file pw tree)
read -r t_cli_tdec m_cli_tdec < <(measure t8 "$cli" decrypt --password-file pw tree)
diff -r tree reference-tree

read -r t_tar_enc m_tar_enc < <(measure t9 bash -c '
    tar -cf - tree | openssl enc "$@" -out tree.tar.enc' openssl-pipeline "${openssl_args[@]}")
rm -rf tree
read -r t_tar_dec m_tar_dec < <(measure t10 bash -c '
    openssl enc -d "$@" -in tree.tar.enc | tar -xf -' openssl-pipeline "${openssl_args[@]}")
diff -r tree reference-tree

echo "== one file of ${size_mib} MiB; ratio = lockmere-cli time / pipeline time"
report "openssl enc + enc -d | cmp + shred -n1 -z -u" "$t_ssl_enc" "$m_ssl_enc" "$t_ssl_enc" "$size_mib"
report "lockmere-cli encrypt (write, verify, wipe)" "$t_cli_enc" "$m_cli_enc" "$t_ssl_enc" "$size_mib"
report "openssl enc -d (+ rm)" "$t_ssl_dec" "$m_ssl_dec" "$t_ssl_dec" "$size_mib"
report "lockmere-cli decrypt" "$t_cli_dec" "$m_cli_dec" "$t_ssl_dec" "$size_mib"
echo "peak memory of lockmere-cli with ${small_mib} MiB: encrypt $((m_flat_enc / 1024)) MiB," \
    "decrypt $((m_flat_dec / 1024)) MiB (${size_mib} MiB: $((m_cli_enc / 1024)) / $((m_cli_dec / 1024)) MiB)"
echo "== ${small_files} files of 1-16 KiB, ${tree_mib} MiB in all"
report "tar | openssl enc" "$t_tar_enc" "$m_tar_enc" "$t_tar_enc" "$tree_mib"
report "lockmere-cli encrypt (one command)" "$t_cli_tenc" "$m_cli_tenc" "$t_tar_enc" "$tree_mib"
report "openssl enc -d | tar -x" "$t_tar_dec" "$m_tar_dec" "$t_tar_dec" "$tree_mib"
report "lockmere-cli decrypt (one command)" "$t_cli_tdec" "$m_cli_tdec" "$t_tar_dec" "$tree_mib"
awk -v e="$t_cli_tenc" -v d="$t_cli_tdec" -v n="$small_files" \
    'BEGIN { printf "per file: encrypt %.2f ms, decrypt %.2f ms\n", e * 1000 / n, d * 1000 / n }'
