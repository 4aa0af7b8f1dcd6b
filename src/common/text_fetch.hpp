#pragma once

#include <cstdint>
#include <string>

namespace tolmark {

// Texts fetched from the platform come in two calls: a size query without a
// buffer, then a fill into a buffer of exactly the reported size, all NUL
// beforehand. The text kept is what stands before the first NUL (everything
// when there is none), so no terminator ever reaches the report.
//   size_query() -> std::uint32_t count (0: no text)
//   fill(char16_t* buffer, std::uint32_t count) -> bool (false: no text)
// Allocating the buffer may throw; that is the caller's to handle.
template <typename SizeQuery, typename Fill>
std::u16string fetch_text(SizeQuery&& size_query, Fill&& fill) {
  const std::uint32_t count = size_query();
  if (count == 0) return {};
  std::u16string buffer(count, u'\0');
  if (!fill(buffer.data(), count)) return {};
  buffer.resize(buffer.find(u'\0') == std::u16string::npos ? buffer.size() : buffer.find(u'\0'));
  return buffer;
}

}  // namespace tolmark
