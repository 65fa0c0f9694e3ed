/*
 * Looks for a newer release in the Cloud's catalogue, downloads it, checks it and starts it in
 * place of the running client. CheckUpdate drives the whole path on the interface thread:
 * catalogue, offer, signature when a key is set, the user's consent, download, end of the
 * sessions, start of the file. The two network steps run on a worker through Await, whose nested
 * event loop keeps the window working, so a drive may begin or the window may close meanwhile;
 * hence the repeated tests after each wait. updateChecking keeps out a second run, and Finish
 * releases it.
 */
#include "client/update/update_checker.h"

#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "client/drive/drive_host.h"
#include "client/pages/settings.h"
#include "client/session/cloud_task.h"
#include "client/shell/interface.h"
#include "cloud/client/update_transfer.h"
#include "common/clock.h"
#include "common/record/record_json.h"
#include "common/release.h"
#include "common/sha256.h"
#include "engine/drive_state.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/message_box.h"
#include "platform/system_proxy.h"
#include "platform/user_registry.h"

namespace norvale::client {
namespace {

namespace key = engine::key;

constexpr std::size_t kDownloadBlock = 65536;

// Brings the catalogue's digest to the letter case FileSha256 gives, so that a plain string
// comparison ignores case.
std::string UpperHex(std::string text) {
    // std::toupper is defined only for unsigned char values and EOF, so a char that may be
    // negative is cast first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return text;
}

// Receives the download into the open file, in blocks of 64 KiB.
class ReleaseReceiver final : public cloud::HttpsReceiver {
public:
    // Keeps the stream and the progress function by reference: both must outlive the receiver.
    ReleaseReceiver(std::ofstream& out, std::int64_t size,
                    const std::function<void(std::int64_t, std::int64_t)>& progress)
        : out_(out), size_(size), progress_(progress) {}

    bool OnHeaders(int status, std::optional<std::uint64_t> length) override {
        // A declared length other than the catalogue's size stops the transfer before anything is
        // written: with a size of 1000, a declared 999 throws. An answer that declares no length
        // passes here and is bounded by Flush and by the final total.
        if (status != 200 || (length && *length != static_cast<std::uint64_t>(size_))) {
            throw UpdateFailure("Taille de téléchargement incorrecte.");
        }
        // Set only once status and length have passed, so HeadersSeen() is false both for a
        // refused answer and for none at all.
        headers_ = true;
        return true;
    }
    bool OnBody(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Takes only what the block still has room for, so block_ never exceeds 65536 bytes.
            // With 60000 held and 10000 arriving, 5536 complete the block, which is flushed, and
            // 4464 start the next one.
            const std::size_t take = std::min(bytes.size(), kDownloadBlock - block_.size());
            block_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (block_.size() == kDownloadBlock) Flush();
        }
        return true;
    }
    // OnBody flushes full blocks only; the last, partly filled one stays in memory until
    // DownloadRelease calls this after the transfer.
    void Flush() {
        if (block_.empty()) return;
        total_ += static_cast<std::int64_t>(block_.size());
        // Compared before the write, so a block that would take the file past the expected size
        // never reaches it.
        if (total_ > size_) throw UpdateFailure("Téléchargement trop volumineux.");
        out_.write(block_.data(), static_cast<std::streamsize>(block_.size()));
        if (!out_) throw std::runtime_error("Écriture du téléchargement impossible.");
        block_.clear();
        if (progress_) progress_(total_, size_);
    }
    bool HeadersSeen() const { return headers_; }
    std::int64_t Total() const { return total_; }

private:
    std::ofstream& out_;
    std::int64_t size_;
    const std::function<void(std::int64_t, std::int64_t)>& progress_;
    std::string block_;
    // Counts the bytes flushed, not those received: what still lies in block_ is missing from it
    // until Flush.
    std::int64_t total_ = 0;
    bool headers_ = false;
};

std::filesystem::path DefaultDownloads() {
    const std::optional<std::filesystem::path> local = platform::LocalAppData();
    if (!local) throw std::runtime_error("Dossier des données locales introuvable.");
    return *local / "Norvale" / "Mises-a-jour";
}

// Waits on the interface thread for work done on a worker thread.
template <typename T>
T Await(QObject* context, std::function<T()> work) {
    // Timers, clicks and even the closing of the window are handled while this loop runs, so a
    // caller must test again whatever it relied on before the wait.
    QEventLoop loop;
    std::optional<TaskOutcome<T>> result;
    RunThenCallback<T>(context, std::move(work), [&](TaskOutcome<T> outcome) {
        result = std::move(outcome);
        loop.quit();
    });
    loop.exec();
    // The loop can also end without the callback having run, for example when the application
    // quits; there is then no outcome to read.
    if (!result) throw std::runtime_error("Mise à jour interrompue.");
    // The worker's exception goes on here with its own type, so callers catch it as if the work
    // had run on this thread.
    if (!result->value) std::rethrow_exception(result->failure);
    return std::move(*result->value);
}

// The update's requests go through the user's system proxy, as every other
// program of a managed network must.
cloud::HttpsRequest ReleaseRequest(std::string address) {
    cloud::HttpsRequest request = cloud::UpdateRequest(std::move(address));
    if (const auto proxy = platform::SystemProxy()) {
        request.proxy = proxy->proxy;
        request.noProxy = proxy->noProxy;
    }
    return request;
}

// Whether value names only hosts that builtIn names too, and not all of them:
// host text in lower case, its leading dot, no empty label, and builtIn
// starting a label of it.
bool NarrowsReleaseHostSuffix(std::string_view value, std::string_view builtIn) {
    // Letter case would let a value that differs here name the same hosts.
    const bool hostText = std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    });
    // The value must be strictly longer than builtIn, so the built-in suffix itself does not count
    // as narrowing; this also keeps the index in the last line from going below zero.
    if (!hostText || builtIn.empty() || value.size() <= builtIn.size() || !value.ends_with(builtIn)) return false;
    if (value.front() != '.' || value.find("..") != std::string_view::npos) return false;
    // Without a leading dot in builtIn, the character before it must be one: for
    // "norvale.example", ".eu.norvale.example" passes but ".mynorvale.example" does not, as it
    // names another domain.
    return builtIn.front() == '.' || value[value.size() - builtIn.size() - 1] == '.';
}

}  // namespace

