#include "verify_module/verify_output.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "verify/authenticode.hpp"

namespace tv = tolmark::verify;

namespace tolmark_tool {
namespace {

using json = nlohmann::ordered_json;

std::string words(tv::status s) {
  std::string text{tv::status_name(s)};
  for (char& c : text)
    if (c == '-') c = ' ';
  return text;
}

const char* colour_of(tv::status s) {
  switch (s) {
    case tv::status::valid: return "\033[1;32m";
    case tv::status::chain_unchecked: return "\033[1;33m";
    default: return "\033[1;31m";
  }
}

// The readable layout: "Label:" padded so that values line up, two more
// columns for each level of nesting.
class block {
 public:
  explicit block(bool coloured) : coloured_(coloured) {}
  void line(int depth, const std::string& label, const std::string& value) {
    std::string head(2 * depth, ' ');
    if (!label.empty()) head += label + ":";
    if (head.size() < 18)
      head.resize(18, ' ');
    else if (!label.empty())
      head += ' ';
    if (coloured_ && !label.empty()) head = "\033[2m" + head + "\033[0m";
    text_ += head + value + "\n";
  }
  void state(int depth, const std::string& label, tv::status s, const std::string& rest) {
    std::string value = words(s);
    if (coloured_) value = colour_of(s) + value + "\033[0m";
    line(depth, label, value + rest);
  }
  const std::string& text() const { return text_; }

