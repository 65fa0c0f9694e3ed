#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norvale::platform::posix {

// strerror text of an errno value, e.g. "Invalid cross-device link".
std::string ErrnoText(int error);
// PlatformError "<errno text> : <subject>".
[[noreturn]] void ThrowErrno(int error, std::string_view subject);
[[noreturn]] void ThrowErrno(int error, const std::string& subject);
[[noreturn]] void ThrowErrno(int error, const std::filesystem::path& path);

// read()/write()/waitpid() restarted after a signal.
template <typename F>
auto RetryOnInterrupt(F call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

}  // namespace norvale::platform::posix
