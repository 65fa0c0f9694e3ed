#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "common/ascii.h"
#include "platform/files.h"
#include "platform/platform_error.h"
#include "platform/posix/proc_image_name.h"
#include "platform/posix/system_error.h"

extern char** environ;

namespace norvale::platform {

namespace {

// A /proc file of a process that ends while it is read fails with ESRCH, which
// libstdc++'s stream buffer throws as an exception: such a process counts as gone.
std::string ReadSmallFile(const std::string& path) {
    try {
        std::ifstream file(path, std::ios::binary);
        if (!file) return {};
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    } catch (const std::exception&) {
        return {};
    }
}

// Image name of a live /proc entry; nothing for a process that is gone or has
// ended and waits to be reaped (Windows lists neither).
std::optional<std::string> ImageNameOf(const std::string& pidText) {
    const std::string dir = "/proc/" + pidText;
    const std::string stat = ReadSmallFile(dir + "/stat");
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
    const char state = stat[paren + 2];
    if (state == 'Z' || state == 'X') return std::nullopt;

    char target[4096];
    const ssize_t length = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
    const std::string_view exe(target, length > 0 ? static_cast<std::size_t>(length) : 0);
    // argv[0] only matters for a Wine loader; most entries are spared the read.
    std::string argv0;
    if (exe.find("/wine") != std::string_view::npos) {
        const std::string cmdline = ReadSmallFile(dir + "/cmdline");
        argv0 = cmdline.substr(0, cmdline.find('\0'));
    }
    const std::string comm = exe.empty() ? ReadSmallFile(dir + "/comm") : std::string();
    if (exe.empty() && comm.empty()) return std::nullopt;
    return posix::ImageNameFromProc(exe, argv0, comm);
}

// /proc also answers for thread ids; only a thread-group leader is a process.
bool IsProcessId(const std::string& pidText) {
    const std::string status = ReadSmallFile("/proc/" + pidText + "/status");
    const std::size_t tgid = status.find("\nTgid:");
    if (tgid == std::string::npos) return false;
    std::size_t start = status.find_first_not_of(" \t", tgid + 6);
    if (start == std::string::npos) return false;
    const std::size_t end = status.find('\n', start);
    return status.substr(start, end - start) == pidText;
}

bool IsPidText(const char* name) {
    if (*name == '\0') return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
    }
    return true;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    explicit SpawnAttributes(bool newSession) {
        posix_spawnattr_init(&attributes_);
        // Signal dispositions and masks of this process (Qt's, a test runner's)
        // are not the child's business.
        sigset_t all;
        sigset_t none;
        sigfillset(&all);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setsigmask(&attributes_, &none);
        short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
        if (newSession) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attributes_, flags);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

// The child changes folder before exec, so a relative program path is made
// absolute here, against our own folder, as Windows resolves it.
std::string ProgramPath(const std::filesystem::path& program) {
    if (program.is_relative() && program.has_parent_path()) return std::filesystem::absolute(program).string();
    return program.string();
}

pid_t Spawn(const ChildSpec& spec, posix_spawn_file_actions_t* actions, bool newSession) {
    const std::string program = ProgramPath(spec.program);
    if (!spec.workingFolder.empty()) {
        posix_spawn_file_actions_addchdir_np(actions, spec.workingFolder.c_str());
    }
    std::vector<std::string> argvText;
    argvText.push_back(program);
    argvText.insert(argvText.end(), spec.arguments.begin(), spec.arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (std::string& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnAttributes attributes(newSession);
    pid_t pid = 0;
    // posix_spawnp searches PATH only for a bare name, like CreateProcessW.
    const int error = posix_spawnp(&pid, program.c_str(), actions, attributes.get(), argv.data(), environ);
    if (error != 0) posix::ThrowErrno(error, program);
    return pid;
}

// Trims to the last `keep` bytes; while reading only once twice that has
// gathered, so the copying stays linear.
void KeepLastBytes(std::string& output, std::size_t keep, bool final) {
    if (keep == 0 || output.size() <= (final ? keep : 2 * keep)) return;
    output.erase(0, output.size() - keep);
}

std::int64_t ExitCodeOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

bool ProcessExists(std::string_view imageName) {
    if (imageName.empty()) return false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) posix::ThrowErrno(errno, std::string_view("/proc"));
    bool found = false;
    while (!found) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (!IsPidText(entry->d_name)) continue;
        const std::optional<std::string> name = ImageNameOf(entry->d_name);
        found = name && AsciiEqualsIgnoreCase(*name, imageName);
    }
    closedir(proc);
    return found;
}

std::optional<std::string> ProcessImageName(std::int64_t pid) {
    if (pid <= 0) return std::nullopt;
    const std::string pidText = std::to_string(pid);
    if (!IsProcessId(pidText)) return std::nullopt;
    return ImageNameOf(pidText);
}

std::int64_t CurrentProcessId() { return getpid(); }

bool WaitForProcessEnd(std::int64_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    for (;;) {
        // The state follows the parenthesised name, which may hold anything.
        std::optional<std::string> text;
        try {
            text = ReadFileIfPresent(stat, 4096);
        } catch (const PlatformError&) {
            // Gone while being read.
        }
        const std::size_t close = text ? text->rfind(')') : std::string::npos;
        if (!text || close == std::string::npos || close + 2 >= text->size() || (*text)[close + 2] == 'Z') return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::filesystem::path CurrentExecutable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) posix::ThrowErrno(error.value(), std::string_view("/proc/self/exe"));
    return path;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    if (argc <= 1 || argv == nullptr) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
}

ChildResult RunChild(const ChildSpec& spec) {
    int pipeEnds[2];
    // O_CLOEXEC: a child started by another thread meanwhile must not inherit the
    // write end, or our read would wait for that child too.
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) posix::ThrowErrno(errno, std::string_view("pipe"));
    const int readEnd = pipeEnds[0];
    const int writeEnd = pipeEnds[1];

