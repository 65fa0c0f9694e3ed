#include "installer/transaction.h"

#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/guid.h"
#include "common/release.h"
#include "installer/registration.h"
#include "payload/archive/payload_archive.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/named_mutex.h"
#include "platform/path_text.h"
#include "platform/process.h"

namespace norvale::installer {

namespace {

constexpr std::string_view kStagePrefix = "QV-Alpha4-Setup-";
constexpr std::string_view kClientProcess = "Norvale-V11";

// A failure of the transaction with the text its box shows.
class InstallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The installed build, or nothing when the file is missing, unreadable or not
// a whole number: such an installation is broken and is replaced like an
// older one (moved aside as a backup), instead of blocking every later install.
std::optional<long long> InstalledBuild(const std::filesystem::path& root) {
    std::optional<std::string> text;
    try {
        text = platform::ReadFileIfPresent(root / "version-build.txt");
    } catch (...) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
    while (!digits.empty() && std::string_view(" \t\r\n").find(digits.back()) != std::string_view::npos) {
        digits.remove_suffix(1);
    }
    long long build = 0;
    const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), build);
    if (digits.empty() || parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
    return build;
}

bool AnyBlockingProcess(const InstallerContext& context) {
    for (const std::string_view name : kBlockingProcesses) {
        if (context.processRunning(name)) return true;
    }
    return false;
}

// A staging folder left by an installer that was killed: nobody else can own
// one while we hold the lock.
void RemoveAbandonedStages(const std::filesystem::path& localAppData) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(localAppData, error)) {
        const std::string name = platform::PathToUtf8(entry.path().filename());
        if (name.rfind(kStagePrefix, 0) != 0 || name.size() != kStagePrefix.size() + 32) continue;
        try {
            platform::DeleteTreeForced(entry.path());
        } catch (...) {
            // Left for a later run; it is never read.
        }
    }
}

void WriteBytes(const std::filesystem::path& file, std::string_view bytes) {
    if (!platform::CreateNewFile(file, bytes)) throw InstallFailure("Fichier déjà présent : " + file.string());
}

void StartClient(const std::filesystem::path& root) { platform::StartDetached({ClientProgram(root), {}, root, false}); }

struct State {
    std::unique_ptr<platform::NamedMutex> lock;
    bool existing = false;
    std::optional<std::filesystem::path> stage;
    std::optional<std::filesystem::path> backup;
    bool created = false;
    bool success = false;
};

class Transaction {
public:
    explicit Transaction(const InstallerContext& context) : context_(context) {}

    int Run() {
        const auto localAppData = platform::LocalAppData();
        try {
            if (!localAppData) throw InstallFailure("LOCALAPPDATA introuvable");
            root_ = InstallRoot(*localAppData);
            return Steps(*localAppData);
        } catch (const std::exception& failure) {
            const std::string text = failure.what() + Recover();
            Show(text, platform::BoxButtons::Ok, platform::BoxIcon::Error);
            return 1;
        }
    }

    ~Transaction() {
        if (state_.lock) state_.lock->Release();
        if (state_.stage) {
            try {
                platform::DeleteTreeForced(*state_.stage);
            } catch (...) {
                // A staging folder that cannot go now goes at the next run.
            }
        }
    }

    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    void Step(int number) {
        if (context_.stepReached) context_.stepReached(number);
    }

    platform::BoxAnswer Show(const std::string& text, platform::BoxButtons buttons, platform::BoxIcon icon) {
        return context_.boxes->Show({text, InstallerTitle(context_.buildNumber), buttons, icon});
    }

