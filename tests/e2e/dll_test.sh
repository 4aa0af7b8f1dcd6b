#!/usr/bin/env bash
# What the host and the loader see of the DLL: its machine, its export
# directory, its imports and its own version resource.
source "$(dirname "$0")/wine_env.sh"
dump=$(i686-w64-mingw32-objdump -p "$plugin")

grep -q 'file format pei-i386' <<<"$dump" || fail "not a 32-bit PE image"
grep -q '^Name.*tolmark\.nbx' <<<"$dump" || fail "export directory does not name tolmark.nbx"
exports=$(awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[ \t]*\[/{print $NF; next} on{on=0}' <<<"$dump" | sort | tr '\n' ' ')
[ "$exports" = "Nubo_FreeStringW Nubo_GetInfoW " ] || fail "exports are '$exports'"

imports=$(awk '/DLL Name:/{print tolower($3)}' <<<"$dump" | sort -u | tr '\n' ' ')
echo "imports: $imports"
for dll in $imports; do
  case "$dll" in
    kernel32.dll|msvcrt.dll|user32.dll|advapi32.dll|version.dll|crypt32.dll) ;;
    *) fail "imports $dll, which is no Windows system DLL" ;;
  esac
done

# The version resource, as the platform's own services read it.
wide=$(strings -el "$plugin")
grep -qx 'tolmark.nbx' <<<"$wide" || fail "no OriginalFilename in the version resource"
grep -qx 'ProductName' <<<"$wide" || fail "no ProductName in the version resource"
echo "dll: exports and imports as required"
