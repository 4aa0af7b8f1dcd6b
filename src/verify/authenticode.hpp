#pragma once

// Verification of a PE image's Authenticode signatures: which bytes the
// image digest covers, the SpcIndirectDataContent that carries it, the
// signer's signature, the chain against the caller's roots, and the time
// stamps and nested signatures that ride in the signer's unsigned
// attributes. libcrypto does every digest, signature check and chain build.

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.hpp"
#include "verify/image_bytes.hpp"

typedef struct x509_store_st X509_STORE;

namespace tolmark::verify {

// Best first. A file's status is its primary signature's (the first
// table entry's top-level one), or the worst of every signature's when all
// are asked for, unless the image itself is at fault; the last three belong
// to files only.
enum class status {
  valid,            // intact, signed, and chained to a given root for code signing
  chain_unchecked,  // intact and signed; no roots were given to check the chain against
  untrusted_chain,  // the chain (or a time stamp's) does not reach a given root, or fails there
  bad_timestamp,    // a time stamp that does not verify or does not counter-sign this signature
  malformed,        // no Authenticode signature can be read from the entry or the table
  signer_missing,   // the signer's certificate is not among the message's certificates
  bad_signature,    // the signer's signature or its message digest does not hold
  digest_mismatch,  // the image digest differs from the signed one: changed after signing
  unsigned_file,    // a PE image without a certificate table
  not_an_image,     // no PE image
  unreadable,       // the file could not be opened or read through
};
// "valid", "chain-unchecked", ..., "unsigned", "not-an-image", "unreadable".
std::string_view status_name(status s);

struct certificate {
  std::string subject;
  std::string issuer;
  std::string serial;      // hexadecimal, as the certificate holds it
  std::string not_before;  // ISO 8601, UTC
  std::string not_after;
};

// The image digest that the signed content names, and the file's own.
struct digest_check {
  std::string algorithm;  // "SHA-256"
  std::string signed_digest;
  std::string file_digest;  // hexadecimal, lower case; empty when the file could not be read
  bool matches = false;
};

// A SignerInfo: its certificate and whether its signature holds over its
// authenticated attributes, whose message digest must be the content's.
struct signer_check {
  bool verified = false;
  std::string reason;          // the first fault, when not verified
  bool found = false;          // the certificate named by issuer and serial is in the message
  certificate signer;          // when found
  std::string issuer, serial;  // as the SignerInfo names them
  std::string digest_algorithm;
};

enum class chain_state { trusted, untrusted, unchecked };
struct chain_check {
  chain_state state = chain_state::unchecked;
  std::vector<certificate> path;  // the signer first, as far as it goes
  std::string end;                // where the path ends, when it was not checked
  std::string reason;             // why not trusted, cause first
  std::string code;               // "root-not-given", "certificate-expired", "wrong-usage", ...
  std::string checked_at;         // ISO 8601, when checked against the roots
  bool at_timestamp = false;      // checked at a verified time stamp's time, not now
};

enum class timestamp_kind { rfc3161, pkcs9 };
struct timestamp_check {
  timestamp_kind kind = timestamp_kind::rfc3161;
  std::string time;      // ISO 8601, UTC, with the token's fraction of a second; empty when none
  std::time_t when = 0;  // the time to the second
  signer_check signer;
  bool counter_signs = false;  // its digest is that of the signature it stamps
  bool verified = false;  // signed, counter-signs, for time stamping, trusted when roots were given
  std::string reason;
  std::string code;         // "timestamp-usage", "timestamp-untrusted", ...
  std::string usage_fault;  // why its certificate is not for time stamping; empty when it is
  chain_check chain;
};

struct signature {
  std::string index;      // "1", "2", "1.1" for the first nested under the first
  std::size_t entry = 0;  // certificate table entry, from 1
  status state = status::malformed;
  std::string reason;  // why it is not valid, cause first
  std::string code;    // a stable name for the reason
  bool has_digest = false;
  digest_check digest;
  bool has_signer = false;
  signer_check signer;
  bool has_chain = false;
  chain_check chain;
  std::vector<timestamp_check> timestamps;
  std::string claimed_time;       // the signer's own signing-time attribute: its clock, unverified
  bool lifetime_signing = false;  // the signer's certificate ends the signature's life with its own
  std::vector<signature> nested;
};

struct file_report {
  status state = status::unreadable;
  std::string reason;
  std::string code;  // a stable name for the reason
  // The signatures besides the primary one that do not verify, by index,
  // when the status follows the primary one alone.
  std::vector<std::string> others_failing;
  std::vector<signature> signatures;  // certificate table order, nested under their parents
  std::vector<std::string> notes;     // what the table or the layout holds beyond the signatures
};

struct x509_store_free {
  void operator()(X509_STORE* store) const;
};
using store_ptr = std::unique_ptr<X509_STORE, x509_store_free>;

// A store of the roots in the named PEM files and hashed directories, and no
// others: the system's stores are never consulted. Null with `error` set when
// one cannot be read.
store_ptr load_roots(const std::vector<std::string>& files, const std::vector<std::string>& dirs,
                     std::string& error);

struct options {
  X509_STORE* roots = nullptr;  // null: chains are described, not checked
  std::time_t now = 0;          // 0: the clock's time
  bool strict = false;          // refuse bytes inside an entry after its message
  bool all = false;             // the file is valid only when every signature is
};

// The file verified, as far as its size when it was opened.
file_report verify_image(platform_file& file, const options& how);
// The file at `path` verified.
file_report verify_path(const std::string& path, const options& how);

}  // namespace tolmark::verify
