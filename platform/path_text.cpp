/*
 * Converts by copying the bytes through std::u8string, which std::filesystem takes as UTF-8
 * whatever the locale or code page.
 */
#include "platform/path_text.h"

namespace norvale::platform {

std::filesystem::path PathFromUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace norvale::platform
