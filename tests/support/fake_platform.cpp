/*
 * Answers the Platform calls from data that a test sets on a FakePlatform, without asking the
 * operating system. A call that can be told to fail first adds its line to the log, then passes
 * through maybe_throw, and only then answers, so a call that threw by script still shows in the
 * log. Calls that take an optional buffer serve both steps of the usual pattern: null asks for the
 * size, a buffer receives the content. Opened files refer back to the platform, so it must outlive
 * them.
 */
#include "fake_platform.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace tolmark::testing {
namespace {

class fake_file final : public platform_file {
 public:
  // Keeps references to the bytes in the platform's map and to the platform itself. Map entries do
  // not move when others are added, but erasing this one would leave the file dangling.
  fake_file(const std::vector<std::byte>& bytes, FakePlatform& owner)
      : bytes_(bytes), owner_(owner) {}
  std::uint64_t size() override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, void* buffer, std::size_t length) override {
    owner_.log.push_back("read " + std::to_string(offset) + " " + std::to_string(length));
    owner_.maybe_throw("read");
    // This check must precede the subtraction below, which would wrap for an offset past the end.
    // With 10 bytes, a read of 8 at offset 6 gives 4.
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::uint64_t>(length, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, n);
    return n;
  }

 private:
  const std::vector<std::byte>& bytes_;
  FakePlatform& owner_;
};

}  // namespace

std::string narrow(std::u16string_view text) {
  std::string out;
  // Works on UTF-16 units, so a character outside the basic plane becomes two question marks.
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

void FakePlatform::maybe_throw(const std::string& call) const {
  // The whole name must match: "read" does not make "version_read" throw.
  if (std::find(throwing.begin(), throwing.end(), call) != throwing.end()) throw std::bad_alloc{};
}

std::size_t FakePlatform::count(const std::string& prefix) const {
  return std::count_if(log.begin(), log.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

std::unique_ptr<platform_file> FakePlatform::open_shared(const char16_t* path) {
  log.push_back("open " + narrow(path));
  maybe_throw("open");
  const auto it = files.find(path);
  if (it == files.end()) return nullptr;
  return std::make_unique<fake_file>(it->second, *this);
}

std::uint32_t FakePlatform::get_file_version_info_size(report_context& report, std::uint32_t flags,
                                                       std::uint32_t* handle) {
  // Logged before the handle is overwritten, so the line shows what the caller passed in; the 7
  // then shows up in the version_read line if the caller hands it on.
  log.push_back("version_size " + std::to_string(flags) + " " + narrow(report.path()) + " " +
                std::to_string(*handle));
  maybe_throw("version_size");
  *handle = 7;  // handed back unchanged to the read
  return static_cast<std::uint32_t>(version_block.size());
}

bool FakePlatform::get_file_version_info(report_context& report, std::uint32_t flags,
                                         std::uint32_t handle, std::uint32_t size, void* block) {
  log.push_back("version_read " + std::to_string(flags) + " " + narrow(report.path()) + " " +
                std::to_string(handle) + " " + std::to_string(size));
  maybe_throw("version_read");
  if (version_read_fails) return false;
  std::memcpy(block, version_block.data(), std::min<std::size_t>(size, version_block.size()));
  return true;
}

bool FakePlatform::ver_query_value(const void* block, const char16_t* sub_block, const void** value,
                                   std::uint32_t* length) {
  log.push_back("version_query " + narrow(sub_block));
  maybe_throw("version_query");
  const auto it = version_values.find(sub_block);
  // A missing sub-block leaves both outputs untouched. A found value points into the caller's
  // block, not into version_block, so it lives only as long as that block.
  if (it == version_values.end()) return false;
  *value = static_cast<const std::byte*>(block) + it->second.offset;
  *length = it->second.length;
  return true;
}

bool FakePlatform::crypt_query_object(report_context& report, store_handle* store,
                                      message_handle* message) {
  log.push_back("crypt_query_object " + narrow(report.path()));
  maybe_throw("crypt_query_object");
  if (!signature.present) return false;
  *store = &signature.store_tag;
  *message = &signature.message_tag;
  return true;
}

bool FakePlatform::crypt_msg_get_signer_info(message_handle, std::uint32_t index, void* data,
                                             std::uint32_t* size) {
  log.push_back(std::string("signer_info ") + std::to_string(index) +
                (data ? " buffer " : " null ") + std::to_string(*size));
  maybe_throw("signer_info");
  // A null buffer is the size query and fails or succeeds apart from the fill, so a test can break
  // either step alone.
  if (!data) {
    if (!signature.size_query_ok) return false;
    *size = signature.record_size;
    return true;
  }
  if (!signature.fill_ok) return false;
  // The 3 and 2 are the sizes of the scripted issuer and serial arrays. The blobs point at those
  // arrays, not into the caller's buffer; passed on unchanged, they make find_subject_certificate
  // log "find_certificate 3 2".
  signer_info head{1, {3, signature.issuer}, {2, signature.serial}};
  std::memcpy(data, &head, sizeof head);
  return true;
}

certificate_handle FakePlatform::find_subject_certificate(store_handle, const data_blob& issuer,
                                                          const data_blob& serial_number) {
  log.push_back("find_certificate " + std::to_string(issuer.cb_data) + " " +
                std::to_string(serial_number.cb_data));
  maybe_throw("find_certificate");
  return signature.certificate_found ? &signature.certificate_tag : nullptr;
}

certificate_fields FakePlatform::certificate_info(certificate_handle) {
  return {{1, signature.subject}, {1, signature.issuer}, signature.not_before, signature.not_after};
}

std::uint32_t FakePlatform::cert_name_to_str(const data_blob& name, char16_t* buffer,
                                             std::uint32_t size) {
  // The subject is recognised by address, not content, so the blob from certificate_info must
  // arrive with its pointer unchanged; any other pointer gets the issuer's text.
  const std::u16string& text =
      name.pb_data == signature.subject ? signature.subject_text : signature.issuer_text;
  log.push_back(std::string("name_to_str ") + (buffer ? "buffer " : "null ") +
                std::to_string(size));
  maybe_throw("name_to_str");
  // The count includes the terminator: "CN=Issuer" gives 10. An empty text still gives 1, unless
  // names_render_nothing turns that into 0.
  if (!buffer) return text.empty() && signature.names_render_nothing ? 0 : text.size() + 1;
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), size), buffer);
  return text.size() + 1;
}

