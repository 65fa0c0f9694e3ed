#include "client/theme/palette.h"

namespace norvale::client::palette {

QColor Parse(const QString& text) {
    // Only the two forms colour texts are written in; names and "#RGB" are not
    // colours here, so a typing slip shows as an invalid colour, not a surprise.
    if (!text.startsWith(QLatin1Char('#')) || (text.size() != 7 && text.size() != 9)) return {};
    const QStringView digits = QStringView(text).mid(1);
    for (const QChar c : digits) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) return {};
    }
    const uint value = digits.toUInt(nullptr, 16);
    if (digits.size() == 6) return QColor::fromRgb(value | 0xFF000000U);
    return QColor::fromRgba(value);
}

}  // namespace norvale::client::palette
