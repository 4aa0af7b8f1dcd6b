#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/file_time.hpp"
#include "pe/der_reader.hpp"
#include "pe/refusals.hpp"

namespace tolmark::native_signature {

// What a report reads of one certificate: its encoded issuer and subject
// names, its serial number's content octets (big-endian) and its validity.
struct certificate_record {
  der::bytes issuer;
  der::bytes serial;
  der::bytes subject;
  file_time not_before;
  file_time not_after;
};

// What a report reads of one signer: its version, and for a signer named by
// issuer and serial number, the encoded issuer and the serial's content
// octets (both empty for a signer named by its key identifier).
struct signer_record {
  std::uint32_t version;
  der::bytes issuer;
  der::bytes serial;
};

// A PKCS #7 signed message decoded as the platform decodes it: every
// certificate, revocation list and signer must decode, or the message does
// not. `der` and the records point into `buffer`, which the message owns
// (the bytes it was read with, the message among them).
struct signed_message {
  std::unique_ptr<std::byte[]> buffer;
  std::size_t room = 0;  // the bytes `buffer` holds
  der::bytes der;
  std::vector<certificate_record> certificates;
  std::vector<signer_record> signers;
};

// A message to read into: the one this thread read last when no one holds
// it any more (its buffer and records' room used again), a new one
// otherwise. The thread keeps the last one it handed out (not in the
// Windows build, which keeps nothing for a thread).
std::shared_ptr<signed_message> reusable_signed_message();

// Room for `size` bytes in `message.buffer`; what it held is not kept.
void make_room(signed_message& message, std::size_t size);

// Decodes the message at the start of `message.der` (bytes after it are not
// read) and fills its records; false when the platform's decoding would fail,
// with the reason given to `why` at the file offset of the element that
// failed (`file_offset`: where the message starts in the file).
bool decode_signed_message(signed_message& message, const refusals& why = {},
                           std::uint64_t file_offset = 0);

// A UTCTime or GeneralizedTime's content as a FILETIME; nothing when it does
// not parse or names no time from 1601 on.
std::optional<file_time> decode_time(std::uint8_t tag, der::bytes content);

}  // namespace tolmark::native_signature
