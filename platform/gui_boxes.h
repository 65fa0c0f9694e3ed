#pragma once

#include <memory>

#include "platform/message_box.h"

namespace norvale::platform {

// The system's boxes for a program with a window: unattended mode when the
// environment selects it, else Qt's QMessageBox on Linux and MessageBoxW on
// Windows. Defined by norvale::platform_qt, which GUI programs link on every
// platform (on Windows it carries no Qt). On Linux a QApplication must exist;
// Show() may be called from any thread and runs the box on the GUI thread.
std::unique_ptr<MessageBoxes> GuiSystemBoxes();

}  // namespace norvale::platform
