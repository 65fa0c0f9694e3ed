#include "installer/tests/installer_sandbox.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "common/guid.h"
#include "platform/named_mutex.h"
#include "test_support/whole_files.h"

extern char** environ;

namespace norvale::installer::testing {

namespace {

const std::filesystem::path kFixtures = NORVALE_TEST_FIXTURES;

// The "text" value of one log line of the unattended boxes.
std::string TextOf(const std::string& line) {
    const std::string key = "\"text\":\"";
    std::size_t at = line.find(key);
    if (at == std::string::npos) return {};
    std::string text;
    for (at += key.size(); at < line.size() && line[at] != '"'; ++at) {
        // A backslash that ends the line is kept as it is, which also keeps the read of the next
        // character in range.
        if (line[at] != '\\' || at + 1 >= line.size()) {
            text += line[at];
            continue;
        }
        const char escaped = line[++at];
        text += escaped == 'n' ? '\n' : escaped == 'r' ? '\r' : escaped == 't' ? '\t' : escaped;
    }
    return text;
}

// A file that does not exist gives an empty list, so a run that showed no box or started no client
// needs no special case.
std::vector<std::string> Lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(test_support::ReadWholeFile(file).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

Sandbox::Sandbox() : home_(folder_ / "home"), prefix_("t" + Guid::New().Compact().substr(0, 10) + "-") {
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(folder_ / "run");
    // The XDG rules want the runtime folder open to its owner alone.
    std::filesystem::permissions(folder_ / "run", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_ / "tmp");
    Set("HOME", home_.string());
    // With the XDG folders unset, their defaults under HOME apply; Local() counts on that default,
    // .local/share.
    Set("XDG_DATA_HOME", std::nullopt);
    Set("XDG_CONFIG_HOME", std::nullopt);
    Set("XDG_DESKTOP_DIR", std::nullopt);
    Set("XDG_RUNTIME_DIR", (folder_ / "run").string());
    Set("TMPDIR", (folder_ / "tmp").string());
    Set("QT_QPA_PLATFORM", "offscreen");
    Set("NORVALE_BOXES_LOG", (folder_ / "boxes.jsonl").string());
    Set("NORVALE_BOXES_ANSWERS", "");
    Set("NORVALE_TEST_PROCESS_PREFIX", prefix_);
    Set("NORVALE_FIXTURE_LOG", (folder_ / "client.log").string());
    // Cleared so that a setting in the environment of the whole test run cannot leak into a
    // sandbox.
    for (const char* name : {"NORVALE_TEST_PAYLOAD_ARCHIVE", "NORVALE_TEST_PAYLOAD_MANIFEST",
                             "NORVALE_TEST_BUILD_NUMBER", "NORVALE_TEST_STOP_AT_STEP", "NORVALE_TEST_STEP_MARKER",
                             "NORVALE_TEST_CLIENT_WAIT_MS", "NORVALE_TEST_SELFTEST_LIMIT_MS",
                             "NORVALE_FIXTURE_CHECK_UI", "NORVALE_FIXTURE_SHORTCUTS", "NORVALE_FIXTURE_SPAWN"}) {
        Set(name, std::nullopt);
    }
}

Sandbox::~Sandbox() = default;

void Sandbox::Set(const std::string& name, const std::optional<std::string>& value) {
    // The old guard has to be destroyed before the new one is made. Assigning over it would run
    // its destructor last, after the new value was set.
    variables_.erase(name);
    variables_[name] = std::make_unique<test_support::ScopedEnvironment>(name, value);
}

// Archive and manifest are picked apart so that a test can pair an altered archive with the good
// manifest and have the check fail.
void Sandbox::UsePayload(const std::string& archiveVariant, const std::string& manifestVariant) {
    Set("NORVALE_TEST_PAYLOAD_ARCHIVE", (kFixtures / ("fixture-" + archiveVariant) / "payload.zip").string());
    Set("NORVALE_TEST_PAYLOAD_MANIFEST", (kFixtures / ("fixture-" + manifestVariant) / "payload.manifest").string());
}

platform::ChildResult Sandbox::RunInstaller(const std::vector<std::string>& arguments) {
    return platform::RunChild({NORVALE_TEST_INSTALLER, arguments, folder_.Path(), true});
}

std::vector<std::string> Sandbox::BoxTexts() const {
    std::vector<std::string> texts;
    for (const std::string& line : Lines(folder_ / "boxes.jsonl")) texts.push_back(TextOf(line));
    return texts;
}

std::vector<std::string> Sandbox::ClientStarts() const { return Lines(folder_ / "client.log"); }

bool Sandbox::StagingLeft() const {
    std::error_code error;
    // With the error code, a folder that does not exist yields an empty loop instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(Local(), error)) {
        if (entry.path().filename().string().rfind("QV-Alpha4-Setup-", 0) == 0) return true;
    }
    return false;
}

std::vector<std::filesystem::path> Sandbox::Backups() const {
    std::vector<std::filesystem::path> backups;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Root().parent_path(), error)) {
        if (entry.path().filename().string().rfind("Application-V1.1-Cloud.backup-", 0) == 0) {
            backups.push_back(entry.path());
        }
    }
    return backups;
}

// The acquired lock is a temporary, released at the end of the statement, so asking does not keep
// it.
bool Sandbox::LockFree() const { return platform::NamedMutex::TryAcquire("Local\\NorvaleV11Install") != nullptr; }

pid_t Sandbox::StartStandIn(const std::string& name) {
    const std::filesystem::path program = folder_ / "stand-ins" / (prefix_ + name);
    std::filesystem::create_directories(program.parent_path());
    // Processes are looked up by program name, so the fixture client is copied under the name it
    // has to be found by.
    std::filesystem::copy_file(NORVALE_TEST_FIXTURE_CLIENT, program, std::filesystem::copy_options::overwrite_existing);
    std::string path = program.string();
    std::string sleep = "--sleep";
    char* argv[] = {path.data(), sleep.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) return 0;
    return pid;
}

void Sandbox::Kill(pid_t pid) {
    // Pid 0 is what StartStandIn returns on failure. Passed to kill it would signal the test's own
    // process group, and -1 every process it may signal.
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child, which would otherwise stay in the process table as a zombie.
    waitpid(pid, &status, 0);
}

bool Sandbox::KillProgram(const std::filesystem::path& program) {
    bool found = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::error_code unreadable;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", unreadable);
        // Entries of /proc that are not processes, or whose link may not be read, end up here and
        // are skipped.
        if (unreadable || exe != program) continue;
        // The kill stands left of the "or" so that it still runs for later matches once one was
        // found.
        found = kill(std::stoi(entry.path().filename().string()), SIGKILL) == 0 || found;
    }
    return found;
}

void Sandbox::MakeOldInstall(const std::optional<std::string>& buildText) {
    std::filesystem::create_directories(Root() / "Programme");
    std::filesystem::copy_file(NORVALE_TEST_FIXTURE_CLIENT, Root() / "Norvale-V11");
    if (buildText) test_support::WriteWholeFile(Root() / "version-build.txt", *buildText);
    test_support::WriteWholeFile(Root() / "Programme" / "ancienne.txt", "version précédente");
}

// Holds regular files only: an empty folder leaves no trace in it, and a missing root gives an
// empty map.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        files[std::filesystem::relative(it->path(), folder).generic_string()] =
            test_support::ReadWholeFile(it->path()).value_or("");
    }
    return files;
}

}  // namespace norvale::installer::testing
