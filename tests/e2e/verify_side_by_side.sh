#!/usr/bin/env bash
# tolmark --verify beside osslsigncode verify over every signed file of the
# corpus (Debian's wine, mono, shim-signed and grub-efi-amd64-signed
# packages) and of the fixtures, both given the same roots: the fixtures'
# root and Debian's Secure Boot CA, which shim embeds. Prints a table and
# where the two differ and why; fails on a difference it cannot explain.
#   verify_side_by_side.sh [TOOL [FIXTURES [DEBIAN]]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-build/tolmark} fixtures=${2:-build/fixtures} debian=${3:-build/debian}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cp "$fixtures/verify/roots/root.pem" "$work/roots.pem"
shim=$debian/root/usr/lib/shim/shimx64.efi.signed
if [ -f "$shim" ]; then
  python3 "$here/vendor_cert.py" "$shim" "$work/debian-ca.der"
  openssl x509 -inform DER -in "$work/debian-ca.der" >> "$work/roots.pem"
fi

# The corpus's signed files: those with a certificate table.
{
  dpkg-query -W -f '${binary:Package}\n' | grep -E '^(lib)?wine|mono|-cil$' | xargs -r dpkg -L 2>/dev/null
  [ -d "$debian/root" ] && find "$debian/root" -type f
} | while IFS= read -r f; do
  [ -f "$f" ] && [ ! -L "$f" ] && [ "$(head -c 2 "$f" 2>/dev/null | tr -d '\0')" = MZ ] && printf '%s\n' "$f"
done | sort -u > "$work/corpus"
"$tool" --verify --json --files-from "$work/corpus" > "$work/corpus.json" 2> /dev/null || true
python3 -c '
import json, sys
for e in json.load(open(sys.argv[1])):
    if e["status"] not in ("unsigned", "not-an-image", "unreadable"):
        print(e["path"])' "$work/corpus.json" > "$work/signed"
# Every fixture that was signed, whatever happened to it after.
ls "$fixtures"/verify/*.exe "$fixtures"/signed/*.exe | grep -v '/v-unsigned.exe$' >> "$work/signed"

"$tool" --verify --json --ca-file "$work/roots.pem" --files-from "$work/signed" > "$work/tolmark.json" || true
mkdir "$work/osslsigncode"
# Releases before 2.6 fetch no revocation lists and know no option against it.
usage=$(osslsigncode verify 2>&1 || true)
offline=()
grep -q -- -ignore-cdp <<<"$usage" && offline+=(-ignore-cdp)
grep -q -- -ignore-crl <<<"$usage" && offline+=(-ignore-crl)
n=0
while IFS= read -r f; do
  n=$((n + 1))
  # No fetching: revocation lists and proxies stay out of it.
  env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
    osslsigncode verify "${offline[@]}" -CAfile "$work/roots.pem" \
    -TSA-CAfile "$work/roots.pem" -in "$f" > "$work/osslsigncode/$n" 2>&1 || true
done < "$work/signed"

signer_version=$(osslsigncode --version 2>&1 | sed -n 's/^osslsigncode \([0-9.]*\).*/\1/p')
python3 - "$work/signed" "$work/tolmark.json" "$work/osslsigncode" "$fixtures" "$debian" \
  "${signer_version:-0}" <<'PY'
import json, os, sys

files = open(sys.argv[1]).read().split("\n")[:-1]
ours = {e["path"]: e for e in json.load(open(sys.argv[2]))}
fixtures, debian = sys.argv[4].rstrip("/") + "/", sys.argv[5].rstrip("/") + "/"
signer = tuple(int(x) for x in sys.argv[6].split(".") if x.isdigit())
# Before 2.6 osslsigncode stops before hashing on any signature it cannot
# check whole, or a table it does not expect, with one of these.
GIVES_UP_EARLY = ("Invalid signature", "Corrupt PE file", "Failed to extract PKCS7 data",
                  "nested asn1 error")


def every(signatures):
    for s in signatures:
        yield s
        yield from every(s["nested"])


