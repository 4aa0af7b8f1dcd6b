#!/usr/bin/env bash
# The fixtures signed by two versions of osslsigncode, the installed one and
# Debian 12's (2.5), each set by the other version than its twin (the signed
# images of FIXTURES by 2.5, its verification fixtures by the installed one;
# OTHER_FIXTURES the other way round): the tool must give the same report and
# the same verdict for each file of the two sets.
#   signers_test.sh TOOL FIXTURES OTHER_FIXTURES DEBIAN_12_OSSLSIGNCODE
set -euo pipefail
tool=$1 ours=$2 theirs=$3 other_signer=$4
fail() { echo "FAIL: $*" >&2; exit 1; }

# The certificate entry's stated length minus the DER message's: its padding.
padding() { python3 "$(dirname "$0")/entry_padding.py" "$1"; }
echo "installed: $(osslsigncode --version 2>&1 | sed -n 1p); Debian 12's: $("$other_signer" --version 2>&1 | sed -n 1p)"
echo "padding counted in the entry: Debian 12's $(padding "$ours/signed/sig-plain-32.exe")," \
  "installed $(padding "$theirs/signed/sig-plain-32.exe")"

# Times of the run (the signer's clock, time stamps) differ between the two
# sets, as may the hours of the two builds; every ISO 8601 time is set aside.
# Where the file's own digest differs from the signed one, the bytes it was
# taken over may include the signature itself (a table over a section, data
# appended after it), whose signing time differs between the sets: that
# digest is set aside too, the verdict and its reason still compared. So is
# the count of bytes after a message, which the two versions pad otherwise.
normalised() {
  sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z/TIME/g' \
    -e 's/holds [0-9]+ bytes after its message/holds N bytes after its message/' |
    awk '/Integrity: .* digest differs/ { differs = 1 }
         differs && $1 == "file" && $2 ~ /^[0-9a-f]+$/ { $2 = "DIGEST"; differs = 0 } { print }'
}

checked=0
for set in signed verify; do
  for a in "$ours/$set"/*.exe; do
    name=${a##*/} b="$theirs/$set/${a##*/}"
    [ -f "$b" ] || fail "$set/$name: not made by the other osslsigncode"
    ra=$("$tool" --escape "$a" | cut -f2-) || true
    rb=$("$tool" --escape "$b" | cut -f2-) || true
    [ "$ra" = "$rb" ] || fail "$set/$name: the reports differ:"$'\n'"$ra"$'\n'"$rb"
    roots=()
    [ "$set" = verify ] && roots=(--ca-file "$ours/verify/roots/root.pem")
    sa=0 sb=0
    va=$("$tool" --verify "${roots[@]}" "$a" | normalised) || sa=$?
    [ "$set" = verify ] && roots=(--ca-file "$theirs/verify/roots/root.pem")
    vb=$("$tool" --verify "${roots[@]}" "$b" | normalised) || sb=$?
    [ "$sa" = "$sb" ] || fail "$set/$name: --verify exits $sa for one, $sb for the other"
    [ "$va" = "$vb" ] || fail "$set/$name: the verdicts differ:"$'\n'"$(diff <(echo "$va") <(echo "$vb"))"
    checked=$((checked + 1))
  done
done
echo "signers: $checked files, the same reports and verdicts from both osslsigncode versions"
