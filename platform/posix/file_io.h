#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace norvale::platform::posix {

// Writes all of content to fd; returns 0 or the errno value.
int WriteAll(int fd, std::string_view content);

// The whole file, nothing when it does not exist; other failures throw.
std::optional<std::string> ReadTextFile(const std::filesystem::path& file,
                                        std::size_t maxBytes = static_cast<std::size_t>(-1));

// WriteFileAtomic with the permission bits of the new file given (the desktop
// entries must be executable); nothing keeps an existing target's bits, or
// else 0666 less the umask.
void WriteFileAtomicWithMode(const std::filesystem::path& target, std::string_view content, std::optional<mode_t> mode);

}  // namespace norvale::platform::posix
