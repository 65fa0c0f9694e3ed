/*
 * Turns the raw texts of a /proc entry into a bare image name, by string work alone. The exe
 * target is preferred, argv[0] replaces it for a Wine loader, and comm serves when there is no
 * target.
 */
#include "platform/posix/proc_image_name.h"

#include "common/ascii.h"

namespace norvale::platform::posix {

namespace {

std::string_view LastComponent(std::string_view path, std::string_view separators) {
    const std::size_t slash = path.find_last_of(separators);
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsWineLoader(std::string_view base) {
    const std::string lower = AsciiLower(base);
    return lower == "wine" || lower == "wine64" || lower == "wine-preloader" || lower == "wine64-preloader";
}

}  // namespace

std::string WithoutExtension(std::string_view fileName) {
    // The last dot counts: "a.b.exe" gives "a.b".
    const std::size_t dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(fileName);
    return std::string(fileName.substr(0, dot));
}

std::string ImageNameFromProc(std::string_view exeTarget, std::string_view argv0, std::string_view comm) {
    constexpr std::string_view kDeleted = " (deleted)";
    if (exeTarget.size() > kDeleted.size() && exeTarget.substr(exeTarget.size() - kDeleted.size()) == kDeleted) {
        exeTarget.remove_suffix(kDeleted.size());
    }
    if (!exeTarget.empty()) {
        const std::string_view base = LastComponent(exeTarget, "/");
        if (IsWineLoader(base)) {
            const std::string_view windowsImage = LastComponent(argv0, "/\\");
            // With exe "/usr/bin/wine64-preloader" and argv[0] "C:\Games\openomsi.exe" the result
            // is "openomsi". An empty last component falls through to the loader's own name.
            if (!windowsImage.empty()) return WithoutExtension(windowsImage);
        }
        return WithoutExtension(base);
    }
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.remove_suffix(1);
    // The kernel ends comm with a newline, which would otherwise defeat a name comparison.
    return WithoutExtension(comm);
}

}  // namespace norvale::platform::posix
