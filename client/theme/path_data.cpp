#include "client/theme/path_data.h"

#include <QtMath>
#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace norvale::client::icons {

namespace {

bool IsSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r') ||
           c == QLatin1Char('\f');
}

bool IsDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

bool Finite(QPointF p) { return std::isfinite(p.x()) && std::isfinite(p.y()); }

class PathReader {
public:
    explicit PathReader(QStringView data) : data_(data) {}

    std::optional<QPainterPath> Read() {
        SkipSpace();
        if (AtEnd()) return path_;
        // A path starts with a move; "L 1 2" alone has no current point.
        if (data_[pos_].toUpper() != QLatin1Char('M')) return std::nullopt;
        QChar command;
        while (true) {
            SkipSpace();
            if (AtEnd()) break;
            const QChar next = data_[pos_];
            if (next.isLetter()) {
                if (separated_) return std::nullopt;  // "L 1,2, M" leaves a comma hanging
                command = next;
                ++pos_;
                SkipSpace();
            } else if (command.isNull() || command.toUpper() == QLatin1Char('Z')) {
                return std::nullopt;  // numbers with no command to take them
            }
            // Further coordinates after a move are lines, in the move's case.
            if (!Step(command)) return std::nullopt;
            if (command == QLatin1Char('M')) command = QLatin1Char('L');
            if (command == QLatin1Char('m')) command = QLatin1Char('l');
        }
        if (separated_) return std::nullopt;
        return path_;
    }

private:
    bool AtEnd() const { return pos_ >= data_.size(); }

    void SkipSpace() {
        while (!AtEnd() && IsSpace(data_[pos_])) ++pos_;
    }

    // Spaces, then at most one comma: "1 , 2" is fine, "1,,2" is not.
    void SkipSeparator() {
        SkipSpace();
        if (!AtEnd() && data_[pos_] == QLatin1Char(',')) {
            ++pos_;
            separated_ = true;
            SkipSpace();
        }
    }

    // Reads a number as the grammar has it (no "inf", no hex, no locale's
    // decimal comma), so "1.5.5" is 1.5 then .5 and "-2-3" is -2 then -3.
    bool Number(double* value) {
        const qsizetype start = pos_;
        qsizetype at = pos_;
        auto digitsFrom = [&](qsizetype from) {
            qsizetype end = from;
            while (end < data_.size() && IsDigit(data_[end])) ++end;
            return end;
        };
        if (at < data_.size() && (data_[at] == QLatin1Char('+') || data_[at] == QLatin1Char('-'))) ++at;
        const qsizetype integral = digitsFrom(at);
        qsizetype end = integral;
        qsizetype fraction = integral;
        if (end < data_.size() && data_[end] == QLatin1Char('.')) {
            fraction = digitsFrom(end + 1);
            end = fraction;
        }
        // A sign or a point alone is no number.
        if (integral == at && fraction <= integral + 1) return false;
        if (end < data_.size() && data_[end].toLower() == QLatin1Char('e')) {
            qsizetype exponent = end + 1;
            if (exponent < data_.size() &&
                (data_[exponent] == QLatin1Char('+') || data_[exponent] == QLatin1Char('-'))) {
                ++exponent;
            }
            const qsizetype exponentEnd = digitsFrom(exponent);
            if (exponentEnd > exponent) end = exponentEnd;
        }
        bool ok = false;
        *value = data_.mid(start, end - start).toDouble(&ok);
        if (!ok || !std::isfinite(*value)) return false;
        pos_ = end;
        separated_ = false;
        SkipSeparator();
        return true;
    }

    // An arc's flag is one digit, so "A4,4 0 1012,13" reads as flags 1 and 0.
    bool Flag(bool* value) {
        if (AtEnd() || (data_[pos_] != QLatin1Char('0') && data_[pos_] != QLatin1Char('1'))) return false;
        *value = data_[pos_] == QLatin1Char('1');
        ++pos_;
        separated_ = false;
        SkipSeparator();
        return true;
    }

    template <size_t N>
    bool Numbers(std::array<double, N>* values) {
        for (double& value : *values) {
            if (!Number(&value)) return false;
        }
        return true;
    }

    bool Step(QChar command) {
        const bool relative = command.isLower();
        const QPointF origin = relative ? current_ : QPointF();
        auto at = [&](double x, double y) { return origin + QPointF(x, y); };
        const char letter = command.toUpper().toLatin1();
        // S and T mirror the previous curve's last control point, only when the
        // previous segment was a curve of the same kind.
        const bool afterCubic = previous_ == 'C' || previous_ == 'S';
        const bool afterQuad = previous_ == 'Q' || previous_ == 'T';
        previous_ = letter;
        switch (letter) {
            case 'M': {
                std::array<double, 2> v{};
                if (!Numbers(&v)) return false;
                const QPointF to = at(v[0], v[1]);
                if (!Finite(to)) return false;
                path_.moveTo(to);
                current_ = start_ = to;
                return true;
            }
            case 'L': {
                std::array<double, 2> v{};
                return Numbers(&v) && LineTo(at(v[0], v[1]));
            }
            case 'H': {
                std::array<double, 1> v{};
                return Numbers(&v) && LineTo(QPointF(relative ? current_.x() + v[0] : v[0], current_.y()));
            }
            case 'V': {
                std::array<double, 1> v{};
                return Numbers(&v) && LineTo(QPointF(current_.x(), relative ? current_.y() + v[0] : v[0]));
            }
            case 'C': {
                std::array<double, 6> v{};
                return Numbers(&v) && CubicTo(at(v[0], v[1]), at(v[2], v[3]), at(v[4], v[5]));
            }
            case 'S': {
                std::array<double, 4> v{};
                const QPointF first = afterCubic ? 2 * current_ - control_ : current_;
                return Numbers(&v) && CubicTo(first, at(v[0], v[1]), at(v[2], v[3]));
            }
            case 'Q': {
                std::array<double, 4> v{};
                return Numbers(&v) && QuadTo(at(v[0], v[1]), at(v[2], v[3]));
            }
            case 'T': {
                std::array<double, 2> v{};
                const QPointF control = afterQuad ? 2 * current_ - control_ : current_;
                return Numbers(&v) && QuadTo(control, at(v[0], v[1]));
            }
            case 'A': {
                std::array<double, 3> radii{};
                bool large = false;
                bool sweep = false;
                std::array<double, 2> end{};
                return Numbers(&radii) && Flag(&large) && Flag(&sweep) && Numbers(&end) &&
                       ArcTo(radii[0], radii[1], radii[2], large, sweep, at(end[0], end[1]));
            }
            case 'Z':
                path_.closeSubpath();
                current_ = start_;
                return true;
            default:
                return false;
        }
    }