def theirs(text):
    """osslsigncode's answer: (integrity, verified, its first complaint)."""
    digests = [l for l in text.splitlines() if l.startswith("Calculated message digest")]
    complaint = next((l.strip() for l in text.splitlines() if l.strip() in (
        "Corrupted attribute certificate table", "Unable to extract existing signature",
        "Failed to obtain PKCS#7 signer info value")), "")
    if not digests and not complaint and signer < (2, 6):
        complaint = next((w for w in GIVES_UP_EARLY if w in text), "")
    if not digests:
        return None, None, complaint or "no answer"
    intact = not any("MISMATCH" in l for l in digests)
    stamp_failed = "Timestamp Server Signature verification: failed" in text
    return intact, text.rstrip().endswith("Succeeded"), "time stamp failed" if stamp_failed else ""


# Why the two may differ, in the order tried; each (test, words).
reasons = [
    (lambda o, t, c: c == "Corrupted attribute certificate table",
     "osslsigncode reads a table of one entry only; this one has several, each a signature"),
    (lambda o, t, c: c == "Unable to extract existing signature" and o["status"] == "digest-mismatch"
     and any("follow the certificate table" in n for n in o["notes"]),
     "osslsigncode refuses bytes after the table; tolmark hashes them: changed after signing"),
    (lambda o, t, c: c in ("Unable to extract existing signature",
                           "Failed to obtain PKCS#7 signer info value")
     and o["status"] in ("malformed", "unsigned"),
     "the table or its message cannot be read as a signature: osslsigncode gives up, "
     "tolmark names the fault"),
    (lambda o, t, c: signer < (2, 6) and c in GIVES_UP_EARLY,
     "osslsigncode before 2.6 stops before hashing: no answer to compare"),
    (lambda o, t, c: o["status"] == "bad-signature" and not any(
        s["digest"] for s in every(o["signatures"])) and "Calculated message digest" in t,
     "the signer's digest algorithm is unknown: osslsigncode hashes the image anyway by the "
     "signed content's, tolmark refuses the signature before hashing"),
    (lambda o, t, c: c == "time stamp failed" and o["status"] == "bad-timestamp",
     "osslsigncode reports the time stamp failed yet passes the signature; tolmark fails a "
     "signature whose time stamp does not verify"),
]

rows, differences, unexplained = [], [], []
agree_integrity = agree_verification = answered = 0
for n, path in enumerate(files, 1):
    o = ours.get(path)
    text = open(os.path.join(sys.argv[3], str(n)), errors="replace").read()
    intact, verified, complaint = theirs(text)
    signatures = list(every(o["signatures"])) if o else []
    our_intact = all(s["digest"] and s["digest"]["matches"] for s in signatures) if signatures else None
    our_verified = o is not None and o["status"] == "valid"
    short = path.replace(fixtures, "").replace(debian + "root/usr/lib/", "debian:")
    if intact is None:
        row = (short, o["status"], complaint, "-", "-")
        same = False
    else:
        answered += 1
        i = our_intact == intact
        v = our_verified == verified
        agree_integrity += i
        agree_verification += v
        row = (short, o["status"], ("intact" if intact else "MISMATCH") + ", " +
               ("ok" if verified else "failed") + (", " + complaint if complaint else ""),
               "agree" if i else "DIFFER", "agree" if v else "DIFFER")
        same = i and v
    rows.append(row)
    if not same:
        why = next((w for test, w in reasons if test(o, text, complaint)), None)
        differences.append((short, why or "UNEXPLAINED"))
        if why is None:
            unexplained.append(short)

width = max(len(r[0]) for r in rows)
print(f"{'file':<{width}}  {'tolmark --verify':<16}  {'osslsigncode verify':<42}  integrity  verification")
for r in rows:
    print(f"{r[0]:<{width}}  {r[1]:<16}  {r[2]:<42}  {r[3]:<9}  {r[4]}")
print()
print(f"files: {len(files)}; osslsigncode answered for {answered}, failed to for {len(files) - answered}")
print(f"agreeing on integrity: {agree_integrity} of {answered}; on verification: "
      f"{agree_verification} of {answered}")
print("where they differ:")
for short, why in differences:
    print(f"  {short}: {why}")
if unexplained:
    print("unexplained differences: " + ", ".join(unexplained), file=sys.stderr)
    sys.exit(1)
PY
