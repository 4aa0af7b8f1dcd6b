#include "common/report_stream.hpp"

#include <exception>

#include "common/markup.hpp"

namespace tolmark {

void report_stream::put(char16_t c) noexcept { write(std::u16string_view{&c, 1}); }

void report_stream::write(const char16_t* text) noexcept { write(std::u16string_view{text}); }

void report_stream::write(std::u16string_view text) noexcept {
  if (failed_) return;
  try {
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

}  // namespace tolmark
