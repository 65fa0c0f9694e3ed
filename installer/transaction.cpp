#include "installer/transaction.h"

#include <charconv>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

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
constexpr std::string_view kBackupInfix = ".backup-";
constexpr std::string_view kAsideInfix = ".failed-";

// A failure of the transaction with the text its box shows.
class InstallFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The installed build, or nothing when the file is missing or is not a whole
// number: such an installation is broken and is replaced like an older one
// (moved aside as a backup), instead of blocking every later install. A file
// that is there but cannot be read stops the run: taking it for "no build"
// would let an older installer replace a newer installation.
std::optional<long long> InstalledBuild(const std::filesystem::path& root) {
    std::optional<std::string> text;
    try {
        text = platform::ReadFileIfPresent(root / "version-build.txt", 4096);
    } catch (const std::exception& failure) {
        throw InstallFailure("Version installée illisible : " + std::string(failure.what()));
    }
    if (!text) return std::nullopt;
    std::string_view digits = *text;
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (digits.substr(0, kByteOrderMark.size()) == kByteOrderMark) digits.remove_prefix(kByteOrderMark.size());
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

bool IsGuidNamed(const std::string& name, std::string_view prefix) {
    return name.rfind(prefix, 0) == 0 && name.size() == prefix.size() + 32;
}

// A staging folder left by an installer that was killed, and a failed
// installation set aside by a rollback whose removal did not finish: nobody
// else can own one while we hold the lock. One that cannot go now is left
// for a later run; it is never read.
void RemoveAbandonedFolders(const std::filesystem::path& localAppData, const std::filesystem::path& root) {
    const std::string aside = platform::PathToUtf8(root.filename()) + std::string(kAsideInfix);
    for (const auto& [folder, prefix] :
         {std::pair{localAppData, std::string(kStagePrefix)}, std::pair{root.parent_path(), aside}}) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (!IsGuidNamed(platform::PathToUtf8(entry.path().filename()), prefix)) continue;
            try {
                platform::DeleteTreeForced(entry.path());
            } catch (...) {
            }
        }
    }
}

// The journal of a transaction that has begun changing the user's files: it
// lies beside the install root, is written before the old root is moved aside
// and removed once the new one is registered or the old one is back. The next
// run reads it to finish or undo what a crash interrupted.
struct Journal {
    int build = 0;
    std::string backup;  // the backup folder's name, empty on a first install
};

std::filesystem::path JournalFile(const std::filesystem::path& root) {
    return root.parent_path() / (platform::PathToUtf8(root.filename()) + ".transaction");
}

void WriteJournal(const std::filesystem::path& root, const Journal& journal) {
    platform::WriteFileAtomic(JournalFile(root),
                              "build=" + std::to_string(journal.build) + "\nbackup=" + journal.backup + "\n");
}

// Nothing when there is no journal. A journal that does not read as one is
// not ours to act on: it is reported, and left for a person to look at.
std::optional<Journal> ReadJournal(const std::filesystem::path& root) {
    const auto file = JournalFile(root);
    std::optional<std::string> text;
    try {
        text = platform::ReadFileIfPresent(file, 4096);
    } catch (const std::exception& failure) {
        throw InstallFailure("Journal d’installation illisible : " + std::string(failure.what()));
    }
    if (!text) return std::nullopt;
    Journal journal;
    bool hasBuild = false;
    bool hasBackup = false;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.rfind("build=", 0) == 0) {
            const std::string_view digits = line.substr(6);
            const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), journal.build);
            hasBuild = parsed.ec == std::errc() && parsed.ptr == digits.data() + digits.size();
        } else if (line.rfind("backup=", 0) == 0) {
            journal.backup = std::string(line.substr(7));
            const std::string backupPrefix = platform::PathToUtf8(root.filename()) + std::string(kBackupInfix);
            hasBackup = journal.backup.empty() || IsGuidNamed(journal.backup, backupPrefix);
        }
    }
    if (!hasBuild || !hasBackup)
        throw InstallFailure("Journal d’installation illisible : " + platform::PathToUtf8(file));
    return journal;
}

