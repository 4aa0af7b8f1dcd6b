#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace tolmark {

// Accumulates report text. A write that cannot be stored (memory ran out, or
// the text would exceed its maximum length) is dropped together with every
// later write into the same stream; no write ever throws.
//
// The text is kept in room of the stream's own, a whole report of the usual
// size in the object itself, so that writing costs a copy and the text is
// allocated once, when it is taken.
class report_stream {
 public:
  report_stream() = default;
  report_stream(const report_stream&) = delete;
  report_stream& operator=(const report_stream&) = delete;

  void put(char16_t c) noexcept {
    if (size_ < capacity_ && !failed_)
      data_[size_++] = c;
    else
      write_slow(&c, 1);
  }
  // A NUL-terminated text; the terminator is not written.
  void write(const char16_t* text) noexcept { write(std::u16string_view{text}); }
  // A text by its length, written whole or not at all.
  void write(std::u16string_view text) noexcept {
    if (text.size() <= capacity_ - size_ && !failed_) {
      if (!text.empty()) std::memcpy(data_ + size_, text.data(), text.size() * sizeof(char16_t));
      size_ += text.size();
    } else {
      write_slow(text.data(), text.size());
    }
  }

  // A field: the label mark, the label, the value mark and the value.
  void write_field(std::u16string_view label, std::u16string_view value) noexcept;

  // A field whose value is read as UTF-16LE from `bytes`, unaligned, up to
  // the first NUL or `limit` characters, whichever comes first.
  void write_field_le(std::u16string_view label, const unsigned char* bytes,
                      std::size_t limit) noexcept;

  bool failed() const noexcept { return failed_; }
  // The length written so far, and a return to an earlier length: what a
  // producer wrote is taken back when it has nothing to show after all.
  std::size_t size() const noexcept { return size_; }
  void truncate(std::size_t size) noexcept {
    if (size < size_) size_ = size;
  }
  std::u16string_view text() const noexcept { return {data_, size_}; }
  // The accumulated text, copied out; empty when memory ran out for it,
  // which failed() then says.
  std::u16string take() noexcept;
  // The same into `out`, over what it held: a caller that reports file after
  // file into one string reuses its room.
  void take_into(std::u16string& out) noexcept;

 private:
  // Whether a field of `label` and a value of `value_size` units fits the
  // room as it stands, the stream not failed.
  bool fits_field(std::u16string_view label, std::size_t value_size) const noexcept;
  // The label mark, `label` and the value mark, where fits_field said they
  // fit with the value: where the value goes.
  char16_t* put_label(std::u16string_view label) noexcept;
  // Room for `count` more units, or false (and the stream failed).
  bool make_room(std::size_t count) noexcept;
  void write_slow(const char16_t* text, std::size_t count) noexcept;

  static constexpr std::size_t usual_report = 1024;
  std::array<char16_t, usual_report> inline_room_;
  std::unique_ptr<char16_t[]> heap_room_;
  char16_t* data_ = inline_room_.data();
  std::size_t size_ = 0;
  std::size_t capacity_ = usual_report;
  bool failed_ = false;
};

}  // namespace tolmark
