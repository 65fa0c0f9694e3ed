#pragma once

#include <QString>
#include <memory>

class QIODevice;
class QWidget;

namespace norvale::client {

// Builds the widget tree of a Qt Designer form (.ui) the way QUiLoader does,
// from Qt's stock widgets and box and grid layouts. Qt's UiTools library
// cannot be built for the Windows client, so the window reads its layout
// through this on every platform.
//
// A form it cannot build faithfully is refused rather than built in part: on
// malformed XML, an unknown class, layout, property or value type, or a value
// that does not convert, it returns null and sets *error to a French reason
// naming the line.
std::unique_ptr<QWidget> ReadUi(QIODevice& source, QString* error);

}  // namespace norvale::client
