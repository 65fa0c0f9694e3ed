#pragma once

#include <QColor>
#include <QString>

// The company's look: every colour a page may use has a name here, so that no
// page invents its own shade.
namespace norvale::client::palette {

inline const QColor bg{0x08, 0x25, 0x3D};      // secondary windows
inline const QColor edge{0x27, 0x9D, 0xCC};    // card borders, separators
inline const QColor yellow{0xFF, 0xD2, 0x1B};  // accent, primary buttons, demonstration marks
inline const QColor cyan{0x00, 0xD8, 0xFF};    // secondary icons of quick actions
inline const QColor muted{0xB7, 0xD1, 0xE6};   // notes and labels
inline const QColor white{0xF5, 0xF8, 0xFC};   // ordinary text
inline const QColor green{0x28, 0xEC, 0x78};   // live and healthy states
inline const QColor red{0xFF, 0x56, 0x6F};     // errors

inline const QColor dark{0x06, 0x19, 0x2C};  // text and icons on yellow
inline const QColor cardTop{0x0B, 0x34, 0x51};
inline const QColor cardBottom{0x06, 0x1D, 0x32};
inline const QColor selectedTop{0xFF, 0xDF, 0x32};
inline const QColor selectedBottom{0xFF, 0xC6, 0x00};
// Disabled controls: flat and grey, but their text still reads (over 4.5:1).
inline const QColor disabledText{0x9D, 0xB0, 0xC0};
inline const QColor disabledFill{0x14, 0x29, 0x3B};

// "#RRGGBB", or "#AARRGGBB" with the opacity first; an invalid colour otherwise.
QColor Parse(const QString& text);

}  // namespace norvale::client::palette
