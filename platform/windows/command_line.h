#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace norvale::platform::windows {

// One argument quoted by the standard rules, so that CommandLineToArgvW and
// the C runtime read it back unchanged: quotes around it when it is empty or
// holds a blank, tab or quote; a quote escaped by a backslash, and the
// backslashes just before a quote or the closing quote doubled.
std::wstring QuoteArgument(std::wstring_view argument);

// The arguments quoted and joined by single blanks (ShellExecuteExW's lpParameters).
std::wstring JoinArguments(const std::vector<std::wstring>& arguments);

// A whole command line: the program always in quotes (argv[0] knows no
// escapes; a path holds no quote), then the arguments.
std::wstring BuildCommandLine(std::wstring_view program, const std::vector<std::wstring>& arguments);

}  // namespace norvale::platform::windows