std::string DefaultReleaseHostSuffix() {
    // Like the Cloud origin (NORVALE_CLOUD_ORIGIN), the environment may point
    // a development or test client at its own release host, but only below
    // the built-in domain: a value that names hosts outside it would let the
    // environment choose where the client downloads programs from.
    const auto local = platform::EnvironmentValue("NORVALE_RELEASE_HOST_SUFFIX");
    if (!local) return NORVALE_RELEASE_HOST_SUFFIX;
    if (NarrowsReleaseHostSuffix(*local, NORVALE_RELEASE_HOST_SUFFIX)) return *local;
    static std::once_flag said;
    // Reported once per process, however often the suffix is asked for. Capturing local by
    // reference holds because call_once runs the lambda before it returns.
    std::call_once(said, [&local] {
        qWarning("NORVALE_RELEASE_HOST_SUFFIX ignoré : « %s » ne restreint pas le suffixe intégré « %s ».",
                 local->c_str(), NORVALE_RELEASE_HOST_SUFFIX);
    });
    return NORVALE_RELEASE_HOST_SUFFIX;
}

std::string BuiltInReleaseKey() { return NORVALE_RELEASE_PUBLIC_KEY; }

Record GetRelease(const std::string& endpoint) {
    cloud::ReleaseAnswer answer;
    try {
        answer = cloud::ReadReleaseBytes(ReleaseRequest(endpoint), kCatalogueLimit);
    } catch (const cloud::UpdateTransferError& e) {
        // Statuses from 1 to 399 become the catalogue message; status 0 and those from 400 up keep
        // the transfer error's own text.
        if (e.Status() > 0 && e.Status() < 400) throw UpdateFailure("Catalogue indisponible.");
        throw;
    }
    if (answer.status != 200) throw UpdateFailure("Catalogue indisponible.");
    const Value value = ReadJson(answer.body);
    const Record* object = value.AsRecord();
    return object != nullptr ? *object : Record{};
}

std::string FileSha256(const std::filesystem::path& file) { return Sha256FileHex(file, HexCase::Upper); }

