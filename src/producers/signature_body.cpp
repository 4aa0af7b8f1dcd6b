#include "producers/signature_body.hpp"

#include <algorithm>
#include <new>

#include "common/markup.hpp"
#include "common/nbmake_share.hpp"
#include "common/report_stream.hpp"
#include "common/text_fetch.hpp"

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

std::u16string signature_body(Platform& platform, report_context& report) {
  report_stream body;
  store_handle store = nullptr;
  message_handle message = nullptr;
  if (!platform.crypt_query_object(report, &store, &message)) return {};
  // Released in reverse order of declaration: the signer record last, after
  // the message it was read from.
  std::shared_ptr<signer_info> record;
  const message_owner message_owned{platform, message};
  const store_owner store_owned{platform, store};

  if (!get_signer_info(platform, message, record)) return {};
  const certificate_owner certificate{
      platform, platform.find_subject_certificate(store, record->issuer, record->serial_number)};
  if (!certificate.get()) return {};

  const certificate_fields info = platform.certificate_info(certificate.get());
  report.values().not_before = info.not_before;
  report.values().not_after = info.not_after;
  std::u16string name;
  cert_name_text(platform, info.subject, name);
  body.write_field(subject_name_label, name);
  cert_name_text(platform, info.issuer, name);
  body.write_field(issuer_name_label, name);
  body.write_field(time_interval_label, filetime_text(platform, info.not_before));
  body.write(u"  -  ");
  body.write(filetime_text(platform, info.not_after));
  if (body.failed()) throw std::bad_alloc{};  // a body cut short is never handed on
  return body.take();
}

}  // namespace tolmark
