#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace norvale {

// UTF-8 helpers without any library. Invalid sequences decode as U+FFFD, the
// way the Windows side reads bytes that are not UTF-8.
std::u32string DecodeUtf8(std::string_view text);
std::string EncodeUtf8(std::u32string_view text);
void AppendUtf8(std::string& out, char32_t codePoint);

// Well-formed UTF-8: shortest forms only, no surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);
// The text itself when it is well-formed, else a repaired copy in `storage`
// with every invalid byte read as U+FFFD (the way the Windows side decodes
// bytes that are not UTF-8); valid parts are kept byte for byte.
std::string_view AsValidUtf8(std::string_view text, std::string& storage);

// Length in UTF-16 code units: the unit the Windows side counts characters in.
std::size_t Utf16Length(std::string_view text);

// Unicode white space (Zs, Zl, Zp and the controls tab to carriage return,
// U+0085): the set a .NET Trim() removes.
bool IsWhiteSpace(char32_t c);
std::string Trim(std::string_view text);
// Empty, or nothing but such white space.
bool IsBlank(std::string_view text);

}  // namespace norvale
