#include "platform/gui_boxes.h"

namespace norvale::platform {

// A program with a window gets the same boxes as any other on Windows.
std::unique_ptr<MessageBoxes> GuiSystemBoxes() { return SystemBoxes(); }

}  // namespace norvale::platform
