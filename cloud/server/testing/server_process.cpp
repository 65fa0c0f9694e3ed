#include "cloud/server/testing/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

#include "test_support/whole_files.h"

extern char** environ;

namespace norvale::server::testing {

namespace {

std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const auto name = entry.substr(0, entry.find('='));
        if (!extra.contains(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : extra) {
        std::string entry = name;
        entry += '=';
        entry += value;
        out.push_back(std::move(entry));
    }
    return out;
}

// Appends the pipe's next bytes once they come before the deadline; false at
// the end of the pipe or once the deadline has passed.
bool ReadBefore(int fd, std::chrono::steady_clock::time_point deadline, std::string& into) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    out.reserve(strings.size() + 1);
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Spawns norvale-cloud with its standard streams on the given descriptors.
pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& environment, int in,
            int out, int err) {
    std::vector<std::string> argv{CloudExecutable().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto env = Environment(environment);
    auto argvp = Pointers(argv);
    auto envp = Pointers(env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argvp[0], &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("posix_spawn norvale-cloud: " + std::string(std::strerror(rc)));
    return pid;
}

int ExitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

std::string ReadFile(const std::filesystem::path& file) { return test_support::ReadWholeFile(file).value_or(""); }

}  // namespace

std::filesystem::path CloudExecutable() { return NORVALE_CLOUD_EXECUTABLE; }

ServerProcess::ServerProcess(ServerProcessOptions options) {
    const std::string database = options.database.string();
    // A PostgreSQL address carries its password: it goes through the
    // environment, never the command line (serve refuses it there), and serve
    // itself creates the tables.
    const bool postgres = database.starts_with("postgresql://") || database.starts_with("postgres://");
    if (postgres) {
        options.environment["NORVALE_CLOUD_DB"] = database;
    } else if (!std::filesystem::exists(options.database)) {
        const auto init = RunCloudCommand({"init", "--db", database});
        if (init.exitCode != 0) throw std::runtime_error("norvale-cloud init: " + init.err);
    }
    const auto& certs = test_support::TestCertificateAuthority::Shared();
    std::vector<std::string> args{"serve",
                                  "--listen",
                                  "127.0.0.1:0",
                                  "--cert",
                                  (options.certFile.empty() ? certs.CertFile() : options.certFile).string(),
                                  "--key",
                                  (options.keyFile.empty() ? certs.KeyFile() : options.keyFile).string()};
    if (!postgres) args.insert(args.begin() + 1, {"--db", database});
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int err = ::open((logs_.Path() / "stderr.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    try {
        pid_ = Spawn(args, options.environment, in, pipeFds[1], err);
    } catch (...) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::close(in);
        ::close(err);
        throw;
    }
    ::close(pipeFds[1]);
    ::close(in);
    ::close(err);
    stdoutFd_ = pipeFds[0];

    // The one line "listening on 127.0.0.1:PORT", within 30 s.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && ReadBefore(stdoutFd_, deadline, line)) {
    }
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) != 0) {
        Kill();
        throw std::runtime_error("norvale-cloud serve did not start: " + line + " " + Stderr());
    }
    const auto end = line.find('\n');
    port_ = static_cast<unsigned short>(std::stoi(line.substr(prefix.size(), end - prefix.size())));
    stdoutRest_ = line.substr(end + 1);
}

std::string ServerProcess::StdoutAfterFirstLine() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (stdoutFd_ >= 0 && ReadBefore(stdoutFd_, deadline, stdoutRest_)) {
    }
    return stdoutRest_;
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0) Kill();
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
}

std::string ServerProcess::Origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

int ServerProcess::Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return ExitCode(status);
}

int ServerProcess::Terminate() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return Wait();
}

void ServerProcess::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    Wait();
}

std::string ServerProcess::Stderr() const { return ReadFile(logs_.Path() / "stderr.txt"); }

CommandResult RunCloudCommand(const std::vector<std::string>& args, const std::string& input,
                              const std::map<std::string, std::string>& environment) {
    test_support::ScratchFolder dir{"cloud-command"};
    const auto inFile = dir.Path() / "in";
    test_support::WriteWholeFile(inFile, input);
    const int in = ::open(inFile.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open((dir.Path() / "out").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const int err = ::open((dir.Path() / "err").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    pid_t pid = -1;
    try {
        pid = Spawn(args, environment, in, out, err);
    } catch (...) {
        ::close(in);
        ::close(out);
        ::close(err);
        throw;
    }
    ::close(in);
    ::close(out);
    ::close(err);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return CommandResult{ExitCode(status), ReadFile(dir.Path() / "out"), ReadFile(dir.Path() / "err")};
}

}  // namespace norvale::server::testing
