// The verifier module's entry for the library: one file's verification in the
// library's own types. Built into tolmark-verify.so beside the tool's entry.

#include "tolmark/tolmark.hpp"
#include "verify/authenticode.hpp"

namespace tv = tolmark::verify;

namespace {

tolmark::verified_certificate certificate_of(const tv::certificate& c) {
  return {c.subject, c.issuer, c.serial, c.not_before, c.not_after};
}

std::string chain_name(tv::chain_state state) {
  switch (state) {
    case tv::chain_state::trusted: return "trusted";
    case tv::chain_state::untrusted: return "untrusted";
    case tv::chain_state::unchecked: return "unchecked";
  }
  return "unchecked";
}

void add_signature(std::vector<tolmark::verified_signature>& out, const tv::signature& s) {
  tolmark::verified_signature v;
  v.index = s.index;
  v.entry = s.entry;
  v.status = std::string{tv::status_name(s.state)};
  v.reason = s.reason;
  v.code = s.code;
  if (s.has_digest) {
    v.digest_algorithm = s.digest.algorithm;
    v.signed_digest = s.digest.signed_digest;
    v.file_digest = s.digest.file_digest;
    v.digest_matches = s.digest.matches;
  }
  if (s.has_signer) {
    v.signer_verified = s.signer.verified;
    if (s.signer.found) v.signer = certificate_of(s.signer.signer);
  }
  if (s.has_chain) {
    v.chain = chain_name(s.chain.state);
    v.chain_code = s.chain.code;
    v.chain_reason = s.chain.reason;
    v.chain_end = s.chain.end;
    v.chain_checked_at = s.chain.checked_at;
    v.chain_at_timestamp = s.chain.at_timestamp;
    for (const tv::certificate& c : s.chain.path) v.chain_path.push_back(certificate_of(c));
  }
  for (const tv::timestamp_check& t : s.timestamps) {
    tolmark::verified_timestamp stamp;
    stamp.kind = t.kind == tv::timestamp_kind::rfc3161 ? "rfc3161" : "pkcs9";
    stamp.time = t.time;
    stamp.verified = t.verified;
    stamp.reason = t.reason;
    stamp.code = t.code;
    stamp.counter_signs = t.counter_signs;
    // A stamp's chain is reached only where its signer was found.
    if (t.signer.found) {
      stamp.signer = certificate_of(t.signer.signer);
      stamp.chain = chain_name(t.chain.state);
      stamp.chain_code = t.chain.code;
      stamp.chain_reason = t.chain.reason;
    }
    v.timestamps.push_back(std::move(stamp));
  }
  v.claimed_time = s.claimed_time;
  v.lifetime_signing = s.lifetime_signing;
  out.push_back(std::move(v));
  for (const tv::signature& nested : s.nested) add_signature(out, nested);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void tolmark_verify_fill(
    const char* path, const tolmark::verify_options& options, tolmark::verification& out) {
  out = {};
  tv::store_ptr roots;
  if (!options.ca_files.empty() || !options.ca_paths.empty()) {
    roots = tv::load_roots(options.ca_files, options.ca_paths, out.error);
    if (!roots) return;
  }
  tv::options how;
  how.roots = roots.get();
  how.strict = options.strict;
  how.all = options.all;
  const tv::file_report report = tv::verify_path(path, how);
  out.status = std::string{tv::status_name(report.state)};
  out.reason = report.reason;
  out.code = report.code;
  out.others_failing = report.others_failing;
  out.notes = report.notes;
  for (const tv::signature& s : report.signatures) add_signature(out.signatures, s);
}
