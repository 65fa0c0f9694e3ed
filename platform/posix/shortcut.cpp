/*
 * Writes and reads application shortcuts as freedesktop desktop entries. MakeLink fills a key file
 * from a LinkSpec and writes it out in one atomic step; ReadLink parses such a file back into a
 * LinkSpec. Both use the same group and key names, so a key changed on one side must change on the
 * other.
 */
#include "platform/shortcut.h"

#include <system_error>

#include "platform/posix/file_io.h"
#include "platform/posix/key_file.h"
#include "platform/posix/system_error.h"

namespace norvale::platform {

namespace {
constexpr std::string_view kGroup = "Desktop Entry";
}

void MakeLink(const LinkSpec& spec) {
    posix::KeyFile entry;
    entry.Set(kGroup, "Type", "Application");
    entry.Set(kGroup, "Version", "1.0");
    // The displayed name comes from the file name: "Norvale - Cloud.desktop" shows as "Norvale -
    // Cloud".
    entry.Set(kGroup, "Name", spec.link.stem().string());
    if (!spec.description.empty()) entry.Set(kGroup, "Comment", spec.description);
    entry.Set(kGroup, "Exec", posix::ExecLine(spec.target.string(), spec.arguments));
    if (!spec.workingFolder.empty()) entry.Set(kGroup, "Path", spec.workingFolder.string());
    if (!spec.iconFile.empty()) entry.Set(kGroup, "Icon", spec.iconFile.string());
    // The shell link's icon index has no desktop-entry key; kept for ReadLink.
    entry.Set(kGroup, "X-Norvale-IconIndex", std::to_string(spec.iconIndex));
    entry.Set(kGroup, "Terminal", "false");
    // Renamed over an existing entry of that name: replaced, never a second copy.
    // Executable, as desktop environments require of launchers on the desktop.
    posix::WriteFileAtomicWithMode(spec.link, entry.Serialize(), 0755);
}

std::optional<LinkSpec> ReadLink(const std::filesystem::path& link) {
    std::optional<std::string> text;
    try {
        text = posix::ReadTextFile(link);
    } catch (const std::exception&) {
        // A file that cannot be read is reported like an absent one, so callers get no exception
        // from the read.
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    const posix::KeyFile entry = posix::KeyFile::Parse(*text);
    const std::optional<std::string> exec = entry.Get(kGroup, "Exec");
    // Exec holds the target and its arguments; without it there is no link to describe.
    if (!exec) return std::nullopt;
    const posix::ExecParts parts = posix::ParseExecLine(*exec);
    LinkSpec spec;
    spec.link = link;
    spec.target = parts.program;
    spec.arguments = parts.arguments;
    // MakeLink leaves out empty optional values, so a missing key reads back as an empty field.
    spec.workingFolder = entry.Get(kGroup, "Path").value_or("");
    spec.iconFile = entry.Get(kGroup, "Icon").value_or("");
    spec.description = entry.Get(kGroup, "Comment").value_or("");
    try {
        spec.iconIndex = std::stoi(entry.Get(kGroup, "X-Norvale-IconIndex").value_or("0"));
    } catch (const std::exception&) {
        // stoi throws on text that is no number or is out of range; the link stays usable with
        // index 0.
        spec.iconIndex = 0;
    }
    return spec;
}

}  // namespace norvale::platform
