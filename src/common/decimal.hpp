#pragma once

#include <array>
#include <cstdint>

namespace tolmark {

// The decimal digits of a 16-bit `value`, at least `width` of them (zeros
// before, up to five digits in all), written at `to` two at a time from a
// table; returns the end.
inline char16_t* put_decimal(char16_t* to, std::uint32_t value, unsigned width = 1) {
  static constexpr auto pairs = [] {
    std::array<std::array<char16_t, 2>, 100> t{};
    for (std::size_t i = 0; i < t.size(); ++i)
      t[i] = {static_cast<char16_t>(u'0' + i / 10), static_cast<char16_t>(u'0' + i % 10)};
    return t;
  }();
  const unsigned digits = value >= 10000  ? 5
                          : value >= 1000 ? 4
                          : value >= 100  ? 3
                          : value >= 10   ? 2
                                          : 1;
  for (unsigned n = digits; n < width && n < 5; ++n) *to++ = u'0';
  const auto two = [&](std::uint32_t v) {
    to[0] = pairs[v][0];
    to[1] = pairs[v][1];
    to += 2;
  };
  switch (digits) {
    case 5:
      *to++ = static_cast<char16_t>(u'0' + value / 10000);
      value %= 10000;
      [[fallthrough]];
    case 4:
      two(value / 100);
      two(value % 100);
      break;
    case 3:
      *to++ = static_cast<char16_t>(u'0' + value / 100);
      two(value % 100);
      break;
    case 2: two(value); break;
    default: *to++ = static_cast<char16_t>(u'0' + value);
  }
  return to;
}

}  // namespace tolmark