bool FakePlatform::file_time_to_system_time(const file_time& time, system_time* calendar) {
  log.push_back("file_time_to_system_time");
  // Only the hour follows the input. The default not_before has low word 13, which get_time_format
  // renders as "13:46:42"; not_after has 0 and gives "0:46:42".
  if (!signature.times_convert) return false;
  *calendar = {2027, 1, 0, 17, static_cast<std::uint16_t>(time.dw_low_date_time), 46, 42, 0};
  return true;
}

int FakePlatform::get_date_format(const system_time&, char16_t* buffer, int size) {
  log.push_back(std::string("date ") + (buffer ? "buffer " : "null ") + std::to_string(size));
  // An empty date_text scripts a failed format, reported as 0; otherwise the result counts the
  // terminator, so "1/17/2027" gives 10.
  if (signature.date_text.empty()) return 0;
  if (buffer)
    std::copy_n(signature.date_text.begin(),
                std::min<std::size_t>(signature.date_text.size(), size), buffer);
  return static_cast<int>(signature.date_text.size() + 1);
}

int FakePlatform::get_time_format(const system_time& calendar, char16_t* buffer, int size) {
  log.push_back(std::string("time ") + (buffer ? "buffer " : "null ") + std::to_string(size));
  if (!signature.clock_renders) return 0;
  const std::u16string text = calendar.w_hour == 13 ? u"13:46:42" : u"0:46:42";
  if (buffer) std::copy_n(text.begin(), std::min<std::size_t>(text.size(), size), buffer);
  return static_cast<int>(text.size() + 1);
}

// Releases run in destructors and never throw; under an injected allocation
// failure their log line is what gives way.
void FakePlatform::log_release(const char* call) noexcept {
  try {
    log.push_back(call);
  } catch (...) {
  }
}
void FakePlatform::free_certificate_context(certificate_handle) { log_release("free_certificate"); }
void FakePlatform::close_store(store_handle) { log_release("close_store"); }
void FakePlatform::close_message(message_handle) { log_release("close_message"); }

module_handle FakePlatform::load_library(const char16_t* name) {
  log.push_back("load_library " + narrow(name));
  maybe_throw("load_library");
  return library;
}

proc_address FakePlatform::get_proc_address(module_handle, const char* name) {
  log.push_back(std::string("get_proc_address ") + name);
  maybe_throw("get_proc_address");
  return entry;
}

void FakePlatform::free_library(module_handle) { log.push_back("free_library"); }

hresult FakePlatform::shim_get_file_version(report_context& report, proc_address, char16_t* buffer,
                                            std::uint32_t size, std::uint32_t* length) {
  log.push_back("get_file_version " + narrow(report.path()) + (buffer ? " buffer " : " null ") +
                std::to_string(size));
  maybe_throw("get_file_version");
  if (version_answers.empty()) return -1;
  // Copied, because erasing the front would invalidate a reference to it. A call that throws above
  // consumes no answer, so the next call still gets it.
  const version_answer answer = version_answers.front();
  version_answers.erase(version_answers.begin());
  *length = answer.length;
  if (buffer)
    std::copy_n(answer.written.begin(), std::min<std::size_t>(size, answer.written.size()), buffer);
  return answer.result;
}

}  // namespace tolmark::testing