    int Steps(const std::filesystem::path& localAppData) {
        Step(4);
        state_.lock = platform::NamedMutex::TryAcquire(context_.lockName);
        if (!state_.lock) throw InstallFailure("Une installation est déjà en cours.");
        RemoveAbandonedStages(localAppData);

        Step(5);
        std::error_code error;
        state_.existing = std::filesystem::exists(std::filesystem::symlink_status(root_, error));

        Step(6);
        if (context_.update && !state_.existing) throw InstallFailure("Application à mettre à jour introuvable.");

        Step(7);
        if (state_.existing) {
            const auto installed = InstalledBuild(root_);
            if (installed && *installed >= context_.buildNumber) {
                throw InstallFailure("Cette version ou une version plus récente est déjà installée.");
            }
        }

        Step(8);
        if (!context_.update) {
            const std::string question = "Installer Norvale Alpha " + ReleaseName(context_.buildNumber) +
                                         " ? Fermez les anciennes versions et OMSI.";
            if (Show(question, platform::BoxButtons::YesNo, platform::BoxIcon::Question) != platform::BoxAnswer::Yes) {
                return 0;
            }
        }

        Step(9);
        if (context_.update) {
            for (int wait = 0; wait < context_.clientWaits && context_.processRunning(kClientProcess); ++wait) {
                std::this_thread::sleep_for(context_.clientWaitStep);
            }
        }

        Step(10);
        if (AnyBlockingProcess(context_)) throw InstallFailure("Fermez Norvale et OMSI avant installation.");

        Step(11);
        state_.stage = localAppData / (std::string(kStagePrefix) + Guid::New().Compact());
        std::filesystem::create_directories(*state_.stage);

        Step(12);
        const std::filesystem::path archive = *state_.stage / "payload.zip";
        WriteBytes(archive, context_.payload.archive);

        Step(13);
        const std::filesystem::path app = *state_.stage / "app";
        const payload::ExtractedFiles written = payload::ExtractArchive(archive, app);
        payload::VerifyTree(app, payload::ParseManifest(context_.payload.manifest), &written);

        Step(14);
        if (context_.selfTest) SelfTest(app);

        Step(15);
        if (AnyBlockingProcess(context_)) {
            throw InstallFailure("Une application de conduite est ouverte. Installation reportée.");
        }

        Step(16);
        std::filesystem::create_directories(root_.parent_path());

        Step(17);
        if (state_.existing) {
            const std::filesystem::path backup =
                root_.parent_path() / (platform::PathToUtf8(root_.filename()) + ".backup-" + Guid::New().Compact());
            state_.backup = backup;
            platform::MoveFolder(root_, backup);
        }

        Step(18);
        platform::MoveFolder(app, root_);
        state_.created = true;

        Step(19);
        Shortcuts();

        Step(20);
        WriteUninstallEntry(*context_.registry, root_, context_.buildNumber);

        Step(21);
        CarryOverStartup(*context_.registry, root_);

        Step(22);
        state_.success = true;

        if (context_.update) {
            Step(23);
            StartClient(root_);
            return 0;
        }
        Step(24);
        if (Show("Autotest réussi. Ouvrir la nouvelle application ?", platform::BoxButtons::YesNo,
                 platform::BoxIcon::Question) == platform::BoxAnswer::Yes) {
            StartClient(root_);
        }
        return 0;
    }

    void SelfTest(const std::filesystem::path& app) {
        const std::string prefix = "Autotest des pages WPF en échec : ";
        platform::ChildSpec spec{ClientProgram(app), {"--check-ui"}, app, true};
        spec.timeLimit = context_.selfTestLimit;
        spec.keepLastOutputBytes = 4096;
        const platform::ChildResult result = platform::RunChild(spec);
        if (result.timedOut) throw InstallFailure(prefix + "délai dépassé.");
        if (result.exitCode == 0) return;
        std::optional<std::string> report;
        try {
            report = platform::ReadFileIfPresent(app / "ERREUR-V11.txt");
        } catch (...) {
        }
        throw InstallFailure(prefix + (report ? *report : std::string("Erreur inconnue.")));
    }

    void Shortcuts() {
        platform::ChildSpec spec{ClientProgram(root_), {"--shortcuts"}, root_, true};
        spec.timeLimit = context_.shortcutsLimit;
        spec.keepLastOutputBytes = 4096;
        const platform::ChildResult result = platform::RunChild(spec);
        if (result.timedOut) throw InstallFailure("Création des raccourcis impossible. Délai dépassé.");
        if (result.exitCode != 0) throw InstallFailure("Création des raccourcis impossible.");
    }

    // The handler's second and third rules: put the previous version back, or
    // say where what is left lies.
    std::string Recover() {
        if (state_.success) return {};
        std::error_code error;
        if (state_.backup && std::filesystem::exists(*state_.backup, error)) {
            try {
                if (state_.created && std::filesystem::exists(std::filesystem::symlink_status(root_, error))) {
                    platform::DeleteTreeForced(root_);
                }
                platform::MoveFolder(*state_.backup, root_);
                state_.backup.reset();
                return "\r\nVersion précédente restaurée.";
            } catch (...) {
                return "\r\nSauvegarde disponible : " + platform::PathToUtf8(*state_.backup);
            }
        }
        if (state_.created) {
            return "\r\nInstallation partielle : " + platform::PathToUtf8(root_) +
                   ". Les anciennes versions sont intactes.";
        }
        return {};
    }

    const InstallerContext& context_;
    std::filesystem::path root_;
    State state_;
};

}  // namespace

std::string InstallerTitle(int buildNumber) { return "Norvale - Alpha " + ReleaseName(buildNumber) + " (Cloud WPF)"; }

std::filesystem::path InstallRoot(const std::filesystem::path& localAppData) {
    return localAppData / "Norvale" / "Application-V1.1-Cloud";
}

int RunInstaller(const InstallerContext& context) {
    Transaction transaction(context);
    return transaction.Run();
}

}  // namespace norvale::installer
