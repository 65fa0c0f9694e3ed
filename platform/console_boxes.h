#pragma once

#include <iosfwd>

#include "platform/message_box.h"

namespace norvale::platform {

// Boxes of a Linux program without a window (launcher, installer, uninstaller,
// console tools) when unattended mode is off: the box is written to the error
// stream as "[caption] text". On a terminal a Yes/No question then waits for a
// line, where "o" or "oui" (letter case ignored) is Yes and anything else No;
// without a terminal it is answered with the default, No, which is also what
// the end of the input gives. OK boxes answer Ok without reading anything.
class ConsoleBoxes final : public MessageBoxes {
public:
    ConsoleBoxes(std::istream& input, std::ostream& output, bool interactive)
        : input_(input), output_(output), interactive_(interactive) {}
    BoxAnswer Show(const BoxRequest& request) override;

private:
    std::istream& input_;
    std::ostream& output_;
    bool interactive_;
};

}  // namespace norvale::platform
