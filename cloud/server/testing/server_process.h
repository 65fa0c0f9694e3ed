#pragma once

#include <sys/types.h>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cloud/server/testing/https_client.h"
#include "test_support/scratch_folder.h"
#include "test_support/test_certificate_authority.h"

namespace norvale::server::testing {

struct ServerProcessOptions {
    // A SQLite file, created (init) when missing, or a postgresql:// address
    // (handed over in NORVALE_CLOUD_DB).
    std::filesystem::path database;
    std::vector<std::string> extraArgs;
    std::map<std::string, std::string> environment;  // added to this process's
    // The certificate and key served; empty: the test authority's.
    std::filesystem::path certFile{};
    std::filesystem::path keyFile{};
};

// The norvale-cloud executable, serving on 127.0.0.1:0; the constructor
// returns once it has printed "listening on …".
class ServerProcess {
public:
    explicit ServerProcess(ServerProcessOptions options);
    explicit ServerProcess(const std::filesystem::path& database)
        : ServerProcess(ServerProcessOptions{database, {}, {}}) {}
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::string Origin() const;
    unsigned short Port() const { return port_; }
    const std::filesystem::path& CaFile() const { return test_support::TestCertificateAuthority::Shared().CaFile(); }
    pid_t Pid() const { return pid_; }
    HttpsClient Client() const { return HttpsClient(Origin(), CaFile()); }

    // SIGTERM, then waits: the exit code (128 + signal for a signal death).
    int Terminate();
    // SIGKILL, then waits: no chance to flush anything.
    void Kill();
    std::string Stderr() const;
    // What the process wrote on standard output after its first line, once it
    // has ended (read until end of file, at most 5 s).
    std::string StdoutAfterFirstLine();

private:
    int Wait();
    test_support::ScratchFolder logs_{"cloud-logs"};
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string stdoutRest_;
    unsigned short port_ = 0;
};

// The path of the norvale-cloud executable this library was built with.
std::filesystem::path CloudExecutable();

struct CommandResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs norvale-cloud with these arguments, feeding `input` on standard input.
CommandResult RunCloudCommand(const std::vector<std::string>& args, const std::string& input = "",
                              const std::map<std::string, std::string>& environment = {});

}  // namespace norvale::server::testing
