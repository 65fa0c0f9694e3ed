#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::test_support {

// The file's bytes as they are; nothing when it cannot be opened.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& file);

// Replaces the file with these bytes, creating its folders; throws
// std::runtime_error when it cannot be written.
void WriteWholeFile(const std::filesystem::path& file, std::string_view content);

// Windows' C runtime writes "\r\n" for "\n" on text streams.
std::string WithoutCarriageReturns(std::string text);

}  // namespace norvale::test_support