 private:
  bool coloured_;
  std::string text_;
};

void chain_lines(block& out, int depth, const std::string& label, const tv::chain_check& chain) {
  std::string head;
  switch (chain.state) {
    case tv::chain_state::trusted: head = "trusted"; break;
    case tv::chain_state::untrusted: head = "not trusted: " + chain.reason; break;
    case tv::chain_state::unchecked:
      head = "not checked against a trust store (no --ca-file or --ca-path); it ends " + chain.end;
      break;
  }
  if (!chain.checked_at.empty())
    head += ", checked at " + chain.checked_at +
            (chain.at_timestamp ? " (the time stamp's time)" : " (now)");
  out.line(depth, label, head);
  for (const tv::certificate& c : chain.path) out.line(depth, "", c.subject);
}

void signer_lines(block& out, int depth, const tv::signer_check& s) {
  out.line(depth, "Signature",
           s.verified ? "verified, " + s.digest_algorithm : "not verified: " + s.reason);
  if (s.found) {
    out.line(depth, "Signer", s.signer.subject);
    out.line(depth, "Issuer", s.signer.issuer + "; serial " + s.signer.serial);
    out.line(depth, "Validity", s.signer.not_before + " to " + s.signer.not_after);
  } else {
    out.line(depth, "Signer", "not in the message: issuer " + s.issuer + ", serial " + s.serial);
  }
}

void stamp_lines(block& out, int depth, const tv::timestamp_check& t) {
  const std::string kind =
      t.kind == tv::timestamp_kind::rfc3161 ? "RFC 3161 time stamp" : "counter-signature";
  out.line(depth, "Signing time",
           (t.time.empty() ? std::string("no time") : t.time) + ", " + kind + ", " +
               (t.verified ? "verified" : "not verified: " + t.reason));
  if (t.signer.found)
    out.line(depth, "", "by " + t.signer.signer.subject);
  else if (!t.signer.issuer.empty())
    out.line(depth, "",
             "by the holder of serial " + t.signer.serial + " from " + t.signer.issuer +
                 ", whose certificate is not in the message");
}

void signature_lines(block& out, int depth, const tv::signature& s) {
  std::string where = " (certificate table entry " + std::to_string(s.entry);
  where += depth > 0 ? ", nested)" : ")";
  out.state(depth, "Signature " + s.index, s.state, where);
  if (s.state != tv::status::valid && !s.reason.empty() && !s.has_digest)
    out.line(depth + 1, "Reason", s.reason);
  const int d = depth + 1;
  if (s.has_digest) {
    const tv::digest_check& g = s.digest;
    if (g.matches)
      out.line(d, "Integrity", g.algorithm + " digest matches: " + g.file_digest);
    else if (g.file_digest.empty())
      out.line(d, "Integrity", g.algorithm + " digest not computed: the file could not be read");
    else {
      out.line(d, "Integrity", g.algorithm + " digest differs: the file changed after signing");
      out.line(d, "", "signed " + g.signed_digest);
      out.line(d, "", "file   " + g.file_digest);
    }
  }
  if (s.has_signer) signer_lines(out, d, s.signer);
  if (s.has_chain) chain_lines(out, d, "Chain", s.chain);
  for (const tv::timestamp_check& t : s.timestamps) {
    stamp_lines(out, d, t);
    if (t.signer.found && t.chain.state != tv::chain_state::unchecked)
      chain_lines(out, d, "Stamp chain", t.chain);
  }
  if (s.has_signer && s.timestamps.empty())
    out.line(d, "Signing time",
             s.claimed_time.empty()
                 ? "none: no time stamp"
                 : "none verified: no time stamp; the signer's clock said " + s.claimed_time);
  for (const tv::signature& child : s.nested) signature_lines(out, d, child);
}

json certificate_json(const tv::certificate& c) {
  return {{"subject", c.subject},
          {"issuer", c.issuer},
          {"serial", c.serial},
          {"not_before", c.not_before},
          {"not_after", c.not_after}};
}

json text_or_null(const std::string& text) { return text.empty() ? json(nullptr) : json(text); }

json signer_json(const tv::signer_check& s) {
  return {{"verified", s.verified},
          {"reason", text_or_null(s.reason)},
          {"digest_algorithm", s.digest_algorithm},
          {"issuer", s.issuer},
          {"serial", s.serial},
          {"certificate", s.found ? certificate_json(s.signer) : json(nullptr)}};
}

json chain_json(const tv::chain_check& c) {
  json path = json::array();
  for (const tv::certificate& x : c.path) path.push_back(certificate_json(x));
  const char* state = c.state == tv::chain_state::trusted     ? "trusted"
                      : c.state == tv::chain_state::untrusted ? "untrusted"
                                                              : "unchecked";
  return {{"state", state},
          {"code", text_or_null(c.code)},
          {"reason", text_or_null(c.reason)},
          {"ends", text_or_null(c.end)},
          {"checked_at", text_or_null(c.checked_at)},
          {"at_timestamp", c.at_timestamp},
          {"certificates", path}};
}

json signature_json(const tv::signature& s) {
  json out{{"index", s.index},
           {"entry", s.entry},
           {"status", tv::status_name(s.state)},
           {"code", text_or_null(s.code)},
           {"reason", text_or_null(s.reason)}};
  out["digest"] = s.has_digest ? json{{"algorithm", s.digest.algorithm},
                                      {"signed", s.digest.signed_digest},
                                      {"file", text_or_null(s.digest.file_digest)},
                                      {"matches", s.digest.matches}}
                               : json(nullptr);
  out["signature"] = s.has_signer ? signer_json(s.signer) : json(nullptr);
  out["chain"] = s.has_chain ? chain_json(s.chain) : json(nullptr);
  json stamps = json::array();
  for (const tv::timestamp_check& t : s.timestamps)
    stamps.push_back({{"kind", t.kind == tv::timestamp_kind::rfc3161 ? "rfc3161" : "pkcs9"},
                      {"time", text_or_null(t.time)},
                      {"verified", t.verified},
                      {"code", text_or_null(t.code)},
                      {"reason", text_or_null(t.reason)},
                      {"counter_signs", t.counter_signs},
                      {"signature", signer_json(t.signer)},
                      {"chain", t.signer.found ? chain_json(t.chain) : json(nullptr)}});
  out["timestamps"] = std::move(stamps);
  out["claimed_time"] = text_or_null(s.claimed_time);
  out["lifetime_signing"] = s.lifetime_signing;
  json nested = json::array();
  for (const tv::signature& child : s.nested) nested.push_back(signature_json(child));
  out["nested"] = std::move(nested);
  return out;
}

}  // namespace

// The run itself, inside the module.
class verify_run_impl final : public verify_run {
 public:
  std::string file(const std::string& path, bool headed, const char* separator,
                   std::string& err) override;
  int exit_status(bool written) const override;

