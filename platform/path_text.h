#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvale::platform {

// Paths to and from UTF-8 text. std::filesystem::path built from a plain
// std::string reads it in the ANSI code page on Windows, which mangles "é";
// these two keep the text UTF-8 on every platform.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace norvale::platform
