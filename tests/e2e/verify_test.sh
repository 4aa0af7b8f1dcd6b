#!/usr/bin/env bash
# tolmark --verify as a user runs it: every status reached by some fixture,
# the exit statuses, the readable and JSON layouts, usage errors, and
# Debian's signed boot loaders (shim's two table entries, grub's images
# against Debian's CA, which shim embeds).
#   verify_test.sh TOOL FIXTURES DEBIAN
set -uo pipefail
tool=$1 fixtures=$2 debian=$3
here=$(cd "$(dirname "$0")" && pwd)
v=$fixtures/verify
root=$v/roots/root.pem
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
expect_exit() {  # expect_exit STATUS ARGS...
  local want=$1
  shift
  "$tool" "$@" > "$work/out" 2> "$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "exit $got, not $want, for $*: $(cat "$work/err")"
}
# statuses JSON...: the file statuses of tolmark --verify --json documents, one a line
statuses() { python3 -c '
import json, sys
for name in sys.argv[1:]:
    for entry in json.load(open(name)):
        print(entry["status"])' "$@"; }

# Exit statuses: 0 all verified, 4 intact without roots, 3 some failed or
# unsigned, 1 unreadable, 2 usage.
expect_exit 0 --verify --ca-file "$root" "$v/v-sha256.exe" "$v/v-rfc3161.exe" "$v/v-nested-stamped.exe"
expect_exit 4 --verify "$v/v-sha256.exe" "$v/v-legacy-stamp.exe"
expect_exit 3 --verify --ca-file "$root" "$v/v-sha256.exe" "$v/v-changed.exe"
expect_exit 3 --verify "$v/v-sha256.exe" "$v/v-unsigned.exe"
expect_exit 3 --verify --ca-file "$v/roots/other.pem" "$v/v-sha256.exe"
expect_exit 1 --verify "$v/v-sha256.exe" "$work/missing.exe"
grep -q "missing.exe: No such file or directory" "$work/err" || fail "stderr: $(cat "$work/err")"
grep -q "^Status:           chain unchecked" "$work/out" || fail "the run did not go on"
expect_exit 2 --verify --raw "$v/v-sha256.exe"
expect_exit 2 --verify --escape "$v/v-sha256.exe"
expect_exit 2 --ca-file "$root" "$v/v-sha256.exe"
expect_exit 2 --verify --ca-file "$work/none.pem" "$v/v-sha256.exe"
expect_exit 2 --verify --ca-path "$work/none" "$v/v-sha256.exe"
grep -q "none" "$work/err" || fail "the missing directory is not named"

# Roots from a hashed directory serve as a file's do.
mkdir "$work/roots" && cp "$root" "$work/roots/$(openssl x509 -noout -hash -in "$root").0"
expect_exit 0 --verify --ca-path "$work/roots" "$v/v-sha256.exe"

# Every status is reached by some fixture.
"$tool" --verify --json --ca-file "$root" "$v"/*.exe "$fixtures"/signed/*.exe \
  "$fixtures/generated/e-lfanew-past-end" "$work/missing.exe" > "$work/all.json" 2> /dev/null
"$tool" --verify --json "$v/v-sha256.exe" > "$work/plain.json"
statuses "$work/all.json" "$work/plain.json" | sort -u > "$work/reached"
for s in valid chain-unchecked untrusted-chain bad-timestamp malformed signer-missing \
  bad-signature digest-mismatch unsigned not-an-image unreadable; do
  grep -qx "$s" "$work/reached" || fail "no fixture reaches $s (reached: $(tr '\n' ' ' < "$work/reached"))"
done

# The readable layout of a nested, time-stamped file.
"$tool" --verify --ca-file "$root" "$v/v-nested-stamped.exe" > "$work/nested" || fail "exit $?"
for line in '^Status:           valid$' '^Signature 1:      valid (certificate table entry 1)$' \
  '^  Integrity:      SHA-1 digest matches: ' '^  Signing time:   20..-..-..T..:..:..\(\.[0-9]*\)\?Z, RFC 3161 time stamp, verified$' \
  '^  Chain:          trusted, checked at .* (the time stamp.s time)$' \
  '^  Signature 1.1:  valid (certificate table entry 1, nested)$' '^    Integrity:    SHA-256 digest matches: '; do
  grep -q "$line" "$work/nested" || fail "no line $line in: $(cat "$work/nested")"
done
# Several files are headed; a changed one says how.
"$tool" --verify "$v/v-sha256.exe" "$v/v-appended.exe" > "$work/two"
grep -q "^======== $v/v-appended.exe\$" "$work/two" || fail "no heading"
grep -q "^Note:             512 bytes follow the certificate table, which must stand last" \
  "$work/two" || fail "appended bytes not named: $(cat "$work/two")"

# The primary signature decides; --all asks for every one; --strict refuses
# bytes inside an entry after its message.
expect_exit 0 --verify --ca-file "$root" "$v/v-nested-untrusted.exe"
grep -q "^Status:           valid: signature 1.1 does not verify; the status follows signature 1 (--all requires every one)\$" \
  "$work/out" || fail "the failing nested signature is not named: $(cat "$work/out")"
expect_exit 3 --verify --all --ca-file "$root" "$v/v-nested-untrusted.exe"
grep -q "^Status:           untrusted chain: signature 1.1: the chain ends at CN=Unrelated Root" \
  "$work/out" || fail "--all: $(cat "$work/out")"
expect_exit 0 --verify --ca-file "$root" "$v/v-entry-padded.exe"
# 256 bytes were added after the message, beside the padding to 8 bytes that
# the signing tool counted in the entry (its message's length differs between
# osslsigncode versions): the note gives the entry's length less the message's.
after=$(python3 "$here/entry_padding.py" "$v/v-entry-padded.exe")
[ "$after" -gt 256 ] || fail "padding: the fixture holds $after bytes after its message"
grep -q "^Note:             entry 1 holds $after bytes after its message" "$work/out" ||
  fail "padding: not $after bytes: $(cat "$work/out")"
expect_exit 3 --verify --strict --ca-file "$root" "$v/v-entry-padded.exe"
expect_exit 2 --strict "$v/v-sha256.exe"
expect_exit 2 --all "$v/v-sha256.exe"
"$tool" --verify --json --strict "$v/v-entry-padded.exe" > "$work/strict.json"
python3 - "$work/strict.json" <<'PY' || fail "strict JSON: $(cat "$work/strict.json")"
import json, sys
entry = json.load(open(sys.argv[1]))[0]
assert entry["status"] == "malformed" and entry["code"] == "entry-padding", entry
assert entry["signatures"][0]["status"] == "chain-unchecked"
PY

# One rule finds the table for the report and for --verify: directory 4,
# when NumberOfRvaAndSizes lists it (5 or more). A count of 4 lists none:
# the file is unsigned for both, never intact, whatever entry 4's bytes
# hold; with 5 the table is found again (the changed count is in the
# signed headers, so the digest no longer matches).
count_copy() {  # count_copy N OUT: v-sha256.exe with NumberOfRvaAndSizes N
  python3 - "$v/v-sha256.exe" "$2" "$1" <<'PY'
import struct, sys
image = bytearray(open(sys.argv[1], "rb").read())
e_lfanew = struct.unpack_from("<I", image, 60)[0]
struct.pack_into("<I", image, e_lfanew + 24 + 92, int(sys.argv[3]))
open(sys.argv[2], "wb").write(image)
PY
}
count_copy 4 "$work/four-directories.exe"
count_copy 5 "$work/five-directories.exe"
"$tool" "$work/four-directories.exe" > "$work/report"
! grep -q "Example Verified Signer" "$work/report" ||
  fail "the report finds a signer with four directories: $(cat "$work/report")"
expect_exit 3 --verify --ca-file "$root" "$work/four-directories.exe"
grep -q "^Status:           unsigned: the image has no certificate table: the certificate table's directory entry is not listed (NumberOfRvaAndSizes 4) at 0x" \
  "$work/out" || fail "four directories: $(cat "$work/out")"
"$tool" "$work/five-directories.exe" > "$work/report"
grep -q "Example Verified Signer" "$work/report" ||
  fail "the report finds no signer with five directories: $(cat "$work/report")"
expect_exit 3 --verify "$work/five-directories.exe"
grep -q "^Status:           digest mismatch" "$work/out" || fail "five directories: $(cat "$work/out")"

# A write error is exit 2, as for reports.
if [ -w /dev/full ]; then
  "$tool" --verify "$v/v-sha256.exe" > /dev/full 2> "$work/err"
  got=$?
  [ "$got" -eq 2 ] || fail "exit $got, not 2, on a write error"
fi

# -j: the output of one job, byte for byte, in input order. Chains without
# a time stamp are checked at the current time, which the two runs need not
# share: that time is normalised, in the readable layout and in JSON.
now_free() {  # now_free FILE: FILE with the times of "now" replaced
  python3 - "$1" <<'PY'
import json, re, sys
text = open(sys.argv[1]).read()
if text.startswith("["):
    def walk(node):
        if isinstance(node, dict):
            if node.get("at_timestamp") is False and node.get("checked_at"):
                node["checked_at"] = "NOW"
            for value in node.values():
                walk(value)
        elif isinstance(node, list):
            for value in node:
                walk(value)
    data = json.loads(text)
    walk(data)
    text = json.dumps(data, indent=2, ensure_ascii=False) + "\n"
else:
    text = re.sub(r"checked at [0-9T:.-]+Z \(now\)", "checked at NOW (now)", text)
open(sys.argv[1], "w").write(text)
PY
}
for _ in 1 2 3 4; do ls "$v"/*.exe "$fixtures"/signed/*.exe; done > "$work/many"
echo "$work/missing.exe" >> "$work/many"
for layout in "" --json; do
  "$tool" --verify $layout --ca-file "$root" -j 1 --files-from "$work/many" > "$work/j1" 2> "$work/j1.err"
  one=$?
  "$tool" --verify $layout --ca-file "$root" -j 16 --files-from "$work/many" > "$work/j16" 2> "$work/j16.err"
  sixteen=$?
  now_free "$work/j1"
  now_free "$work/j16"
  [ "$one" -eq "$sixteen" ] || fail "-j 16 exits $sixteen, -j 1 $one"
  cmp -s "$work/j1" "$work/j16" || fail "-j 16 differs from -j 1 ($layout): $(diff "$work/j1" "$work/j16" > "$work/diff"; head "$work/diff")"
  cmp -s "$work/j1.err" "$work/j16.err" || fail "-j 16's messages differ from -j 1's"
done

# Debian's signed boot loaders.
shim=$debian/root/usr/lib/shim/shimx64.efi.signed
if [ -f "$shim" ]; then
  "$tool" --verify --json "$shim" > "$work/shim.json"
  python3 - "$work/shim.json" <<'PY' || fail "shim: $(cat "$work/shim.json")"
import json, sys
entry = json.load(open(sys.argv[1]))[0]
signatures = entry["signatures"]
assert entry["status"] == "chain-unchecked", entry["status"]
assert [s["index"] for s in signatures] == ["1", "2"]
assert [s["entry"] for s in signatures] == [1, 2]
for s in signatures:
    assert s["digest"]["matches"] and s["signature"]["verified"]
    assert s["chain"]["state"] == "unchecked" and s["chain"]["ends"]
    assert [t["kind"] for t in s["timestamps"]] == ["rfc3161"]
    assert s["timestamps"][0]["verified"] and s["timestamps"][0]["time"].endswith("Z")
PY
  python3 "$here/vendor_cert.py" "$shim" "$work/debian-ca.der" || fail "no vendor certificate in shim"
  openssl x509 -inform DER -in "$work/debian-ca.der" -out "$work/debian-ca.pem"
  grubs=("$debian"/root/usr/lib/grub/x86_64-efi-signed/*.signed)
  expect_exit 0 --verify --ca-file "$work/debian-ca.pem" "${grubs[@]}"
  [ "$(grep -c '^Status:           valid$' "$work/out")" -eq ${#grubs[@]} ] || fail "grub: $(cat "$work/out")"
  echo "debian: shim's two signatures, ${#grubs[@]} grub images valid against Debian's CA"
else
  echo "debian: not unpacked, skipped"
fi
echo "verify: $(wc -l < "$work/reached") statuses reached"