  tv::store_ptr roots_;  // read by every worker; OpenSSL's stores are safe for that
  bool json_ = false;
  bool coloured_ = false;
  bool strict_ = false, all_ = false;

 private:
  mutable std::mutex mutex_;
  tv::status worst_ = tv::status::valid;
  bool any_unreadable_ = false;
};

std::string verify_run_impl::file(const std::string& path, bool headed, const char* separator,
                                  std::string& err) {
  tv::options how;
  how.roots = roots_.get();
  how.strict = strict_;
  how.all = all_;
  const tv::file_report report = tv::verify_path(path, how);
  {
    const std::lock_guard<std::mutex> lock{mutex_};
    if (report.state == tv::status::unreadable || report.state == tv::status::not_an_image)
      any_unreadable_ = true;
    else
      worst_ = std::max(worst_, report.state);
  }
  if (report.state == tv::status::unreadable)
    err = "tolmark: " + path + ": " + report.reason + "\n";
  // The signatures besides the primary one that fail, said on the file's line.
  std::string others;
  for (const std::string& index : report.others_failing)
    others += (others.empty() ? "" : ", ") + index;
  if (!others.empty())
    others = (report.others_failing.size() == 1 ? "signature " + others + " does not verify"
                                                : "signatures " + others + " do not verify") +
             "; the status follows signature 1 (--all requires every one)";

  if (json_) {
    json signatures = json::array();
    for (const tv::signature& s : report.signatures) signatures.push_back(signature_json(s));
    json entry{{"path", path},
               {"status", tv::status_name(report.state)},
               {"code", text_or_null(report.code)},
               {"reason", text_or_null(report.reason)},
               {"others_failing", report.others_failing},
               {"notes", report.notes},
               {"signatures", std::move(signatures)}};
    return separator + entry.dump(2, ' ', false, json::error_handler_t::replace);
  }
  block out{coloured_};
  std::string rest = report.reason.empty() ? "" : ": " + report.reason;
  if (!others.empty()) rest += (rest.empty() ? ": " : "; ") + others;
  out.state(0, "Status", report.state, rest);
  for (const tv::signature& s : report.signatures) signature_lines(out, 0, s);
  for (const std::string& note : report.notes) out.line(0, "Note", note);
  return (headed ? "======== " + path + "\n" : std::string{}) + out.text();
}

int verify_run_impl::exit_status(bool written) const {
  const std::lock_guard<std::mutex> lock{mutex_};
  if (!written) return 2;
  if (any_unreadable_) return 1;
  if (worst_ >= tv::status::untrusted_chain) return exit_not_verified;
  if (worst_ == tv::status::chain_unchecked) return exit_chain_unchecked;
  return 0;
}

}  // namespace tolmark_tool

extern "C" __attribute__((visibility("default"))) tolmark_tool::verify_run* tolmark_verify_start(
    const tolmark_tool::verify_options& options, bool json, bool coloured, int& status) {
  status = 0;
  auto run = std::make_unique<tolmark_tool::verify_run_impl>();
  run->json_ = json;
  run->coloured_ = coloured && !json;
  run->strict_ = options.strict;
  run->all_ = options.all;
  if (!options.ca_files.empty() || !options.ca_paths.empty()) {
    std::string error;
    run->roots_ = tv::load_roots(options.ca_files, options.ca_paths, error);
    if (!run->roots_) {
      std::fprintf(stderr, "tolmark: %s\n", error.c_str());
      status = 2;
      return nullptr;
    }
  }
  return run.release();
}
