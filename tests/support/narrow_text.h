// Wide text for messages and transcripts, which our texts keep to ASCII.
#pragma once

#include <string>
#include <string_view>

namespace tideloom::test_support {

// `text` with each ASCII character kept and every other one written as '?'.
inline std::string narrow(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace tideloom::test_support
