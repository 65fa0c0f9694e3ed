#include <unistd.h>

#include <iostream>

#include "platform/console_boxes.h"
#include "platform/message_box.h"

namespace norvale::platform {

// A program without a window has no box to show on Linux: it writes the box to
// its error stream and, on a terminal, asks there (console_boxes.h).
std::unique_ptr<MessageBoxes> NativeBoxes() {
    const bool interactive = isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
    return std::make_unique<ConsoleBoxes>(std::cin, std::cerr, interactive);
}

}  // namespace norvale::platform
