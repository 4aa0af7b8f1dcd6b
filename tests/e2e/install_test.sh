#!/usr/bin/env bash
# Installs as a user would, under the default prefix (through DESTDIR) and
# under a prefix of its own, and uses what was installed in a clean
# environment (no LD_LIBRARY_PATH): the tool, its manual and completions, the
# library from C++ and C through pkg-config, and from Python through ctypes
# with the README's own example.
set -euo pipefail
build=$1 exe=$2
generated=$(dirname "$exe")
verify_dir=$(dirname "$generated")/verify
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
clean() { env -i PATH=/usr/bin:/bin HOME="$scratch" "$@"; }

awk '/^<!-- python example -->/ { on = 1; next } on && /^```python/ { code = 1; next }
     code && /^```/ { exit } code { print }' "$source_dir/README.md" > "$scratch/example.py"
[ -s "$scratch/example.py" ] || fail "no Python example in the README"

cat > "$scratch/use.cpp" <<'CPP'
#include <tolmark/tolmark.hpp>
#include <cstdio>
// A report with its values, and the reasons of a file without one.
int main(int, char** argv) {
  const tolmark::file_report r = tolmark::report_file(tolmark::utf16_from_bytes(argv[1]).c_str());
  std::fputs(tolmark::utf8_from_utf16(r.text).c_str(), stdout);
  if (!r.machine || *r.machine != 0x014C) return 2;
  const tolmark::file_report none = tolmark::report_file(u"/nonexistent");
  if (none.has_report() || !none.unreadable()) return 3;
  std::printf("\nmissing: %d %s\n", none.reasons.at(0).code, none.reasons.at(0).message().c_str());
  return r.text.empty();
}
CPP
cat > "$scratch/use.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tolmark/tolmark.h>
/* use PE TEXT ARM64 SIGNED ASSEMBLY: the report's fields, then for each
 * other file its verdict or values, one line each. */
static void verdict(const char* what, const char* path) {
  tolmark_report* r = tolmark_describe(path);
  if (!r) exit(3);
  printf("%s: present=%d code=%d place=%d offset=0x%llx message=%s\n", what,
         tolmark_report_present(r), tolmark_reason_code(r, 0), tolmark_reason_place(r, 0),
         tolmark_reason_offset(r, 0), tolmark_reason_message(r, 0));
  tolmark_report_free(r);
}
static int has_section(const tolmark_report* r, const char* name) {
  for (size_t s = 0; s < tolmark_section_count(r); ++s)
    if (strcmp(tolmark_section_name(r, s), name) == 0) return 1;
  return 0;
}
int main(int argc, char** argv) {
  if (argc != 6) return 9;
  /* No tolmark_attach(): the first report loads the runtime shim. */
  tolmark_report* assembly = tolmark_describe(argv[5]);
  if (!assembly || !has_section(assembly, ".NET")) return 4;
  tolmark_report_free(assembly);

  tolmark_report* report = tolmark_report_open(argv[1]);
  if (!report) return 1;
  for (size_t s = 0; s < tolmark_section_count(report); ++s)
    for (size_t f = 0; f < tolmark_field_count(report, s); ++f)
      printf("%s/%s=%s\n", tolmark_section_name(report, s), tolmark_field_label(report, s, f),
             tolmark_field_value(report, s, f));
  if (tolmark_section_name(report, 99) || tolmark_field_label(report, 0, 99)) return 2;
  tolmark_report_free(report);

  verdict("text", argv[2]);
  verdict("arm64", argv[3]);
  verdict("missing", "/nonexistent.exe");

  /* The signed file from its bytes in memory. */
  FILE* in = fopen(argv[4], "rb");
  if (!in) return 5;
  static unsigned char bytes[1 << 20];
  const size_t size = fread(bytes, 1, sizeof bytes, in);
  fclose(in);
  tolmark_report* signed_report = tolmark_describe_bytes(bytes, size);
  memset(bytes, 0, sizeof bytes);
  long long from = 0, to = 0;
  unsigned short machine = 0;
  if (!signed_report || !tolmark_report_present(signed_report) ||
      !has_section(signed_report, "SignatureInfo") ||
      !tolmark_report_validity(signed_report, &from, &to) ||
      !tolmark_report_machine(signed_report, &machine))
    return 6;
  printf("buffer: machine=0x%04x not_before=%lld not_after=%lld\n", machine, from, to);
  tolmark_report_free(signed_report);
  tolmark_detach();
  return tolmark_report_open("/nonexistent") != NULL;
}
C

cat > "$scratch/verify.c" <<'C'
#include <stdio.h>
#include <stdlib.h>
#include <tolmark/tolmark.h>
/* verify FLAGS ROOT FILE...: each file's verification under FLAGS as one
 * JSON object a line, in the names of `tolmark --verify --json`. */
static void string(const char* value) {
  if (!value) { printf("null"); return; }
  putchar('"');
  for (; *value; ++value) {
    if (*value == '"' || *value == '\\') putchar('\\');
    putchar(*value);
  }
  putchar('"');
}
static void text(const char* name, const char* value) {
  printf("\"%s\": ", name);
  string(value);
}
int main(int argc, char** argv) {
  const char* roots[] = {argv[2], NULL};
  const unsigned flags = (unsigned)atoi(argv[1]);
  for (int i = 3; i < argc; ++i) {
    tolmark_verification* v = flags ? tolmark_verify_with(argv[i], roots, NULL, flags)
                                    : tolmark_verify(argv[i], roots, NULL);
    if (!v || tolmark_verification_error(v)) {
      fprintf(stderr, "%s\n", v ? tolmark_verification_error(v) : "no memory");
      return 1;
    }
    printf("{");
    text("status", tolmark_verification_status(v));
    printf(", ");
    text("reason", tolmark_verification_reason(v));
    printf(", ");
    text("code", tolmark_verification_code(v));
    printf(", \"others_failing\": [");
    for (size_t o = 0; o < tolmark_others_failing_count(v); ++o) {
      if (o) printf(", ");
      string(tolmark_other_failing(v, o));
    }
    printf("], \"signatures\": [");
    for (size_t s = 0; s < tolmark_signature_count(v); ++s) {
      printf(s ? ", {" : "{");
      text("index", tolmark_signature_index(v, s));
      printf(", ");
      text("status", tolmark_signature_status(v, s));
      printf(", ");
      text("reason", tolmark_signature_reason(v, s));
      printf(", ");
      text("code", tolmark_signature_code(v, s));
      printf(", ");
      text("algorithm", tolmark_signature_digest_algorithm(v, s));
      printf(", ");
      text("signed", tolmark_signature_signed_digest(v, s));
      printf(", ");
      text("file", tolmark_signature_file_digest(v, s));
      printf(", \"matches\": %s, ", tolmark_signature_digest_matches(v, s) ? "true" : "false");
      text("subject", tolmark_signature_signer_subject(v, s));
      printf(", ");
      text("chain", tolmark_signature_chain(v, s));
      printf(", ");
      text("chain_code", tolmark_signature_chain_code(v, s));
      printf(", ");
      text("chain_reason", tolmark_signature_chain_reason(v, s));
      printf(", \"timestamps\": [");
      for (size_t t = 0; t < tolmark_timestamp_count(v, s); ++t) {
        printf(t ? ", {" : "{");
        text("kind", tolmark_timestamp_kind(v, s, t));
        printf(", ");
        text("time", tolmark_timestamp_time(v, s, t));
        printf(", ");
        text("code", tolmark_timestamp_code(v, s, t));
        printf(", ");
        text("reason", tolmark_timestamp_reason(v, s, t));
        printf(", \"verified\": %s}", tolmark_timestamp_verified(v, s, t) ? "true" : "false");
      }
      printf("]}");
    }
    printf("]}\n");
    tolmark_verification_free(v);
  }
  return 0;
}
C
cat > "$scratch/verify.cpp" <<'CPP'
#include <tolmark/tolmark.hpp>
#include <cstdio>
#include <cstdlib>
#include <string>
// verify FLAGS ROOT FILE...: as verify.c, through the C++ API, with the
// fields that only it gives.
static std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}
static const char* boolean(bool value) { return value ? "true" : "false"; }
int main(int argc, char** argv) {
  tolmark::verify_options options;
  options.ca_files = {argv[2]};
  const unsigned flags = static_cast<unsigned>(std::atoi(argv[1]));
  options.strict = flags & 1;
  options.all = flags & 2;
  for (int i = 3; i < argc; ++i) {
    const tolmark::verification v =
        tolmark::verify_file(tolmark::utf16_from_bytes(argv[i]).c_str(), options);
    if (!v.error.empty()) {
      std::fprintf(stderr, "%s\n", v.error.c_str());
      return 1;
    }
    std::string line = "{\"status\": " + quoted(v.status) + ", \"reason\": " + quoted(v.reason) +
                       ", \"code\": " + quoted(v.code) + ", \"others_failing\": [";
    for (std::size_t o = 0; o < v.others_failing.size(); ++o)
      line += (o ? ", " : "") + quoted(v.others_failing[o]);
    line += "], \"notes\": [";
    for (std::size_t n = 0; n < v.notes.size(); ++n) line += (n ? ", " : "") + quoted(v.notes[n]);
    line += "], \"signatures\": [";
    for (std::size_t n = 0; n < v.signatures.size(); ++n) {
      const tolmark::verified_signature& s = v.signatures[n];
      line += std::string(n ? ", " : "") + "{\"index\": " + quoted(s.index) +
              ", \"status\": " + quoted(s.status) + ", \"reason\": " + quoted(s.reason) +
              ", \"code\": " + quoted(s.code) + ", \"algorithm\": " + quoted(s.digest_algorithm) +
              ", \"signed\": " + quoted(s.signed_digest) + ", \"file\": " + quoted(s.file_digest) +
              ", \"matches\": " + boolean(s.digest_matches) +
              ", \"subject\": " + (s.signer ? quoted(s.signer->subject) : "null") +
              ", \"chain\": " + quoted(s.chain) + ", \"chain_code\": " + quoted(s.chain_code) +
              ", \"chain_reason\": " + quoted(s.chain_reason) +
              ", \"chain_end\": " + quoted(s.chain_end) +
              ", \"chain_checked_at\": " + quoted(s.chain_checked_at) +
              ", \"chain_at_timestamp\": " + boolean(s.chain_at_timestamp) +
              ", \"claimed_time\": " + quoted(s.claimed_time) +
              ", \"lifetime_signing\": " + boolean(s.lifetime_signing) + ", \"timestamps\": [";
      for (std::size_t t = 0; t < s.timestamps.size(); ++t) {
        const tolmark::verified_timestamp& x = s.timestamps[t];
        line += std::string(t ? ", " : "") + "{\"kind\": " + quoted(x.kind) +
                ", \"time\": " + quoted(x.time) + ", \"code\": " + quoted(x.code) +
                ", \"reason\": " + quoted(x.reason) + ", \"verified\": " + boolean(x.verified) +
                ", \"counter_signs\": " + boolean(x.counter_signs) +
                ", \"stamp_chain\": " + quoted(x.chain) + "}";
      }
      line += "]}";
    }
    std::printf("%s]}\n", line.c_str());
  }
  return 0;
}
CPP
cat > "$scratch/compare_verify.py" <<'PY'
import json, sys
# The library's verification against the tool's --verify --json, field by field.
tool = json.load(open(sys.argv[1]))
library = [json.loads(line) for line in open(sys.argv[2])]
assert len(tool) == len(library) > 0, (len(tool), len(library))
def flat(signatures):
    for s in signatures:
        yield s
        yield from flat(s.get("nested", []))
for t, l in zip(tool, library):
    assert l["status"] == t["status"], (t["path"], l["status"], t["status"])
    assert l["reason"] == (t["reason"] or ""), (t["path"], l["reason"], t["reason"])
    assert l["code"] == (t["code"] or ""), (t["path"], l["code"], t["code"])
    assert l["others_failing"] == t["others_failing"], (t["path"], l["others_failing"], t["others_failing"])
    signatures = list(flat(t["signatures"]))
    assert len(l["signatures"]) == len(signatures), t["path"]
    for ls, ts in zip(l["signatures"], signatures):
        where = (t["path"], ts["index"])
        assert ls["index"] == ts["index"] and ls["status"] == ts["status"], where
        assert ls["reason"] == (ts["reason"] or ""), where
        digest = ts["digest"] or {}
        assert ls["algorithm"] == digest.get("algorithm", ""), where
        assert ls["signed"] == digest.get("signed", ""), where
        assert ls["file"] == (digest.get("file") or ""), where
        assert ls["matches"] == digest.get("matches", False), where
        certificate = (ts["signature"] or {}).get("certificate")
        assert ls["subject"] == (certificate["subject"] if certificate else None), where
        assert ls["code"] == (ts["code"] or ""), where
        chain = ts["chain"] or {}
        assert ls["chain"] == (chain.get("state") or ""), where
        assert ls["chain_code"] == (chain.get("code") or ""), where
        assert ls["chain_reason"] == (chain.get("reason") or ""), where
        stamps = ts.get("timestamps", [])
        fields = ("kind", "time", "code", "reason")
        assert [tuple(x[f] for f in fields) + (x["verified"],) for x in ls["timestamps"]] == \
               [tuple(x[f] or "" for f in fields) + (x["verified"],) for x in stamps], where
        if "claimed_time" in ls:  # what the C++ API gives besides
            assert ls["chain_end"] == (chain.get("ends") or ""), where
            assert ls["chain_at_timestamp"] == chain.get("at_timestamp", False), where
            # Checked now, the two runs' clocks differ: the time is compared
            # only where it is a time stamp's.
            checked_at = chain.get("checked_at") or ""
            if ls["chain_at_timestamp"]:
                assert ls["chain_checked_at"] == checked_at, where
            else:
                assert bool(ls["chain_checked_at"]) == bool(checked_at), where
            assert ls["claimed_time"] == (ts["claimed_time"] or ""), where
            assert ls["lifetime_signing"] == ts["lifetime_signing"], where
            assert [(x["counter_signs"], x["stamp_chain"]) for x in ls["timestamps"]] == \
                   [(x["counter_signs"], (x["chain"] or {}).get("state") or "") for x in stamps], where
    if "notes" in l:
        assert l["notes"] == t["notes"], t["path"]
print(len(library), "files verified alike")
PY

# check PREFIX: what was installed under PREFIX works from there.
check() {
  local prefix=$1
  for f in bin/tolmark share/man/man1/tolmark.1 include/tolmark/tolmark.hpp include/tolmark/tolmark.h \
           share/tolmark/lessfilter share/tolmark/lf-preview share/tolmark/tolmark-preview \
           share/bash-completion/completions/tolmark share/zsh/site-functions/_tolmark \
           share/fish/vendor_completions.d/tolmark.fish; do
    [ -e "$prefix/$f" ] || fail "$f not installed under $prefix"
  done
  local pc
  pc=$(find "$prefix" -name tolmark.pc)
  [ -n "$pc" ] || fail "no tolmark.pc under $prefix"
  ldd "$prefix/bin/tolmark" > "$scratch/ldd"
  grep -q "libtolmark.so.0 => $prefix/" "$scratch/ldd" || fail "the tool's library: $(cat "$scratch/ldd")"
  clean "$prefix/bin/tolmark" "$exe" > "$scratch/out" || fail "installed tool: exit $?"
  grep -q '^Machine: *I386$' "$scratch/out" || fail "installed tool: $(cat "$scratch/out")"
  # --verify loads its module from the installed tree; a plain run never
  # loads libcrypto.
  ! grep -q libcrypto "$scratch/ldd" || fail "the tool loads libcrypto when it starts"
  local rc=0
  clean "$prefix/bin/tolmark" --verify "$exe" > "$scratch/out" 2>&1 || rc=$?
  [ "$rc" -eq 3 ] || fail "installed --verify: exit $rc: $(cat "$scratch/out")"
  grep -q '^Status: *unsigned' "$scratch/out" || fail "installed --verify: $(cat "$scratch/out")"
  man -l "$prefix/share/man/man1/tolmark.1" > "$scratch/man" 2>/dev/null
  for heading in "EXIT STATUS" ENVIRONMENT FILES "SEE ALSO" --json; do
    grep -q -- "$heading" "$scratch/man" || fail "manual without $heading"
  done

  local flags
  flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs tolmark)
  # shellcheck disable=SC2086
  [[ $flags != *rpath* ]] || fail "pkg-config's flags carry a search path: $flags"
  local libdir
  libdir=$(dirname "$(dirname "$pc")")
  c++ -std=c++20 "$scratch/use.cpp" -o "$scratch/use" $flags || fail "pkg-config build (C++)"
  clean LD_LIBRARY_PATH="$libdir" "$scratch/use" "$exe" > "$scratch/out" || fail "C++ program: exit $?"
  grep -q 'I386' "$scratch/out" || fail "C++ program: $(cat "$scratch/out")"
  grep -qx 'missing: 1 No such file or directory' "$scratch/out" || fail "C++ program: $(cat "$scratch/out")"
  # shellcheck disable=SC2086
  cc -std=c99 -Wall -Werror "$scratch/use.c" -o "$scratch/usec" $flags || fail "pkg-config build (C)"
  clean LD_LIBRARY_PATH="$libdir" "$scratch/usec" "$exe" "$source_dir/README.md" \
    "$generated/machine-arm64" "$generated/sig-plain-32.exe" "$generated/clr-v4" > "$scratch/out" ||
    fail "C program: exit $?: $(cat "$scratch/out")"
  local line
  for line in 'EXEHeader/Machine=I386' \
      'text: present=0 code=11 place=1 offset=0x0 message=no MZ signature at 0x0' \
      'arm64: present=0 code=15 place=1 offset=0x84 message=machine 0xAA64 (ARM64) is not I386, IA64 or AMD64 at 0x84' \
      'missing: present=0 code=1 place=0 offset=0x0 message=No such file or directory' \
      'buffer: machine=0x014c not_before=1800193602 not_after=1831729602'; do
    grep -qxF "$line" "$scratch/out" || fail "C program, no line '$line': $(cat "$scratch/out")"
  done

  # Verification through the library gives what --verify gives.
  cc -std=c99 -Wall -Werror "$scratch/verify.c" -o "$scratch/verify" $flags || fail "pkg-config build (verify)"
  # shellcheck disable=SC2086
  c++ -std=c++20 -Wall -Werror "$scratch/verify.cpp" -o "$scratch/verify++" $flags ||
    fail "pkg-config build (verify, C++)"
  local verify_files=("$generated/sig-plain-32.exe" "$exe" "$source_dir/README.md")
  local f
  # Codes at every level, a nested signature that fails, bytes after an
  # entry's message, stamps with fractions of a second.
  for f in v-sha256 v-rfc3161 v-nested-stamped v-changed v-expired-stamped v-legacy-stamp \
           v-nested-untrusted v-entry-padded v-stamp-no-usage v-lifetime-stamped v-expired \
           v-table-in-section v-table-in-section-tail v-stamp-damaged; do
    verify_files+=("$verify_dir/$f.exe")
  done
  # The policies as the call's flags and as the tool's options.
  local policy policy_flags policy_options
  for policy in "0" "1 --strict" "2 --all" "3 --strict --all"; do
    read -r policy_flags policy_options <<< "$policy"
    clean LD_LIBRARY_PATH="$libdir" "$scratch/verify" "$policy_flags" "$verify_dir/roots/root.pem" \
      "${verify_files[@]}" > "$scratch/library.jsonl" || fail "verification through the library: exit $?"
    # shellcheck disable=SC2086
    clean "$prefix/bin/tolmark" --verify --json $policy_options --ca-file "$verify_dir/roots/root.pem" \
      "${verify_files[@]}" > "$scratch/tool.json" 2> /dev/null || true
    python3 "$scratch/compare_verify.py" "$scratch/tool.json" "$scratch/library.jsonl" > "$scratch/out" 2>&1 ||
      fail "the library's verification (flags $policy_flags) differs from --verify $policy_options: $(cat "$scratch/out")"
    clean LD_LIBRARY_PATH="$libdir" "$scratch/verify++" "$policy_flags" "$verify_dir/roots/root.pem" \
      "${verify_files[@]}" > "$scratch/library.jsonl" || fail "verification through the C++ API: exit $?"
    python3 "$scratch/compare_verify.py" "$scratch/tool.json" "$scratch/library.jsonl" > "$scratch/out" 2>&1 ||
      fail "verify_file (flags $policy_flags) differs from --verify $policy_options: $(cat "$scratch/out")"
  done

  # find_package(tolmark) from CMake, the C++ program built against it.
  mkdir -p "$scratch/project"
  cp "$scratch/use.cpp" "$scratch/project/"
  cat > "$scratch/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(uses_tolmark CXX)
find_package(tolmark 0.1 REQUIRED)
add_executable(use use.cpp)
set_target_properties(use PROPERTIES CXX_STANDARD 20)
target_link_libraries(use PRIVATE tolmark::tolmark)
CMAKE
  rm -rf "$scratch/project/build"
  cmake -S "$scratch/project" -B "$scratch/project/build" -DCMAKE_PREFIX_PATH="$prefix" > "$scratch/cmake.log" 2>&1 ||
    fail "find_package(tolmark): $(cat "$scratch/cmake.log")"
  cmake --build "$scratch/project/build" > "$scratch/cmake.log" 2>&1 || fail "CMake build: $(cat "$scratch/cmake.log")"
  "$scratch/project/build/use" "$exe" > "$scratch/out" || fail "CMake-built program: exit $?"
  grep -q 'I386' "$scratch/out" || fail "CMake-built program: $(cat "$scratch/out")"

  # The README's example, the loader pointed at a prefix it does not search.
  clean LD_LIBRARY_PATH="$(dirname "$(dirname "$pc")")" python3 "$scratch/example.py" "$exe" \
    "$generated/machine-arm64" > "$scratch/out" || fail "the README's Python example: exit $?"
  grep -q "EXEHeader: Machine = I386" "$scratch/out" || fail "the README's Python example: $(cat "$scratch/out")"
  grep -qF "$generated/machine-arm64: no report: machine 0xAA64 (ARM64) is not I386, IA64 or AMD64 at 0x84 (reason 15)" \
    "$scratch/out" || fail "the README's Python example, a file without a report: $(cat "$scratch/out")"
}

DESTDIR="$scratch/root" cmake --install "$build" > /dev/null
check "$scratch/root/usr/local"
# Under /usr, whose library directory the loader searches, the tool carries
# no search path; elsewhere it finds the library from where it lies.
DESTDIR="$scratch/usr-root" cmake --install "$build" --prefix /usr > /dev/null
readelf -d "$scratch/usr-root/usr/bin/tolmark" > "$scratch/dynamic"
! grep -Eq 'RUNPATH|RPATH' "$scratch/dynamic" ||
  fail "the tool under /usr carries a search path: $(grep PATH "$scratch/dynamic")"
readelf -d "$scratch/root/usr/local/bin/tolmark" > "$scratch/dynamic"
grep -q 'RUNPATH.*\$ORIGIN' "$scratch/dynamic" ||
  fail "the tool under /usr/local does not find its library from where it lies"
# Every export under the version node TOLMARK_0.
objdump -T "$scratch/root/usr/local/lib/libtolmark.so.0" > "$scratch/exports"
awk '$NF ~ /^tolmark_/ && $(NF-1) != "TOLMARK_0"' "$scratch/exports" > "$scratch/unversioned"
[ ! -s "$scratch/unversioned" ] || fail "exports outside TOLMARK_0: $(cat "$scratch/unversioned")"
grep -q 'TOLMARK_0 *tolmark_describe$' "$scratch/exports" ||
  fail "tolmark_describe is not exported under TOLMARK_0"
# The desktop modules, under the default prefix, go where each file manager
# loads them (the directories its own packages name), not below /usr/local.
if [ -e "$build/desktop/nautilus-extensions/tolmark-nautilus.so" ]; then
  loaded=$(pkg-config --variable=extensiondir libnautilus-extension-4)
  [ -f "$scratch/root$loaded/tolmark-nautilus.so" ] || fail "the GNOME Files module is not in $loaded"
fi
if [ -e "$build/desktop/qt-plugins/kf5/propertiesdialog/tolmark_properties.so" ]; then
  loaded=$(QT_SELECT=qt5 qmake -query QT_INSTALL_PLUGINS)
  [ -f "$scratch/root$loaded/kf5/propertiesdialog/tolmark_properties.so" ] ||
    fail "the Dolphin module is not in $loaded/kf5/propertiesdialog"
fi
cmake --install "$build" --prefix "$scratch/elsewhere" > /dev/null
check "$scratch/elsewhere"
# The tree still works once moved.
mv "$scratch/elsewhere" "$scratch/moved"
clean "$scratch/moved/bin/tolmark" "$exe" > /dev/null || fail "a moved tree"
echo "install: tool, manual, completions and library work from the default prefix and another"
