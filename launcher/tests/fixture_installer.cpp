// A stand-in for the installer, carried by the test launchers. It logs its
// arguments and folder to NORVALE_FIXTURE_INSTALLER_LOG, then does what
// NORVALE_FIXTURE_INSTALLER says: "exit N", "say TEXT" (on stdout and stderr,
// then exit 1), "nul" (output holding a NUL, exit 1), "flood" (70 000 bytes of
// output, exit 1), "abort".
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/process.h"

int main(int argc, char** argv) {
    using namespace norvale::platform;
    std::string line = PathToUtf8(std::filesystem::current_path());
    for (const std::string& argument : CommandLineArguments(argc, argv)) line += "|" + argument;
    if (const auto log = EnvironmentValue("NORVALE_FIXTURE_INSTALLER_LOG"))
        AppendToFile(PathFromUtf8(*log), line + "\n");

    const std::string behaviour = EnvironmentValue("NORVALE_FIXTURE_INSTALLER").value_or("exit 0");
    if (behaviour.rfind("exit ", 0) == 0) return std::atoi(behaviour.c_str() + 5);
    if (behaviour.rfind("say ", 0) == 0) {
        std::fputs("sortie ", stdout);
        std::fflush(stdout);
        std::fputs(behaviour.c_str() + 4, stderr);
        return 1;
    }
    if (behaviour == "nul") {
        std::fwrite("avant\0apres", 1, 11, stdout);
        return 1;
    }
    if (behaviour == "flood") {
        std::string flood(69999, 'a');
        flood.insert(0, "D");
        std::fwrite(flood.data(), 1, flood.size(), stdout);
        std::fputs("FIN", stdout);
        return 1;
    }
    if (behaviour == "abort") std::abort();
    return 0;
}
