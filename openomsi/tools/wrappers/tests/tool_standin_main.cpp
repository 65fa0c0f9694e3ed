// Stands in for INSTALLER-PLUGIN.exe and TELEMETRIE.exe behind the cmd
// wrappers: writes where it ran and with which arguments to "appel.txt" in
// its working folder, prints one line, and exits with the code named by
// NORVALE_STANDIN_CODE.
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
    std::string record = "dossier=" + PathToUtf8(std::filesystem::current_path()) + "\n";
    record += "programme=" + PathToUtf8(CurrentExecutable().filename()) + "\n";
    for (const auto& argument : CommandLineArguments(argc, argv)) record += "argument=" + argument + "\n";
    WriteFileAtomic(std::filesystem::current_path() / "appel.txt", record);
    std::puts("outil termine");
    std::fflush(stdout);
    return std::atoi(EnvironmentValue("NORVALE_STANDIN_CODE").value_or("0").c_str());
}
