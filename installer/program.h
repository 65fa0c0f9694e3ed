#pragma once

#include <string>
#include <vector>

#include "installer/transaction.h"

namespace norvale::installer {

// The installer program around the transaction: its one switch "-MiseAJour"
// (anything else is refused on the error stream with exit code 1, which the
// launcher shows), the system's boxes, registry and process list unless the
// context brings its own. Returns the exit code.
int RunInstallerProgram(const std::vector<std::string>& arguments, InstallerContext context);

}  // namespace norvale::installer
