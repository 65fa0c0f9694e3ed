#pragma once

#include <QObject>
#include <QPointer>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "client/pages/page_services.h"
#include "client/update/release_catalogue.h"
#include "common/record/record.h"
#include "platform/process.h"

class QProgressDialog;

namespace norvale::platform {
class MessageBoxes;
class UserRegistry;
}  // namespace norvale::platform

namespace norvale::client {

class DriveHost;
class Interface;

// The catalogue at the endpoint: at most 16384 bytes of UTF-8 JSON; a value
// that is not an object counts as an empty record.
Record GetRelease(const std::string& endpoint);

// Downloads the release into a new folder below downloads, checks its size
// and SHA-256 (letter case ignored) and gives the file's path; on any failure
// the folder is gone and UpdateTransferError or std::runtime_error carries the
// French text. progress(received, size) is called from the calling thread.
std::filesystem::path DownloadRelease(const std::string& url, const std::string& sha256, std::int64_t size,
                                      const std::filesystem::path& downloads,
                                      const std::function<void(std::int64_t, std::int64_t)>& progress = {},
                                      const std::vector<std::string>& connectTo = {});

// The SHA-256 of a file, 64 upper-case hexadecimal digits.
std::string FileSha256(const std::filesystem::path& file);

// The build's release-host suffix (a leading dot), or NORVALE_RELEASE_HOST_SUFFIX
// when the environment gives one that narrows it to a domain below it, such as
// ".eu.releases.norvale.example" for ".releases.norvale.example"; any other
// value is said once on the warning output and the built-in suffix is kept.
std::string DefaultReleaseHostSuffix();

// The company's release-signing public key the client was built with
// (NORVALE_RELEASE_PUBLIC_KEY, hexadecimal); empty when none was given.
std::string BuiltInReleaseKey();

// The per-user value that keeps the highest build of a signed catalogue the
// client has accepted, so that an older signed entry served again is refused.
inline constexpr std::string_view kHighestSignedBuildName = "NorvaleSignedBuild";

struct UpdateOptions {
    // The Cloud Worker origin; the catalogue is its /api/application/version.
    std::string origin;
    std::string hostSuffix;
    // The parent of the download folders; empty: the local application data's
    // Norvale/Mises-a-jour.
    std::filesystem::path downloads;
    std::function<bool(std::string_view imageName)> processRunning;
    std::function<void(const platform::ChildSpec&)> startDetached;
    platform::UserRegistry* registry = nullptr;
    // Where the download connects instead (tests: a release host on a port of
    // its own); see HttpsRequest::connectTo.
    std::vector<std::string> connectTo;
    // With a key (BuiltInReleaseKey), only a catalogue entry it signed is
    // offered; without one, the catalogue is taken as it comes.
    std::string releaseKey;
    // Unix seconds for the signature's expiry; empty: the system clock.
    std::function<std::int64_t()> now;
};

// The update checker of the window: the automatic check after start-up, the
// manual check of the settings page, the download and the hand-over to the
// downloaded launcher in update mode.
class UpdateChecker : public QObject, public UpdateChecks {
public:
    UpdateChecker(Interface& window, platform::MessageBoxes& boxes, DriveHost& host, UpdateOptions options);

    bool AutomaticUpdateCheck();
    bool GameRunning() const;
    bool CanUpdateNow() const;
    void CheckUpdate(bool manual) override;
    // Once per start of the client, five seconds after the window was built,
    // unless the automatic-check value is "0" (or in self-test mode).
    void ScheduleAutomaticCheck();

    bool updateChecking = false;
    // Called after the download, before the final checks (tests start a
    // service there).
    std::function<void()> afterDownload;
    // The download's progress dialog, while one runs.
    QPointer<QProgressDialog> progress;

private:
    void Finish(bool setBusy, const std::filesystem::path& folder);
    // The per-user highest build of a signed entry taken so far (0: none).
    std::int64_t HighestSignedBuild() const;
    void RememberSignedBuild(std::int64_t build);

    Interface& window_;
    platform::MessageBoxes& boxes_;
    DriveHost& host_;
    UpdateOptions options_;
};

}  // namespace norvale::client
