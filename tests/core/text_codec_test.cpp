#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>

#include "common/text_codec.hpp"
#include "generated.hpp"

namespace tolmark {
namespace {

TEST(TextCodec, EveryByteStringRoundTrips) {
  const std::string cases[] = {
      "plain.exe",
      "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80.dll",  // two, three and four bytes
      "\xff\xfe.exe",                                   // never UTF-8
      "\xc3",                                           // cut sequence at the end
      "\xc0\xaf",                                       // overlong slash
      "\xed\xa0\x80",                                   // encoded surrogate
      "\xf4\x90\x80\x80",                               // past U+10FFFF
      std::string("a\0b", 3),
  };
  // One string written over case after case, as a thread's name is.
  std::string reused = "a longer name than any of the cases";
  for (const std::string& bytes : cases) {
    EXPECT_EQ(bytes_from_utf16(utf16_from_bytes(bytes)), bytes)
        << escaped_line(utf16_from_bytes(bytes));
    bytes_from_utf16(utf16_from_bytes(bytes), reused);
    EXPECT_EQ(reused, bytes) << escaped_line(utf16_from_bytes(bytes));
  }
}

TEST(TextCodec, InvalidBytesBecomeLoneSurrogatesAndValidTextDecodes) {
  EXPECT_EQ(utf16_from_bytes("\xff"
                             "a"),
            u"\xdcff"
            u"a");
  EXPECT_EQ(utf16_from_bytes("\xf0\x9f\x98\x80"), u"\U0001F600");
}

TEST(TextCodec, PrintedTextIsAlwaysValidUtf8) {
  EXPECT_EQ(utf8_from_utf16(u"\U0001F600\xe9"), "\xf0\x9f\x98\x80\xc3\xa9");
  EXPECT_EQ(utf8_from_utf16(std::u16string(1, u'\xd800') + u"x" + std::u16string(1, u'\xdcff')),
            "\xef\xbf\xbdx\xef\xbf\xbd");
  // Long texts, each kind of character and a pair split across every place
  // where the conversion hands its output on in pieces.
  for (std::size_t lead = 500; lead < 1040; ++lead) {
    const std::u16string text = std::u16string(lead, u'a') + u"\U0001F600\xe9\x4e2d" +
                                std::u16string(1, u'\xdc00') + std::u16string(lead, u'b');
    const std::string want = std::string(lead, 'a') + "\xf0\x9f\x98\x80\xc3\xa9\xe4\xb8\xad" +
                             "\xef\xbf\xbd" + std::string(lead, 'b');
    ASSERT_EQ(utf8_from_utf16(text), want) << lead;
  }
  std::u16string wide(3000, u'\x4e2d');
  std::string three;
  for (int i = 0; i < 3000; ++i) three += "\xe4\xb8\xad";
  EXPECT_EQ(utf8_from_utf16(wide), three);
}

TEST(TextCodec, EscapedLineIsPrintableAndNamesEveryCodeUnit) {
  EXPECT_EQ(escaped_line(u"\x0004[A]\x0001\nB:\x0002\\ \xe9"),
            "\\u0004[A]\\u0001\\u000aB:\\u0002\\\\ \\u00e9");
  // Long lines, the escapes falling across every place where the output is
  // handed on in pieces.
  for (std::size_t lead = 480; lead < 1040; lead += 1) {
    const std::u16string text =
        std::u16string(lead, u'a') + u"\\\x0001\xe9" + std::u16string(lead, u'b');
    ASSERT_EQ(escaped_line(text),
              std::string(lead, 'a') + "\\\\\\u0001\\u00e9" + std::string(lead, 'b'))
        << lead;
  }
}

// The units at the edges of the printable range, each at every place of a
// run that is tested several units at once: the first and last printable
// stay, their neighbours and the high units are escaped.
TEST(TextCodec, EscapedLineTellsEveryEdgeUnitWhereverItStands) {
  // Among them a printable byte or a backslash under a high one, and the
  // last unit below the sign bit.
  const std::pair<char16_t, std::string> edges[] = {{u'\x1f', "\\u001f"},
                                                    {u' ', " "},
                                                    {u'~', "~"},
                                                    {u'\x7f', "\\u007f"},
                                                    {u'\\', "\\\\"},
                                                    {u'[', "["},
                                                    {u']', "]"},
                                                    {u'\x8000', "\\u8000"},
                                                    {u'\xffff', "\\uffff"},
                                                    {u'\x0100', "\\u0100"},
                                                    {u'\x0141', "\\u0141"},
                                                    {u'\x015c', "\\u015c"},
                                                    {u'\x7fff', "\\u7fff"}};
  for (const auto& [unit, written] : edges) {
    for (std::size_t at = 0; at < 20; ++at) {
      std::u16string text(24, u'x');
      text[at] = unit;
      std::string expected(24, 'x');
      expected.replace(at, 1, written);
      ASSERT_EQ(escaped_line(text), expected) << std::hex << unsigned{unit} << " at " << at;
    }
  }
  // Appended after what the line already holds.
  std::string line = "name\t";
  append_escaped_line(
      u"a\x0001"
      u"b",
      line);
  EXPECT_EQ(line, "name\ta\\u0001b");
}

// A long line goes out through a buffer of its own a piece at a time: runs
// of units to escape, each run at every place around the pieces' ends, give
// the line written unit by unit.
TEST(TextCodec, EscapedLineCrossesItsPiecesWhateverStandsThere) {
  const auto one_by_one = [](std::u16string_view text) {
    std::string out;
    char escape[8];
    for (const char16_t c : text) {
      if (c == u'\\') {
        out += "\\\\";
      } else if (c >= 0x20 && c <= 0x7E) {
        out += static_cast<char>(c);
      } else {
        std::snprintf(escape, sizeof escape, "\\u%04x", unsigned{c});
        out += escape;
      }
    }
    return out;
  };
  for (const char16_t unit : {u'\x0004', u'\xffff', u'\\'}) {
    for (const std::size_t run : {1, 5, 9, 16}) {
      for (std::size_t at = 360; at < 530; ++at) {
        std::u16string text(700, u'x');
        for (std::size_t i = at; i < at + run; ++i) text[i] = unit;
        ASSERT_EQ(escaped_line(text), one_by_one(text))
            << std::hex << unsigned{unit} << std::dec << " x" << run << " at " << at;
      }
    }
  }
}

TEST(TextCodec, RenderedReportDropsMarkupAndSeparatesSections) {
  const std::u16string report = fixtures::header_report(u"PE", u"I386", u"Executable ") +
                                u"\x0004\n[.NET]\x0001\nCLR Version:      \x0002v4.0.30319";
  EXPECT_EQ(rendered_text(report),
            u"[EXEHeader]\nHeader type:      PE\nMachine:          I386\n"
            u"Characteristics:  Executable\n\n[.NET]\nCLR Version:      v4.0.30319\n");
}

}  // namespace
}  // namespace tolmark