std::filesystem::path DownloadRelease(const std::string& url, const std::string& sha256, std::int64_t size,
                                      const std::filesystem::path& downloads,
                                      const std::function<void(std::int64_t, std::int64_t)>& progress,
                                      const std::vector<std::string>& connectTo) {
    // The random name of 32 hexadecimal digits gives each download its own folder, so that a
    // failure can remove it whole without touching another download.
    const std::filesystem::path folder = downloads / QUuid::createUuid().toString(QUuid::Id128).toLower().toStdString();
    const std::filesystem::path file = folder / PlatformReleaseForm().fileName;
    try {
        std::filesystem::create_directories(folder);
        // A false answer stops here, before the stream below opens the file with trunc and empties
        // it.
        if (!platform::CreateNewFile(file, {})) throw std::runtime_error("Fichier de mise à jour déjà présent.");
        {
            // The stream has a block of its own so that it is closed before the file is hashed.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            if (!out) throw std::runtime_error("Fichier de mise à jour impossible à créer.");
            ReleaseReceiver receiver(out, size, progress);
            cloud::HttpsRequest request = ReleaseRequest(DownloadAddress(url));
            request.connectTo = connectTo;
            const cloud::HttpsOutcome outcome = cloud::HttpsPerform(request, receiver);
            // No accepted headers: a status means that an answer came and was refused, status 0
            // that none came, and then the transfer's own text is used.
            if (!receiver.HeadersSeen()) {
                if (outcome.status != 0) throw UpdateFailure("Taille de téléchargement incorrecte.");
                throw cloud::UpdateTransferError(0, cloud::TransferFailureText(outcome));
            }
            if (outcome.failure != cloud::HttpsFailure::None) {
                throw cloud::UpdateTransferError(0, cloud::TransferFailureText(outcome));
            }
            receiver.Flush();
            // Flush catches a body that is too long; this catches one that is too short, which
            // matters when no length was declared.
            if (receiver.Total() != size) throw UpdateFailure("Téléchargement incomplet.");
            // Closing writes out what the stream still buffers, so a full disk may show only now;
            // the test after it reports that as a write error rather than as a wrong digest.
            out.close();
            if (!out) throw std::runtime_error("Écriture du téléchargement impossible.");
        }
        // The digest is taken from the file on disk, so it covers the writing as well as the
        // transfer.
        if (FileSha256(file) != UpperHex(sha256)) {
            throw UpdateFailure("Empreinte SHA-256 non conforme. Installation annulée.");
        }
        return file;
    } catch (...) {
        // Whatever failed, the folder goes, so no caller is left with an unchecked file. The
        // error_code form keeps a failed removal from replacing the exception being rethrown.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        throw;
    }
}

// The window is the QObject parent and deletes the checker with itself. Process functions left
// empty in the options get the platform's own.
UpdateChecker::UpdateChecker(Interface& window, platform::MessageBoxes& boxes, DriveHost& host, UpdateOptions options)
    : QObject(&window), window_(window), boxes_(boxes), host_(host), options_(std::move(options)) {
    if (!options_.processRunning)
        options_.processRunning = [](std::string_view name) { return platform::ProcessExists(name); };
    if (!options_.startDetached)
        options_.startDetached = [](const platform::ChildSpec& spec) { platform::StartDetached(spec); };
}

bool UpdateChecker::AutomaticUpdateCheck() {
    if (options_.registry == nullptr) return true;
    return client::AutomaticUpdateCheck(*options_.registry);
}

void UpdateChecker::ScheduleAutomaticCheck() {
    if (window_.SelfTest() || window_.demo || !AutomaticUpdateCheck()) return;
    // Passing this as context drops the timer if the checker is destroyed first. The false
    // argument keeps the check quiet unless there is an offer to make.
    QTimer::singleShot(5000, this, [this] { CheckUpdate(false); });
}

bool UpdateChecker::GameRunning() const {
    return options_.processRunning("openomsi") || options_.processRunning("Omsi");
}

// Reads the live state, so the answer holds only until events are next handled; CheckUpdate asks
// before the offer, after the user's answer and after the download.
bool UpdateChecker::CanUpdateNow() const {
    if (window_.busy || host_.assistRunning || GameRunning()) return false;
    if (engine::Flag(host_.driveState, key::kUncertain)) return false;
    const std::string phase = engine::S(host_.driveState, key::kPhase);
    return phase != "Prise de service" && phase != "Actif" && phase != "Fin en cours" && phase != "Recuperation";
}

