/*
 * Turns the command line into one run of the transaction: it refuses unknown arguments, records
 * the mode, fills in whichever ports the context lacks and returns what RunInstaller returns.
 */
#include "installer/program.h"

#include <iostream>

#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/user_registry.h"

namespace norvale::installer {

int RunInstallerProgram(const std::vector<std::string>& arguments, InstallerContext context) {
    if (arguments.size() > 1 || (arguments.size() == 1 && arguments[0] != "-MiseAJour")) {
        std::cerr << "Argument inconnu\n";
        return 1;
    }
    context.update = arguments.size() == 1;
    // Declared out here because context.boxes is a bare pointer: the object must live until
    // RunInstaller returns.
    std::unique_ptr<platform::MessageBoxes> boxes;
    if (context.boxes == nullptr) {
        boxes = platform::SystemBoxes();
        context.boxes = boxes.get();
    }
    if (context.registry == nullptr) context.registry = &platform::SystemRegistry();
    if (!context.processRunning) {
        context.processRunning = [](std::string_view name) { return platform::ProcessExists(name); };
    }
    return RunInstaller(context);
}

}  // namespace norvale::installer
