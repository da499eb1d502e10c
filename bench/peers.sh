#!/usr/bin/env bash
# Runs each row of the performance table against its peer in one run and
# prints medians, the ratio lockmere / peer and the peak memory of each side:
#
#   1,000 files of 1-16 KiB  encrypt of their folder   tar | openssl enc + sync
#                            decrypt of the same       openssl enc -d | tar -x + sync
#   256 MiB of text          encryptcompressed         gpg -c (default compression)
#   1 GiB                    encrypt (write, verify,   openssl enc + sync + openssl enc -d
#                            wipe)                     | cmp + shred -n0 -z -u
#   1 GiB                    decrypt                   openssl enc -d + sync
#
# Builds nothing: give it the folder of a Release build.
#   bash bench/peers.sh [BUILD_DIR] [RUNS] [BIG_RUNS]
# (defaults build/release, 3 paired runs, 2 for the 256 MiB and 1 GiB rows;
# about 8 minutes on 2 cores). PEERS_ROWS picks rows by name, separated by
# commas: small-encrypt, small-decrypt, text, big-encrypt, big-decrypt
# (default: all). The inputs are made in a temporary folder
# ($BENCH_DIR, default /tmp; about 3.5 GiB free needed); each side gets its
# own copy of its input before its timed run, the copy itself untimed. Each
# pair runs the two sides back to back, alternating which goes first, so that
# a machine shared with other work slows both alike.
set -euo pipefail
# The shell's clock reads with the locale's decimal point.
export LC_NUMERIC=C
build="${1:-build/release}"
runs="${2:-3}"
big_runs="${3:-2}"
cli="$(realpath "$build/cli/lockmere-cli")"
here="$(cd "$(dirname "$0")" && pwd)"
for tool in gpg openssl tar shred /usr/bin/time python3; do
    command -v "$tool" > /dev/null || {
        echo "missing $tool: run scripts/install-deps.sh" >&2
        bash "$here/../scripts/install-deps.sh"
        break
    }
