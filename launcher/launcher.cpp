/*
 * Unpacks the carried installer program into a new folder below the local application data folder,
 * runs it there and turns its result into an exit code or an error text. RunLauncher calls Run,
 * which hands back an Outcome: a plain number ends the launcher silently, a text becomes the one
 * box and exit code 1. Exceptions from the file and process calls are turned into such texts. The
 * temporary folder belongs to a local of Run, so it is removed before the box waits for an answer.
 */
#include "launcher/launcher.h"

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "common/guid.h"
#include "common/release.h"
#include "common/utf8.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/platform_constants.h"
#include "platform/platform_error.h"
#include "platform/process.h"

namespace norvale::launcher {

namespace {

// The tests spell this prefix out again to recognise the installer's folder and any leftover, so
// both must change together.
constexpr std::string_view kFolderPrefix = "QV-Alpha41-Lanceur-";

// Removes the temporary folder on every way out; a failure is ignored.
class TemporaryFolder {
public:
    explicit TemporaryFolder(std::filesystem::path path) : path_(std::move(path)) {}
    ~TemporaryFolder() {
        // An exception leaving a destructor would end the program before the box is shown.
        try {
            platform::DeleteTreeForced(path_);
        } catch (...) {
        }
    }
    // A copy would delete the folder while the other object still uses it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A new folder whose name was never taken before this call.
std::filesystem::path CreateFreshFolder(const std::filesystem::path& parent) {
    std::filesystem::create_directories(parent);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::filesystem::path folder = parent / (std::string(kFolderPrefix) + Guid::New().Compact().substr(0, 16));
        // A name already taken gives false and leads to another try with a new random name; other
        // errors throw and end the loop at once.
        if (std::filesystem::create_directory(folder)) return folder;
    }
    throw std::runtime_error("Impossible de créer un dossier temporaire dans " + parent.string());
}

// What Run hands back. With error set, RunLauncher shows it and returns 1, whatever exitCode
// holds. The constructors are implicit so that Run can return a number or a text directly; a
// literal needs its own, since going through std::string would take two user-defined conversions.
struct Outcome {
    int exitCode = 1;
    std::optional<std::string> error;      // the box to show, if any
    Outcome(int code) : exitCode(code) {}  // NOLINT(google-explicit-constructor): the installer's own result
    Outcome(std::string text) : error(std::move(text)) {}  // NOLINT(google-explicit-constructor): a failure
    Outcome(const char* text) : error(text) {}             // NOLINT(google-explicit-constructor)
};

Outcome Run(const LauncherContext& context) {
    const auto local = platform::LocalAppData();
    if (!local) return "LOCALAPPDATA introuvable";
    // Declared outside the try block so that the folder lives until Run returns, after the child
    // has ended.
    std::optional<TemporaryFolder> folder;
    try {
        folder.emplace(CreateFreshFolder(*local));
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    const std::filesystem::path program = folder->Path() / ("installer" + std::string(platform::kExecutableSuffix));
    try {
        if (!platform::CreateNewFile(program, context.installer)) return "Fichier déjà présent : " + program.string();
        // Owner only, and runnable where that is a permission.
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }

    std::vector<std::string> installerArguments;
    // Only this exact spelling, given once, is accepted: other case, a trailing space or a
    // repeated switch ends in the box below, and the installer is never started.
    if (context.arguments.size() == 1 && context.arguments[0] == "--mise-a-jour") {
        installerArguments.push_back("-MiseAJour");
    } else if (!context.arguments.empty()) {
        return "Argument inconnu";
    }

    platform::ChildSpec spec{program, installerArguments, folder->Path(), true};
    spec.keepLastOutputBytes = kKeptOutputBytes;
    platform::ChildResult result;
    try {
        result = platform::RunChild(spec);
    } catch (const std::exception& failure) {
        return std::string(failure.what());
    }
    // The installer reports its own failures in its box and ends with 1
    // without a word: nothing more to say then.
    if (result.exitCode == 0 || (result.exitCode == 1 && result.output.empty())) {
        // Only 0 or 1 gets here, so the cast loses nothing. Output of a run that ended with 0 is
        // dropped.
        return static_cast<int>(result.exitCode);
    }
    std::string text = ExitStatusText(result.exitCode);
    if (!result.output.empty()) text += "\n" + result.output;
    return text;
}

}  // namespace

std::string ExitStatusText(std::int64_t code) {
    if (code >= 0 && code < 65536) return "exit status " + std::to_string(code);
    char hex[32];
    // Keeps the low 32 bits, so a negative code prints as its unsigned form: -1073741819 gives
    // 0xc0000005.
    std::snprintf(hex, sizeof hex, "0x%llx", static_cast<unsigned long long>(static_cast<std::uint32_t>(code)));
    return hex;
}

std::string BoxText(std::string_view text) {
    std::string storage;
    const std::string_view valid = AsValidUtf8(text, storage);
    std::string out;
    out.reserve(valid.size());
    for (const char c : valid) {
        if (c == '\0') {
            // One byte becomes three here, so the text can outgrow the reserved size: "a", NUL,
            // "b" ends up as five bytes.
            AppendUtf8(out, U'\uFFFD');
        } else {
            out += c;
        }
    }
    return out;
}

int RunLauncher(const LauncherContext& context) {
    Outcome outcome(1);
    try {
        outcome = Run(context);
    } catch (const std::exception& failure) {
        outcome = Outcome(std::string(failure.what()));
    }
    // The folder is gone by now; the box comes after it.
    if (!outcome.error) return outcome.exitCode;
    context.boxes->Show({BoxText(*outcome.error), "Norvale - Alpha " + ReleaseName(context.buildNumber),
                         platform::BoxButtons::Ok, platform::BoxIcon::Error});
    return 1;
}

}  // namespace norvale::launcher