void RemoveJournal(const std::filesystem::path& root) {
    std::error_code ignored;
    std::filesystem::remove(JournalFile(root), ignored);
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
    bool journal = false;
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
        FinishInterrupted();
        RemoveAbandonedFolders(localAppData, root_);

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
        const payload::ExtractedFiles written =
            payload::ExtractArchive(archive, app, [this](std::size_t done, std::size_t count) {
                if (done == (count + 1) / 2) Step(kPointExtracting);
            });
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
        Journal journal{context_.buildNumber, {}};
        if (state_.existing) {
            journal.backup = platform::PathToUtf8(root_.filename()) + std::string(kBackupInfix) + Guid::New().Compact();
        }
        WriteJournal(root_, journal);
        state_.journal = true;
        if (state_.existing) {
            const std::filesystem::path backup = root_.parent_path() / platform::PathFromUtf8(journal.backup);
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
        RemoveJournal(root_);
        state_.journal = false;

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

    // What the journal of an interrupted run says, made whole before anything
    // else: an update that lost its root gets its backup back; a new build
    // that was moved in but not registered is registered (or, when that
    // fails, rolled back like any failure after the swap).
    void FinishInterrupted() {
        const auto journal = ReadJournal(root_);
        if (!journal) return;
        std::error_code error;
        std::optional<std::filesystem::path> backup;
        if (!journal->backup.empty()) backup = root_.parent_path() / platform::PathFromUtf8(journal->backup);
        const bool backupThere = backup && std::filesystem::exists(std::filesystem::symlink_status(*backup, error));
        if (!std::filesystem::exists(std::filesystem::symlink_status(root_, error))) {
            if (backupThere) platform::MoveFolder(*backup, root_);
            RemoveJournal(root_);
            return;
        }
        // Anything but the journal's build at the root: the swap never
        // happened, or its rollback put the old version back.
        if (InstalledBuild(root_) != journal->build) {
            RemoveJournal(root_);
            return;
        }
        state_.journal = true;
        state_.created = true;
        if (backupThere) state_.backup = backup;
        Shortcuts();
        WriteUninstallEntry(*context_.registry, root_, journal->build);
        CarryOverStartup(*context_.registry, root_);
        RemoveJournal(root_);
        state_.journal = false;
        state_.created = false;
        state_.backup.reset();
    }

    // The handler's second and third rules: put the previous version back, or
    // say where what is left lies. The failed version is renamed aside before
    // the backup moves back and deleted only then, so that a file held in it
    // never leaves the root without a runnable version.
    std::string Recover() {
        if (state_.success) return {};
        std::error_code error;
        if (state_.backup && std::filesystem::exists(*state_.backup, error)) {
            std::optional<std::filesystem::path> aside;
            try {
                if (state_.created && std::filesystem::exists(std::filesystem::symlink_status(root_, error))) {
                    aside = root_.parent_path() /
                            (platform::PathToUtf8(root_.filename()) + std::string(kAsideInfix) + Guid::New().Compact());
                    platform::MoveFolder(root_, *aside);
                    Step(kPointRollbackAside);
                }
                platform::MoveFolder(*state_.backup, root_);
            } catch (...) {
                if (aside) {
                    try {
                        platform::MoveFolder(*aside, root_);
                    } catch (...) {
                        // The journal stays: the next run moves the backup back.
                    }
                }
                return "\r\nSauvegarde disponible : " + platform::PathToUtf8(*state_.backup);
            }
            state_.backup.reset();
            Step(kPointRollbackRestored);
            RemoveJournal(root_);
            std::string text = "\r\nVersion précédente restaurée.";
            if (aside) {
                try {
                    platform::DeleteTreeForced(*aside);
                } catch (...) {
                    text += "\r\nDossier à supprimer (nouvel essai au prochain lancement) : " +
                            platform::PathToUtf8(*aside);
                }
            }
            return text;
        }
        if (state_.created) {
            // The journal stays: the next run registers this installation.
            return "\r\nInstallation partielle : " + platform::PathToUtf8(root_) +
                   ". Les anciennes versions sont intactes.";
        }
        if (state_.journal) RemoveJournal(root_);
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
