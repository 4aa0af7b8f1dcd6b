#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tolmark {

// Accumulates report text. A write that cannot be stored (memory ran out, or
// the text would exceed its maximum length) is dropped together with every
// later write into the same stream; no write ever throws.
class report_stream {
 public:
  report_stream() = default;
  report_stream(const report_stream&) = delete;
  report_stream& operator=(const report_stream&) = delete;

  void put(char16_t c) noexcept;
  // A NUL-terminated text; the terminator is not written.
  void write(const char16_t* text) noexcept;
  // A text by its length, written whole or not at all.
  void write(std::u16string_view text) noexcept;

  // A field: the label mark, the label, the value mark and the value.
  void write_field(const char16_t* label, std::u16string_view value) noexcept;

  // A field whose value is read as UTF-16LE from `bytes`, unaligned, up to
  // the first NUL or `limit` characters, whichever comes first.
  void write_field_le(const char16_t* label, const unsigned char* bytes,
                      std::size_t limit) noexcept;

  bool failed() const noexcept { return failed_; }
  // The accumulated text, moved out.
  std::u16string take() noexcept { return std::move(text_); }

 private:
  std::u16string text_;
  bool failed_ = false;
};

}  // namespace tolmark