    bool LineTo(QPointF to) {
        if (!Finite(to)) return false;
        path_.lineTo(to);
        current_ = to;
        return true;
    }

    bool CubicTo(QPointF c1, QPointF c2, QPointF to) {
        if (!Finite(c1) || !Finite(c2) || !Finite(to)) return false;
        path_.cubicTo(c1, c2, to);
        control_ = c2;
        current_ = to;
        return true;
    }

    bool QuadTo(QPointF control, QPointF to) {
        if (!Finite(control) || !Finite(to)) return false;
        path_.quadTo(control, to);
        control_ = control;
        current_ = to;
        return true;
    }

    // The arc from the current point to `to` on the ellipse of radii rx, ry
    // turned by `degrees`: the flags pick one of the four arcs through both
    // points; radii too small to reach are scaled up until they just do.
    bool ArcTo(double rx, double ry, double degrees, bool large, bool sweep, QPointF to) {
        if (!Finite(to)) return false;
        const QPointF from = current_;
        if (from == to) return true;  // no arc at all, not even a line
        rx = std::abs(rx);
        ry = std::abs(ry);
        if (rx == 0 || ry == 0) return LineTo(to);
        const double phi = qDegreesToRadians(std::fmod(degrees, 360.0));
        const double cosPhi = std::cos(phi);
        const double sinPhi = std::sin(phi);
        // The midpoint's offset in the ellipse's own axes.
        const QPointF half = (from - to) / 2;
        const double x1 = cosPhi * half.x() + sinPhi * half.y();
        const double y1 = -sinPhi * half.x() + cosPhi * half.y();
        const double reach = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
        if (reach > 1) {
            rx *= std::sqrt(reach);
            ry *= std::sqrt(reach);
        }
        const double rx2 = rx * rx;
        const double ry2 = ry * ry;
        const double denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
        // Scaled radii leave the numerator a rounding error below zero.
        double coefficient = std::sqrt(std::max(0.0, (rx2 * ry2 - denominator) / denominator));
        if (large == sweep) coefficient = -coefficient;
        const double cx1 = coefficient * rx * y1 / ry;
        const double cy1 = -coefficient * ry * x1 / rx;
        const QPointF mid = (from + to) / 2;
        const QPointF centre(cosPhi * cx1 - sinPhi * cy1 + mid.x(), sinPhi * cx1 + cosPhi * cy1 + mid.y());

        const double theta1 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
        const double theta2 = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx);
        double delta = theta2 - theta1;
        if (sweep && delta < 0) delta += 2 * std::numbers::pi;
        if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
        if (!std::isfinite(delta) || !Finite(centre)) return false;

        // On the unit circle, then stretched, turned and moved onto the ellipse.
        auto place = [&](double x, double y) {
            const double ex = rx * x;
            const double ey = ry * y;
            return QPointF(centre.x() + cosPhi * ex - sinPhi * ey, centre.y() + sinPhi * ex + cosPhi * ey);
        };
        // A half turn whose ends are a rounding error apart must not become
        // three pieces: the slack keeps it two, as for an exact half turn.
        const double quarter = std::numbers::pi / 2 + 1e-3;
        const int segments = std::max(1, static_cast<int>(std::ceil(std::abs(delta) / quarter)));
        const double step = delta / segments;
        const double handle = 4.0 / 3.0 * std::tan(step / 4);
        double angle = theta1;
        for (int i = 0; i < segments; ++i) {
            const double next = angle + step;
            const double c0 = std::cos(angle);
            const double s0 = std::sin(angle);
            const double c3 = std::cos(next);
            const double s3 = std::sin(next);
            // The last segment ends exactly where asked, not where rounding lands.
            const QPointF end = i + 1 == segments ? to : place(c3, s3);
            if (!CubicTo(place(c0 - handle * s0, s0 + handle * c0), place(c3 + handle * s3, s3 - handle * c3), end)) {
                return false;
            }
            angle = next;
        }
        return true;
    }

    QStringView data_;
    qsizetype pos_ = 0;
    // A comma was read and a number must follow it.
    bool separated_ = false;
    QPainterPath path_;
    QPointF current_;
    QPointF start_;
    QPointF control_;
    char previous_ = 0;
};

}  // namespace

std::optional<QPainterPath> ParsePathData(QStringView data) { return PathReader(data).Read(); }

}  // namespace norvale::client::icons