done
rows=",${PEERS_ROWS:-small-encrypt,small-decrypt,text,big-encrypt,big-decrypt},"
want() { [[ "$rows" == *",$1,"* ]]; }
work=$(mktemp -d "${BENCH_DIR:-/tmp}/peers.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
umask 077
printf 'benchmark password\n' > pw
export LOCKMERE_USER_CONFIG="$work/user.conf"
export GNUPGHOME="$work/gnupg"
mkdir -m 700 "$GNUPGHOME"
ssl=(-aes-256-cbc -pbkdf2 -iter 2048 -pass file:pw)

# --- inputs -----------------------------------------------------------------
python3 - <<'PY'
import os, random
random.seed(7)
for i in range(1000):
    folder = os.path.join("in-small", "d%02d" % (i // 100))
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "f%04d.bin" % i), "wb") as out:
        out.write(os.urandom(random.randint(1024, 16384)))
# Text that compresses like prose (about 3:1), not like a repeated block.
words = [''.join(random.choice('etaoinshrdlucmfwypvbgkjqxz')
                 for _ in range(random.randint(2, 9))) for _ in range(5000)]
# 4 MiB of lines, written 64 times: zlib and gpg see 32 KiB back only.
lines = []
size = 0
while size < 4 * 1024 * 1024:
    line = ' '.join(random.choice(words) for _ in range(12)) + '\n'
    lines.append(line)
    size += len(line)
block = ''.join(lines)[:4 * 1024 * 1024]
with open("in-text", "w") as out:
    for _ in range(64):
        out.write(block)
PY
if want big-encrypt || want big-decrypt; then
    head -c $((1024 * 1024 * 1024)) /dev/urandom > in-big
fi

# time and peak KiB of one command, which runs in folder "run". The time is
# taken by the shell to the microsecond: /usr/bin/time gives hundredths of a
# second, too coarse for the small-file rows, where the peer takes 0.03 s.
timed() { # log command...
    local log=$1 start end
    shift
    sync
    start=$EPOCHREALTIME
    /usr/bin/time -f "%M" -o "$log" "$@" > "$log.out" 2>&1 || {
        cat "$log.out" >&2
        echo "failed: $*" >&2
        exit 1
    }
    end=$EPOCHREALTIME
    awk -v s="$start" -v e="$end" -v m="$(tail -1 "$log")" 'BEGIN { printf "%.4f %s\n", e - s, m }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# pair NAME N PREPARE_OURS OURS PREPARE_PEER PEER: N paired runs
pair() {
    local name=$1 n=$2 prep_ours=$3 ours=$4 prep_peer=$5 peer=$6 i
    : > "t-ours"; : > "t-peer"; : > "m-ours"; : > "m-peer"
    for ((i = 0; i < n; i++)); do
        local order=(ours peer)
        ((i % 2)) && order=(peer ours)
        for side in "${order[@]}"; do
            rm -rf run && mkdir run
            if [ "$side" = ours ]; then
                (cd run && eval "$prep_ours")
                read -r t m < <(cd run && timed ../log bash -c "$ours")
            else
                (cd run && eval "$prep_peer")
                read -r t m < <(cd run && timed ../log bash -c "$peer")
            fi
            echo "$t" >> "t-$side"
            echo "$m" >> "m-$side"
        done
    done
    local to tp mo mp
    to=$(median < t-ours)
    tp=$(median < t-peer)
    mo=$(sort -n m-ours | tail -1)
    mp=$(sort -n m-peer | tail -1)
    printf '| %-34s | %7.3f s | %7.3f s | %6.2fx | %6.1f MiB | %6.1f MiB | %d |\n' \
        "$name" "$to" "$tp" "$(awk -v a="$to" -v b="$tp" 'BEGIN { print (b > 0 ? a / b : 0) }')" \
        "$(awk -v m="$mo" 'BEGIN { print m / 1024 }')" "$(awk -v m="$mp" 'BEGIN { print m / 1024 }')" "$n"
    rm -rf run
}

export cli
c="\"\$cli\" --password-file ../pw --yes"

# The encrypted inputs of the decrypt rows, made once by each side.
if want small-decrypt; then
    rm -rf enc-small && mkdir enc-small && cp -a in-small enc-small/tree
    "$cli" --password-file pw --yes encrypt enc-small/tree > /dev/null 2>&1
    tar -cf - -C . in-small | openssl enc "${ssl[@]}" -out small.tar.enc
fi
if want big-decrypt; then
    cp in-big big.data
    "$cli" --password-file pw --yes encrypt big.data > /dev/null 2>&1
    openssl enc "${ssl[@]}" -in in-big -out big.enc
fi

echo "| work | lockmere | peer | ratio | lockmere peak | peer peak | runs |"
echo "|---|---|---|---|---|---|---|"
want small-encrypt && pair "1,000 small files: encrypt" "$runs" \
    "cp -a ../in-small tree" "$c encrypt tree" \
    "cp -a ../in-small tree" "tar -cf - tree | openssl enc ${ssl[*]/#file:pw/file:../pw} -out tree.tar.enc && sync"
want small-decrypt && pair "1,000 small files: decrypt" "$runs" \
    "cp -a ../enc-small/tree tree" "$c decrypt tree" \
    "cp ../small.tar.enc ." "openssl enc -d ${ssl[*]/#file:pw/file:../pw} -in small.tar.enc | tar -xf - && sync"
want text && pair "256 MiB text: encryptcompressed" "$big_runs" \
    "cp ../in-text text" "$c encryptcompressed text" \
    "cp ../in-text text" "gpg --batch --quiet --pinentry-mode loopback --passphrase-file ../pw -c -o text.gpg text"
want big-encrypt && pair "1 GiB: encrypt (write, verify, wipe)" "$big_runs" \
    "cp ../in-big data" "$c encrypt data" \
    "cp ../in-big data" "openssl enc ${ssl[*]/#file:pw/file:../pw} -in data -out data.enc && sync && openssl enc -d ${ssl[*]/#file:pw/file:../pw} -in data.enc | cmp - data && shred -n0 -z -u data"
want big-decrypt && pair "1 GiB: decrypt" "$big_runs" \
    "cp ../big.data.zlenc data.zlenc" "$c decrypt data.zlenc" \
    "cp ../big.enc data.enc" "openssl enc -d ${ssl[*]/#file:pw/file:../pw} -in data.enc -out data && sync"
echo "(medians of paired runs; peaks are the largest of the runs; machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg))"