    pid_t pid = 0;
    try {
        SpawnActions actions;
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(actions.get(), writeEnd, STDERR_FILENO);
        pid = Spawn(spec, actions.get(), false);
    } catch (...) {
        close(readEnd);
        close(writeEnd);
        throw;
    }
    close(writeEnd);

    ChildResult result;
    char buffer[65536];
    const auto deadline = std::chrono::steady_clock::now() + spec.timeLimit;
    while (true) {
        if (spec.timeLimit.count() > 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{readEnd, POLLIN, 0};
            const int ready = left.count() > 0 ? poll(&wait, 1, static_cast<int>(left.count())) : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) {
                kill(pid, SIGKILL);
                result.timedOut = true;
                break;
            }
        }
        const ssize_t n = posix::RetryOnInterrupt([&] { return read(readEnd, buffer, sizeof buffer); });
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
        KeepLastBytes(result.output, spec.keepLastOutputBytes, false);
    }
    close(readEnd);
    KeepLastBytes(result.output, spec.keepLastOutputBytes, true);

    int status = 0;
    if (posix::RetryOnInterrupt([&] { return waitpid(pid, &status, 0); }) < 0) {
        posix::ThrowErrno(errno, spec.program);
    }
    result.exitCode = ExitCodeOf(status);
    return result;
}

void StartDetached(const ChildSpec& spec) {
    // A launcher just downloaded is a plain 0600 file of ours: make it runnable,
    // but never touch the modes of a program we do not own.
    struct stat info {};
    if (stat(spec.program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == geteuid() &&
        (info.st_mode & S_IXUSR) == 0) {
        if (chmod(spec.program.c_str(), 0700) != 0) posix::ThrowErrno(errno, spec.program);
    }

    SpawnActions actions;
    // Nothing of ours stays open in the detached program: a caller's captured
    // output pipe in particular would otherwise wait for it to end.
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const pid_t pid = Spawn(spec, actions.get(), true);
    // Reaped in the background so that it does not linger as a zombie while we run.
    std::thread([pid] {
        int status = 0;
        posix::RetryOnInterrupt([&] { return waitpid(pid, &status, 0); });
    }).detach();
}

}  // namespace norvale::platform
