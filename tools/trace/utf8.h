// Wide text as the tools write it out.
#pragma once

#include <string>
#include <string_view>

namespace tideloom::trace {

// `text`, one wchar_t a code point, as UTF-8.
std::string utf8(std::wstring_view text);

}  // namespace tideloom::trace
