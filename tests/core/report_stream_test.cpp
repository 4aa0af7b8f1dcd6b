#include "common/report_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/markup.hpp"

namespace tolmark {
namespace {

// A field's value read from UTF-16LE bytes: up to the first NUL or the
// limit, wherever the NUL stands against the eight characters tested at once.
TEST(ReportStream, FieldValueEndsAtTheFirstNulOrTheLimit) {
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t nul = 0; nul <= length; ++nul) {  // nul == length: none
      std::vector<unsigned char> bytes;
      std::u16string text;
      for (std::size_t i = 0; i < length; ++i) {
        const char16_t c = i == nul ? u'\0' : static_cast<char16_t>(0x0141 + i);
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
        if (i < nul) text += c;
      }
      for (const std::size_t limit : {length, length / 2}) {
        report_stream out;
        out.write_field_le(u"L", bytes.data(), limit);
        const std::u16string want = std::u16string{mark_label} + u"L" + mark_value +
                                    text.substr(0, std::min(text.size(), limit));
        ASSERT_EQ(out.take(), want)
            << "length " << length << ", NUL at " << nul << ", limit " << limit;
      }
    }
  }
}

// Past the room in the object the text moves to the heap whole; a producer's
// writes are taken back by truncation.
TEST(ReportStream, GrowsPastItsOwnRoomAndTakesWritesBack) {
  report_stream out;
  std::u16string want;
  for (int i = 0; i < 3000; ++i) {
    const std::u16string piece =
        u"piece " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26));
    out.write(piece);
    want += piece;
  }
  const std::size_t kept = out.size();
  out.put(u'x');
  out.write_field(u"label", u"value");
  out.truncate(kept);
  EXPECT_FALSE(out.failed());
  EXPECT_EQ(out.take(), want);
}

}  // namespace
}  // namespace tolmark
