#include "common/report_stream.hpp"

#include <exception>

#include "common/markup.hpp"

namespace tolmark {

void report_stream::put(char16_t c) noexcept { write(std::u16string_view{&c, 1}); }

void report_stream::write(const char16_t* text) noexcept { write(std::u16string_view{text}); }

namespace {
// Room for a whole report of the usual size, so that the text grows once.
constexpr std::size_t usual_report = 512;
}  // namespace

void report_stream::write(std::u16string_view text) noexcept {
  if (failed_) return;
  try {
    if (text_.capacity() < usual_report) text_.reserve(usual_report);
    text_.append(text);  // strong guarantee: on failure the text is unchanged
  } catch (const std::exception&) {
    failed_ = true;
  }
}

void report_stream::write_field(const char16_t* label, std::u16string_view value) noexcept {
  put(mark_label);
  write(label);
  put(mark_value);
  write(value);
}

void report_stream::write_field_le(const char16_t* label, const unsigned char* bytes,
                                   std::size_t limit) noexcept {
  put(mark_label);
  write(label);
  put(mark_value);
  if (failed_) return;
  std::size_t n = 0;
  while (n < limit && (bytes[2 * n] | bytes[2 * n + 1])) ++n;
  const std::size_t at = text_.size();
  try {
    text_.resize(at + n);  // strong guarantee: on failure the text is unchanged
  } catch (const std::exception&) {
    failed_ = true;
    return;
  }
  char16_t* out = text_.data() + at;
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
}

}  // namespace tolmark
