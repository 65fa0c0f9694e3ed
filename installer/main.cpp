// The installer: carried by the launcher, run hidden, installs or updates the
// client for the current user from the payload it carries.
#include <string_view>

#include "common/release.h"
#include "installer/program.h"
#include "platform/process.h"

namespace norvale::embedded {
std::string_view PayloadArchive();
std::string_view PayloadManifest();
}  // namespace norvale::embedded

int main(int argc, char** argv) {
    using namespace norvale;
    installer::InstallerContext context;
    context.buildNumber = kBuildNumber;
    context.payload = {embedded::PayloadArchive(), embedded::PayloadManifest()};
    return installer::RunInstallerProgram(platform::CommandLineArguments(argc, argv), context);
}
