// Prints what a shell link names, one field per line (target, arguments,
// working folder, icon file and index, description): the Wine tests of the
// Windows product read the installed shortcuts back through the shell itself.
#include <cstdio>
#include <exception>

#include "platform/path_text.h"
#include "platform/process.h"
#include "platform/shortcut.h"

int main(int argc, char** argv) {
    try {
        const auto arguments = norvale::platform::CommandLineArguments(argc, argv);
        if (arguments.size() != 1) {
            std::fputs("usage: read-link LINK\n", stderr);
            return 2;
        }
        const auto spec = norvale::platform::ReadLink(norvale::platform::PathFromUtf8(arguments[0]));
        if (!spec) {
            std::fputs("no link\n", stderr);
            return 1;
        }
        std::printf("%s\n%s\n%s\n%s,%d\n%s\n", norvale::platform::PathToUtf8(spec->target).c_str(),
                    spec->arguments.c_str(), norvale::platform::PathToUtf8(spec->workingFolder).c_str(),
                    norvale::platform::PathToUtf8(spec->iconFile).c_str(), spec->iconIndex, spec->description.c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
