#include "producers/signature_body.hpp"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "base/utf16_nul.hpp"
#include "common/markup.hpp"
#include "common/nbmake_share.hpp"
#include "common/report_stream.hpp"
#include "common/text_fetch.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolmark {
namespace {

// Each owner releases its handle through the platform when it goes; declared
// in the order of acquisition, they release certificate, store, message.
template <typename Handle, void (Platform::*release)(Handle)>
class platform_owner {
 public:
  platform_owner(Platform& platform, Handle handle) : platform_(platform), handle_(handle) {}
  ~platform_owner() {
    if (handle_) (platform_.*release)(handle_);
  }
  platform_owner(const platform_owner&) = delete;
  platform_owner& operator=(const platform_owner&) = delete;
  Handle get() const { return handle_; }

 private:
  Platform& platform_;
  Handle handle_;
};

using message_owner = platform_owner<message_handle, &Platform::close_message>;
using store_owner = platform_owner<store_handle, &Platform::close_store>;
using certificate_owner = platform_owner<certificate_handle, &Platform::free_certificate_context>;

constexpr std::uint32_t first_signer = 0;

}  // namespace

bool get_signer_info(Platform& platform, message_handle message,
                     std::shared_ptr<signer_info>& record) {
  std::uint32_t size = 0;
  if (!platform.crypt_msg_get_signer_info(message, first_signer, nullptr, &size)) return false;
  // Never smaller than the record's head, whatever size is reported, so that
  // reading the issuer and serial stays inside the block.
  record = nbmake_share<signer_info>(std::max<std::size_t>(size, sizeof(signer_info)));
  if (!record) return false;
  return platform.crypt_msg_get_signer_info(message, first_signer, record.get(), &size);
}

void cert_name_text(Platform& platform, const data_blob& name, std::u16string& text) {
  text = fetch_text([&] { return platform.cert_name_to_str(name, nullptr, 0); },
                    [&](char16_t* buffer, std::uint32_t size) {
                      platform.cert_name_to_str(name, buffer, size);
                      return true;  // whatever it returns, the buffer says what was written
                    });
}

std::u16string filetime_text(Platform& platform, const file_time& time) {
  system_time calendar{};
  // A time the conversion refuses never comes out of a decoded certificate;
  // should one come, no fields it did not set are formatted.
  if (!platform.file_time_to_system_time(time, &calendar)) return u" ";
  const auto part = [&](int (Platform::*format)(const system_time&, char16_t*, int)) {
    return fetch_text(
        [&] {
          const int count = (platform.*format)(calendar, nullptr, 0);
          return count > 0 ? static_cast<std::uint32_t>(count) : 0u;
        },
        [&](char16_t* buffer, std::uint32_t size) {
          (platform.*format)(calendar, buffer, static_cast<int>(size));
          return true;
        });
  };
  std::u16string text = part(&Platform::get_date_format);
  text += u' ';
  text += part(&Platform::get_time_format);
  return text;
}

namespace {

// Room for a fetched record or text: on the stack where it fits, as nearly
// every one does, on the heap otherwise. Nothing is kept from report to
// report: the module may be unloaded while its host's threads live on.
template <typename Unit, std::size_t on_stack>
class fetch_room {
 public:
  // `count` units, all zero (as a fresh block from the allocator would be);
  // null when the heap has no room for them.
  Unit* zeroed(std::size_t count) {
    Unit* room = few_;
    if (count > on_stack) {
      try {
        many_.assign(count, Unit{});
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      return many_.data();
    }
    std::memset(room, 0, count * sizeof(Unit));
    return room;
  }

 private:
  Unit few_[on_stack];
  std::vector<Unit> many_;
};

// The first signer's record, in `room`, never smaller than the record's
// head. Null when the platform gives no record.
const signer_info* fetch_signer_info(Platform& platform, message_handle message,
                                     fetch_room<std::uint64_t, 128>& room) {
  std::uint32_t size = 0;
  if (!platform.crypt_msg_get_signer_info(message, first_signer, nullptr, &size)) return nullptr;
  const std::size_t bytes = std::max<std::size_t>(size, sizeof(signer_info));
  std::uint64_t* const record = room.zeroed((bytes + 7) / 8);  // 8-byte units: it holds pointers
  if (!record) return nullptr;  // as a block not to be had: no record
  if (!platform.crypt_msg_get_signer_info(message, first_signer, record, &size)) return nullptr;
  return reinterpret_cast<const signer_info*>(record);
}

// What a filled buffer holds before its first NUL (all of it without one).
std::u16string_view before_nul(const char16_t* buffer, std::size_t count) {
  return {buffer, units_before_nul(buffer, count)};
}

// A name's text, fetched, then written as the value of the field `label`:
// the text stands before the first NUL.
void write_name_field(report_stream& body, Platform& platform, std::u16string_view label,
                      const data_blob& name) {
  body.write_field(label, {});
  const std::uint32_t count = platform.cert_name_to_str(name, nullptr, 0);
  if (count == 0) return;
  fetch_room<char16_t, 256> room;
  char16_t* const buffer = room.zeroed(count);
  if (!buffer) throw std::bad_alloc{};
  platform.cert_name_to_str(name, buffer, count);
  body.write(before_nul(buffer, count));
}

// One part of a time (its date or its clock), fetched and written.
void write_time_part(report_stream& body, Platform& platform, const system_time& calendar,
                     int (Platform::*format)(const system_time&, char16_t*, int)) {
  const int count = (platform.*format)(calendar, nullptr, 0);
  if (count <= 0) return;
  fetch_room<char16_t, 64> room;
  char16_t* const buffer = room.zeroed(static_cast<std::size_t>(count));
  if (!buffer) throw std::bad_alloc{};
  (platform.*format)(calendar, buffer, count);
  body.write(before_nul(buffer, static_cast<std::size_t>(count)));
}

// filetime_text's form, written into the body.
void write_time(report_stream& body, Platform& platform, const file_time& time) {
  system_time calendar{};
  if (!platform.file_time_to_system_time(time, &calendar)) return body.write(u" ");
  write_time_part(body, platform, calendar, &Platform::get_date_format);
  body.put(u' ');
  write_time_part(body, platform, calendar, &Platform::get_time_format);
}

}  // namespace

std::u16string signature_body(Platform& platform, report_context& report) {
  report_stream body;
  store_handle store = nullptr;
  message_handle message = nullptr;
  if (!platform.crypt_query_object(report, &store, &message)) return {};
  const message_owner message_owned{platform, message};
  const store_owner store_owned{platform, store};

  fetch_room<std::uint64_t, 128> record_room;
  const signer_info* const record = fetch_signer_info(platform, message, record_room);
  if (!record) return {};
  const certificate_owner certificate{
      platform, platform.find_subject_certificate(store, record->issuer, record->serial_number)};
  if (!certificate.get()) return {};

  const certificate_fields info = platform.certificate_info(certificate.get());
  report.values().not_before = info.not_before;
  report.values().not_after = info.not_after;
  write_name_field(body, platform, subject_name_label, info.subject);
  write_name_field(body, platform, issuer_name_label, info.issuer);
  body.write_field(time_interval_label, {});
  write_time(body, platform, info.not_before);
  body.write(u"  -  ");
  write_time(body, platform, info.not_after);
  if (body.failed()) throw std::bad_alloc{};  // a body cut short is never handed on
  return body.take();
}

}  // namespace tolmark
