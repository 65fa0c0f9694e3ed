/*
 * Picks the unattended boxes when the environment asks for them, otherwise the Qt ones.
 */
#include "platform/gui_boxes.h"

#include "platform/qt/qt_message_boxes.h"

namespace norvale::platform {

std::unique_ptr<MessageBoxes> GuiSystemBoxes() {
    if (auto unattended = UnattendedBoxesFromEnvironment()) return unattended;
    return std::make_unique<QtMessageBoxes>();
}

}  // namespace norvale::platform
