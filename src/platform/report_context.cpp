#include "platform/platform.hpp"

#include "common/text_codec.hpp"

namespace tolmark {

platform_file* report_context::file() {
  if (!opened_) {
    opened_ = true;
    file_ = native_name_ ? platform_.open_named_for_report(native_name_, why())
                         : platform_.open_for_report(path_, why());
  }
  return file_.get();
}

const image_headers* report_context::headers() {
  if (!headers_) {
    platform_file* const f = file();
    if (!f) return nullptr;
    // The file lives as long as the context, and so longer than these.
    image_headers::read_into(headers_.emplace(), *f, true);
  }
  return &*headers_;
}

std::unique_ptr<report_context> Platform::open_report(const char16_t* path) {
  return std::make_unique<report_context>(*this, path);
}

std::unique_ptr<platform_file> Platform::open_for_report(const char16_t* path,
                                                         const refusals& why) {
  auto file = open_shared(path);
  if (!file) why.refuse(refusal_code::cannot_open, "cannot be opened");
  return file;
}

std::unique_ptr<platform_file> Platform::open_named_for_report(const char* name,
                                                               const refusals& why) {
  return open_for_report(utf16_from_bytes(name).c_str(), why);
}

}  // namespace tolmark