// setBusy tells whether this check made the window busy, so that another task's busy state is not
// cleared. An empty folder means nothing is to be removed.
void UpdateChecker::Finish(bool setBusy, const std::filesystem::path& folder) {
    if (setBusy) window_.SetBusy(false);
    updateChecking = false;
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

std::int64_t UpdateChecker::HighestSignedBuild() const {
    if (options_.registry == nullptr) return 0;
    try {
        const auto stored = options_.registry->ReadString(platform::kClientKey, kHighestSignedBuildName);
        // Text that does not start with a number gives 0 and so counts like a missing value.
        return stored ? std::strtoll(stored->c_str(), nullptr, 10) : 0;
    } catch (const std::exception&) {
        return 0;  // unreadable: the client's own build still bounds the offer
    }
}

void UpdateChecker::RememberSignedBuild(std::int64_t build) {
    if (options_.registry == nullptr) return;
    try {
        options_.registry->WriteString(platform::kClientKey, kHighestSignedBuildName, std::to_string(build));
    } catch (const std::exception&) {
        // The offer stays good; only a later replay of an older entry goes unnoticed.
    }
}

void UpdateChecker::CheckUpdate(bool manual) {
    if (window_.demo || updateChecking || window_.busy) return;
    updateChecking = true;
    // Becomes null when the window goes, and the checker goes with it: after a wait, test this
    // before using any member.
    const QPointer<Interface> alive(&window_);
    // approved, setBusy and held record how far the run has come; the catch block uses them to
    // decide whether to speak, what to release and which folder to remove.
    bool approved = false;
    bool setBusy = false;
    std::filesystem::path held;  // the download folder, while the file is ours
    const auto tell = [this](const std::string& text, const std::string& caption, platform::BoxIcon icon) {
        boxes_.Tell(text, caption, icon);
    };
    try {
        const std::string endpoint =
            options_.origin + "/api/application/version" +
            (PlatformReleaseForm().product == "norvale-windows-x64" ? "" : "?product=" + PlatformReleaseForm().product);
        const Record catalogue = Await<Record>(this, [endpoint] { return GetRelease(endpoint); });
        if (alive.isNull()) return;
        const std::optional<ReleaseOffer> offer = ReadCatalogue(catalogue, kBuildNumber, options_.hostSuffix);
        if (!offer) {
            if (manual) tell("Aucune version plus récente publiée.", "Mises à jour", platform::BoxIcon::None);
            Finish(false, {});
            return;
        }
        if (!options_.releaseKey.empty()) {
            const std::int64_t highest = HighestSignedBuild();
            const ReleaseTrust trust{options_.releaseKey,
                                     options_.now ? options_.now() : RealClock::Instance().UnixSeconds(), highest};
            if (const ReleaseDistrust distrust = CheckReleaseSignature(catalogue, *offer, trust);
                distrust != ReleaseDistrust::None) {
                if (manual) tell(DistrustText(distrust), "Mises à jour", platform::BoxIcon::Warning);
                Finish(false, {});
                return;
            }
            // Comes after the signature check, so a refused entry cannot raise the stored build,
            // and applies even if the user then declines. With 120 stored, an accepted 125 is
            // written, while another 120 changes nothing.
            if (offer->build > highest) RememberSignedBuild(offer->build);
        }
        const std::string& version = offer->version;
        const std::string& url = offer->url;
        const std::string& sha256 = offer->sha256;
        if (!CanUpdateNow()) {
            if (manual) {
                tell("Version " + version + " disponible. Fermez OMSI et terminez votre service avant l’installation.",
                     "", platform::BoxIcon::None);
            }
            Finish(false, {});
            return;
        }
        if (boxes_.Show({"Version " + version + " disponible.\n" + offer->notes +
                             "\n\nTélécharger, installer et redémarrer Norvale ? Les sessions seront fermées.",
                         "Mises à jour", platform::BoxButtons::YesNo, platform::BoxIcon::Question}) !=
            platform::BoxAnswer::Yes) {
            Finish(false, {});
            return;
        }
        // From here on a failure is shown even in an automatic check, since the user is now
        // waiting for the result.
        approved = true;
        // A drive or the game may have started while the question was open.
        if (!CanUpdateNow()) {
            Finish(false, {});
            return;
        }
        window_.SetBusy(true);
        setBusy = true;
        const std::filesystem::path downloads = options_.downloads.empty() ? DefaultDownloads() : options_.downloads;
        // The null QString leaves out the cancel button; the range of 1000 matches the thousandths
        // sent by the progress function.
        auto* dialog =
            new QProgressDialog(QStringLiteral("Téléchargement de la mise à jour…"), QString(), 0, 1000, &window_);
        dialog->setObjectName(QStringLiteral("UpdateProgress"));
        dialog->setWindowTitle(QStringLiteral("Mises à jour"));
        dialog->setWindowModality(Qt::WindowModal);
        // Shows the dialog at once instead of after Qt's default delay.
        dialog->setMinimumDuration(0);
        dialog->setValue(0);
        progress = dialog;
        const QPointer<QProgressDialog> bar(dialog);
        const std::filesystem::path file =
            Await<std::filesystem::path>(this, [url, sha256, size = offer->size, downloads, bar,
                                                connectTo = options_.connectTo, self = QPointer<UpdateChecker>(this)] {
                // Runs on the worker thread with captured copies, so it does not read this call's
                // locals or the checker's options.
                return DownloadRelease(
                    url, sha256, size, downloads,
                    [bar, self](std::int64_t done, std::int64_t all) {
                        if (self.isNull()) return;
                        // Progress arrives on the worker thread, but widgets belong to the
                        // interface thread, so the value is queued to it. 3000 of 12000 bytes
                        // gives 250; the max keeps a size of 0 from dividing by zero.
                        QMetaObject::invokeMethod(
                            self.data(),
                            [bar, value = static_cast<int>(done * 1000 / std::max<std::int64_t>(all, 1))] {
                                if (!bar.isNull()) bar->setValue(value);
                            },
                            Qt::QueuedConnection);
                    },
                    connectTo);
            });
        if (!bar.isNull()) bar->deleteLater();
        // The window went during the download, so nothing will start the file. The folder is
        // removed here because Finish would use members of a checker that is gone.
        if (alive.isNull()) {
            std::error_code ignored;
            std::filesystem::remove_all(file.parent_path(), ignored);
            return;
        }
        // Until now DownloadRelease cleaned up after itself; from here a postponed or failed
        // installation must remove the folder.
        held = file.parent_path();
        // Must come before the next CanUpdateNow, which is false while the window is busy.
        window_.SetBusy(false);
        setBusy = false;
        if (afterDownload) afterDownload();
        // The order counts: the drive is stopped only if the update is still allowed, and the
        // uncertain flag is read afterwards to judge the state the stop leaves behind.
        if (!CanUpdateNow() || !host_.StopDriveForExit() || engine::Flag(host_.driveState, key::kUncertain)) {
            tell("Installation reportée. Terminez votre service et fermez OMSI.", "", platform::BoxIcon::None);
            Finish(false, held);
            return;
        }
        {
            QEventLoop loop;
            bool ended = false;
            if (window_.Services().endSessions) {
                window_.Services().endSessions([&] {
                    ended = true;
                    loop.quit();
                });
                // endSessions may call back before it returns, and quitting a loop that is not yet
                // running has no effect; without ended, exec would then wait for a call that had
                // already come.
                if (!ended) loop.exec();
            }
        }
        if (alive.isNull()) return;
        platform::ChildSpec spec;
        spec.program = file;
        spec.arguments = {"--mise-a-jour"};
        spec.workingFolder = file.parent_path();
        spec.hidden = false;
        try {
            options_.startDetached(spec);
        } catch (...) {
            // Gives every launch failure the same text; the outer catch shows it and removes the
            // downloaded folder.
            throw UpdateFailure("Impossible de lancer la mise à jour.");
        }
        // The launcher runs from the downloaded file: it stays.
        Finish(false, {});
        // Comes last, so no member is used after the window starts to close.
        window_.close();
        return;
    } catch (const std::exception& e) {
        if (alive.isNull()) return;
        // A download that throws skips the normal removal of the dialog, so it is removed here;
        // the QPointer is null if it has already gone.
        if (!progress.isNull()) progress->deleteLater();
        if (manual || approved) {
            tell(std::string("Mise à jour impossible : ") + e.what(), "Norvale", platform::BoxIcon::Error);
        }
        // Still true after a failed download, which comes before the sessions are ended, so the
        // page stays as it is. A failed launch comes after that, with the flag cleared, and may
        // lead to the login page.
        const bool wasBusy = setBusy;
        Finish(setBusy, held);
        if (approved && !window_.driver && !window_.demo && !window_.busy && !wasBusy) {
            window_.Navigate(QStringLiteral("login"));
        }
    }
}

}  // namespace norvale::client
