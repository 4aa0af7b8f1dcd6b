#!/usr/bin/env bash
# tolmark --verify beside osslsigncode verify over every signed file of the
# corpus (Debian's wine, mono, shim-signed and grub-efi-amd64-signed
# packages) and of the fixtures, both given the same roots: the fixtures'
# root and Debian's Secure Boot CA, which shim embeds. Where a file's first
# signature carries an RFC 3161 time stamp, openssl ts -verify answers for
# the stamp as a third opinion. Prints a table and where the two differ and
# why; fails on a difference it cannot explain.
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
n=0
while IFS= read -r f; do
  n=$((n + 1))
  # No fetching: revocation lists and proxies stay out of it.
  env -u http_proxy -u HTTP_PROXY -u https_proxy -u HTTPS_PROXY \
    osslsigncode verify -ignore-cdp -ignore-crl -CAfile "$work/roots.pem" \
    -TSA-CAfile "$work/roots.pem" -in "$f" > "$work/osslsigncode/$n" 2>&1 || true
done < "$work/signed"

# openssl ts -verify over each first signature's RFC 3161 stamp: the token,
# and the signature value it stamps, cut from the file.
mkdir "$work/ts"
n=0
while IFS= read -r f; do
  n=$((n + 1))
  if python3 "$here/stamp_of.py" "$f" "$work/ts/$n.token" "$work/ts/$n.data" 2> /dev/null; then
    openssl ts -verify -token_in -in "$work/ts/$n.token" -data "$work/ts/$n.data" \
      -CAfile "$work/roots.pem" > "$work/ts/$n" 2>&1 || true
  fi
done < "$work/signed"

python3 - "$work/signed" "$work/tolmark.json" "$work/osslsigncode" "$fixtures" "$debian" "$work/ts" <<'PY'
import json, os, sys

files = open(sys.argv[1]).read().split("\n")[:-1]
ours = {e["path"]: e for e in json.load(open(sys.argv[2]))}
fixtures, debian = sys.argv[4].rstrip("/") + "/", sys.argv[5].rstrip("/") + "/"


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
    if not digests:
        return None, None, complaint or "no answer"
    intact = not any("MISMATCH" in l for l in digests)
    stamp_failed = "Timestamp Server Signature verification: failed" in text
    return intact, text.rstrip().endswith("Succeeded"), "time stamp failed" if stamp_failed else ""


def openssl_ts(n):
    """openssl ts -verify's answer for the first signature's RFC 3161 stamp, or None."""
    name = os.path.join(sys.argv[6], str(n))
    if not os.path.exists(name):
        return None
    text = open(name, errors="replace").read()
    if "Verification: OK" in text:
        return "ok"
    if "asn1 encoding routines" in text:
        return "cannot read the token"
    why = next((l.split(":")[-1].strip() for l in text.splitlines() if "Verify error" in l), "")
    return "FAILED" + (" (" + why + ")" if why else "")


def code(o):
    return o.get("code") or ""


# Why the two may differ, in the order tried; each (test, words).
reasons = [
    (lambda o, t, c, ts: "PE signature not at the end of the file" in t
     and code(o) in ("table-overlaps-headers", "table-overlaps-section", "table-before-section"),
     "osslsigncode ignores a table that is not the file's last bytes; tolmark names where it "
     "lies, inside what the loader maps"),
    (lambda o, t, c, ts: code(o) == "timestamp-usage" and ts and ts.startswith("FAILED"),
     "osslsigncode takes a time stamp from a certificate not for time stamping alone and "
     "critical; openssl ts -verify refuses it too, and tolmark checks the signer now"),
    (lambda o, t, c, ts: code(o) == "timestamp-usage" and ts is None
     and any(x["kind"] == "pkcs9" for x in o["signatures"][0]["timestamps"]),
     "osslsigncode takes a counter-signature from a certificate not for time stamping; "
     "tolmark asks for that usage, and checks the signer now"),
    (lambda o, t, c, ts: code(o) == "lifetime-signing-expired",
     "osslsigncode lets the time stamp extend a lifetime-signing certificate "
     "(1.3.6.1.4.1.311.10.3.13); with that usage the signature ends with the certificate"),
    (lambda o, t, c, ts: code(o) == "section-tail-unsigned",
     "osslsigncode checks the digest alone; the loader maps the section's last sector whole, "
     "so bytes of the table, which nothing signs, run as part of the section"),
    (lambda o, t, c, ts: o["status"] == "valid" and o["others_failing"] and not t.rstrip().endswith("Succeeded"),
     "osslsigncode fails the file when a nested signature fails; tolmark's status follows the "
     "primary signature and names the nested one (--all requires every one)"),
    (lambda o, t, c, ts: c == "Corrupted attribute certificate table",
     "osslsigncode reads a table of one entry only; this one has several, each a signature"),
    (lambda o, t, c, ts: c == "Unable to extract existing signature" and o["status"] == "digest-mismatch"
     and any("follow the certificate table" in n for n in o["notes"]),
     "osslsigncode refuses bytes after the table; tolmark hashes them: changed after signing"),
    (lambda o, t, c, ts: c in ("Unable to extract existing signature",
                           "Failed to obtain PKCS#7 signer info value")
     and o["status"] in ("malformed", "unsigned"),
     "the table or its message cannot be read as a signature: osslsigncode gives up, "
     "tolmark names the fault"),
    (lambda o, t, c, ts: c == "time stamp failed" and o["status"] == "bad-timestamp",
     "osslsigncode reports the time stamp failed yet passes the signature; tolmark fails a "
     "signature whose time stamp does not verify"),
]

rows, differences, unexplained = [], [], []
agree_integrity = agree_verification = answered = 0
for n, path in enumerate(files, 1):
    o = ours.get(path)
    text = open(os.path.join(sys.argv[3], str(n)), errors="replace").read()
    intact, verified, complaint = theirs(text)
    ts = openssl_ts(n)
    signatures = list(every(o["signatures"])) if o else []
    our_intact = all(s["digest"] and s["digest"]["matches"] for s in signatures) if signatures else None
    our_verified = o is not None and o["status"] == "valid"
    short = path.replace(fixtures, "").replace(debian + "root/usr/lib/", "debian:")
    if intact is None:
        row = (short, o["status"], complaint, "-", "-", ts or "-")
        same = False
    else:
        answered += 1
        i = our_intact == intact
        v = our_verified == verified
        agree_integrity += i
        agree_verification += v
        row = (short, o["status"], ("intact" if intact else "MISMATCH") + ", " +
               ("ok" if verified else "failed") + (", " + complaint if complaint else ""),
               "agree" if i else "DIFFER", "agree" if v else "DIFFER", ts or "-")
        same = i and v
    rows.append(row)
    if not same:
        why = next((w for test, w in reasons if test(o, text, complaint, ts)), None)
        differences.append((short, why or "UNEXPLAINED"))
        if why is None:
            unexplained.append(short)

width = max(len(r[0]) for r in rows)
print(f"{'file':<{width}}  {'tolmark --verify':<16}  {'osslsigncode verify':<42}  integrity  "
      f"verification  openssl ts -verify")
for r in rows:
    print(f"{r[0]:<{width}}  {r[1]:<16}  {r[2]:<42}  {r[3]:<9}  {r[4]:<12}  {r[5]}")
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
