#!/usr/bin/env bash
# The cost of tolmark --verify against a plain sha256sum of the same files,
# page cache warm, best of three runs each:
#   bash bench/verify.sh [BUILD]
# Over every signed file of the corpus and the fixtures, and over a large
# signed image (512 MiB, SHA-256; then the same with a nested SHA-1
# signature, two digests in one pass). Also the peak memory, flat in the
# file's size, and the bytes the tool reads against the file's size.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
size_mib=${TOLMARK_VERIFY_BENCH_MIB:-512}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --build "$build" --target tolmark verify_fixtures > /dev/null
tool=$build/tolmark

now() { date +%s.%N; }
best() {  # best SECONDS of three runs of a command
  local best=999999 start end t
  for _ in 1 2 3; do
    start=$(now); "$@" > /dev/null 2>&1 || true; end=$(now)
    t=$(echo "$end - $start" | bc -l)
    best=$(echo "if ($t < $best) $t else $best" | bc -l)
  done
  echo "$best"
}
mib() { echo "scale=1; $(cat "$@" | wc -c) / 1048576" | bc -l; }

# The signed files: the corpus's with a certificate table, every fixture.
{
  dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine|mono|-cil$' | xargs -r dpkg -L 2>/dev/null
  [ -d "$build/debian/root" ] && find "$build/debian/root" -type f
} | while IFS= read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] && head -c 2 "$f" 2>/dev/null | grep -q '^MZ' && printf '%s\n' "$f"
done | sort -u > "$work/corpus"
"$tool" --verify --json --files-from "$work/corpus" > "$work/corpus.json" 2> /dev/null || true
python3 -c '
import json, sys
for e in json.load(sys.stdin):
    if e["status"] not in ("unsigned", "not-an-image", "unreadable"):
        print(e["path"])' < "$work/corpus.json" > "$work/signed"
ls "$build"/fixtures/verify/*.exe "$build"/fixtures/signed/*.exe >> "$work/signed"
mapfile -t signed < "$work/signed"

# A large signed image: a generated one with an overlay of random bytes.
quiet() { "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }; }
quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
  -subj "/CN=tolmark bench signer" -days 3650 -addext extendedKeyUsage=codeSigning
cp "$build/fixtures/generated/ver-all-ten-scrambled" "$work/large-unsigned.exe"
head -c $((size_mib << 20)) /dev/urandom >> "$work/large-unsigned.exe"
sign() { quiet osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" "$@"; }
sign -h sha256 -in "$work/large-unsigned.exe" -out "$work/large.exe"
sign -h sha1 -in "$work/large-unsigned.exe" -out "$work/large-sha1.exe"
sign -nest -h sha256 -in "$work/large-sha1.exe" -out "$work/large-nested.exe"
rm "$work/large-unsigned.exe" "$work/large-sha1.exe"
"$tool" --verify "$work/large.exe" "$work/large-nested.exe" > "$work/check" || true
[ "$(grep -c '^Status:           chain unchecked' "$work/check")" -eq 2 ] ||
  { echo "bench/verify.sh: the large images do not verify:" >&2; cat "$work/check" >&2; exit 1; }

cat "${signed[@]}" "$work"/large*.exe > /dev/null  # warm the page cache for both alike
# openssl dgst, libcrypto's SHA-256 alone, shows what the verification adds
# to the hashing it shares with it.
printf '%-44s %7s %9s %10s %7s %12s\n' "files" MiB "verify s" "sha256sum" ratio "openssl dgst"
row() {  # row LABEL FILES...; the tool's options in $jobs
  local label=$1
  shift
  local v s d
  v=$(best "$tool" --verify $jobs "$@")
  s=$(best sha256sum "$@")
  d=$(best openssl dgst -sha256 "$@")
  printf '%-44s %7s %9.3f %10.3f %6.2fx %12.3f\n' "$label" "$(mib "$@")" "$v" "$s" \
    "$(echo "$v / $s" | bc -l)" "$d"
}
jobs="-j 1"
row "${#signed[@]} signed files, one job" "${signed[@]}"
jobs=""
row "${#signed[@]} signed files, one job a processor" "${signed[@]}"
jobs="-j 1"
row "one ${size_mib} MiB image, SHA-256" "$work/large.exe"
row "one ${size_mib} MiB image, SHA-1 + nested SHA-256" "$work/large-nested.exe"
# The same with libcrypto told not to use the processor's SHA extensions
# (bit 29 of CPUID leaf 7's EBX), as on a processor without them.
export OPENSSL_ia32cap=":~0x20000000"
row "one ${size_mib} MiB image, SHA-256, no SHA extensions" "$work/large.exe"
unset OPENSSL_ia32cap
echo "(target: verify at most 1.2x sha256sum; sha256sum and openssl dgst run one job)"
grep -qw sha_ni /proc/cpuinfo && echo "processor: SHA extensions (sha_ni)" ||
  echo "processor: no SHA extensions"


# -j: the two large images at once, against one after the other; CPU
# seconds above the wall-clock ones mean more than one core at work.
for j in 1 2; do
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$tool" --verify -j $j "$work/large.exe" \
    "$work/large-nested.exe" > "$work/j$j" || true
  read -r wall user sys < <(tail -1 "$work/time")  # after any line on the exit status
  echo "-j $j over both large images: ${wall} s wall, $(echo "$user + $sys" | bc -l) s CPU"
done
cmp -s "$work/j1" "$work/j2" || { echo "bench/verify.sh: -j 2 differs from -j 1" >&2; exit 1; }

echo
small=$build/fixtures/verify/v-sha256.exe
peak() { /usr/bin/time -f %M "$tool" --verify "$1" 2>&1 > /dev/null | tail -1; }
echo "peak resident memory: $(peak "$small") KiB for a $(stat -c %s "$small")-byte image," \
  "$(peak "$work/large.exe") KiB for the ${size_mib} MiB one"
if command -v strace > /dev/null; then
  strace -f -e trace=pread64 -o "$work/trace" "$tool" --verify "$work/large-nested.exe" > /dev/null || true
  read_bytes=$(sed -n 's/.*= \([0-9][0-9]*\)$/\1/p' "$work/trace" | paste -sd+ | bc)
  echo "bytes read for the nested image: $read_bytes of $(stat -c %s "$work/large-nested.exe")" \
    "($(grep -c pread64 "$work/trace") reads)"
fi
