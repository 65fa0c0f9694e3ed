/*
 * Turns errno values into text and into PlatformError exceptions that also carry the number.
 */
#include "platform/posix/system_error.h"

#include <cstring>

#include "platform/platform_error.h"

namespace norvale::platform::posix {

std::string ErrnoText(int error) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

void ThrowErrno(int error, std::string_view subject) {
    std::string message = ErrnoText(error);
    if (!subject.empty()) {
        message += " : ";
        message += subject;
    }
    throw PlatformError(message, error);
}

// The explicit string_view selects the first overload; passing the string itself would make this
// function call itself without end.
void ThrowErrno(int error, const std::string& subject) { ThrowErrno(error, std::string_view(subject)); }

// The temporary string outlives the call, which copies it into the message.
void ThrowErrno(int error, const std::filesystem::path& path) { ThrowErrno(error, path.string()); }

}  // namespace norvale::platform::posix
