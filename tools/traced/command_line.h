// Splits a command line the way a Windows program's start-up does.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tideloom::traced {

// Arguments are parted by spaces and tabs outside double quotes; 2n backslashes
// before a quote stand for n and the quote opens or closes a quoted part, 2n + 1
// stand for n and a literal quote; other backslashes are literal.
std::vector<std::wstring> split_command_line(std::wstring_view line);

}  // namespace tideloom::traced
