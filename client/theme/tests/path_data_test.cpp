#include "client/theme/path_data.h"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <QRectF>
#include <cmath>
#include <string>
#include <vector>

namespace norvale::client::icons {
namespace {

// One element of the expected path: 'M' move, 'L' line, 'C' the first control
// point of a cubic, 'D' its second control point or end.
struct Element {
    char type;
    double x;
    double y;
};

char TypeOf(const QPainterPath::Element& e) {
    switch (e.type) {
        case QPainterPath::MoveToElement:
            return 'M';
        case QPainterPath::LineToElement:
            return 'L';
        case QPainterPath::CurveToElement:
            return 'C';
        case QPainterPath::CurveToDataElement:
            return 'D';
    }
    return '?';
}

std::string Describe(const QPainterPath& path) {
    std::string text;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        text += TypeOf(e) + std::to_string(e.x) + "," + std::to_string(e.y) + " ";
    }
    return text;
}

TEST(PathData, ReadsEachCommandAbsoluteRelativeAndRepeated) {
    const struct {
        const char* data;
        std::vector<Element> expected;
    } cases[] = {
        {"M1,2 L3,4", {{'M', 1, 2}, {'L', 3, 4}}},
        // After a move, further pairs are lines, relative after a relative move.
        {"M1 2 3 4 5 6", {{'M', 1, 2}, {'L', 3, 4}, {'L', 5, 6}}},
        {"m1,2 3,4 1,1", {{'M', 1, 2}, {'L', 4, 6}, {'L', 5, 7}}},
        {"M1,1 l2,0 0,3", {{'M', 1, 1}, {'L', 3, 1}, {'L', 3, 4}}},
        {"M1,1 H5 V7 h-2 v-3", {{'M', 1, 1}, {'L', 5, 1}, {'L', 5, 7}, {'L', 3, 7}, {'L', 3, 4}}},
        {"M1,1 H2 3 v1 1", {{'M', 1, 1}, {'L', 2, 1}, {'L', 3, 1}, {'L', 3, 2}, {'L', 3, 3}}},
        {"M0,0 C1,2 3,4 5,6", {{'M', 0, 0}, {'C', 1, 2}, {'D', 3, 4}, {'D', 5, 6}}},
        {"M1,1 c1,2 3,4 5,6 1,0 1,0 1,0",
         {{'M', 1, 1}, {'C', 2, 3}, {'D', 4, 5}, {'D', 6, 7}, {'C', 7, 7}, {'D', 7, 7}, {'D', 7, 7}}},
        // A quadratic becomes the cubic with control points two thirds of the
        // way to its one control point.
        {"M0,0 Q3,6 6,0", {{'M', 0, 0}, {'C', 2, 4}, {'D', 4, 4}, {'D', 6, 0}}},
        {"M6,0 q-3,6 -6,0", {{'M', 6, 0}, {'C', 4, 4}, {'D', 2, 4}, {'D', 0, 0}}},
        // S and T mirror the previous curve's control point, or use the
        // current point after anything else.
        {"M0,0 C0,2 4,2 4,0 S8,-2 8,0",
         {{'M', 0, 0}, {'C', 0, 2}, {'D', 4, 2}, {'D', 4, 0}, {'C', 4, -2}, {'D', 8, -2}, {'D', 8, 0}}},
        {"M0,0 L4,0 s4,-2 4,0", {{'M', 0, 0}, {'L', 4, 0}, {'C', 4, 0}, {'D', 8, -2}, {'D', 8, 0}}},
        {"M0,0 Q3,6 6,0 T12,0",
         {{'M', 0, 0}, {'C', 2, 4}, {'D', 4, 4}, {'D', 6, 0}, {'C', 8, -4}, {'D', 10, -4}, {'D', 12, 0}}},
        {"M0,0 C1,1 2,1 3,0 T6,0",
         {{'M', 0, 0}, {'C', 1, 1}, {'D', 2, 1}, {'D', 3, 0}, {'C', 3, 0}, {'D', 4, 0}, {'D', 6, 0}}},
        // Z returns to the subpath's start, where relative commands then begin.
        {"M1,1 L5,1 5,5 Z l1,0", {{'M', 1, 1}, {'L', 5, 1}, {'L', 5, 5}, {'L', 1, 1}, {'M', 1, 1}, {'L', 2, 1}}},
        {"M1,1 L5,1 z m2,2 l1,0", {{'M', 1, 1}, {'L', 5, 1}, {'L', 1, 1}, {'M', 3, 3}, {'L', 4, 3}}},
        // Numbers: signs, leading and trailing points, exponents, no separators
        // where the grammar needs none, any white space.
        {"M.5-2e1 L1e2,+3 -.5.5", {{'M', 0.5, -20}, {'L', 100, 3}, {'L', -0.5, 0.5}}},
        {"M1.5.5 L5. 6. 2E-1,25e-1", {{'M', 1.5, 0.5}, {'L', 5, 6}, {'L', 0.2, 2.5}}},
        {"\t M\n1 , 2\r\nL3\f4 ", {{'M', 1, 2}, {'L', 3, 4}}},
        {"M1,2L3,4l-1-1", {{'M', 1, 2}, {'L', 3, 4}, {'L', 2, 3}}},
        // An arc without radius is a line; one that ends where it starts is
        // nothing at all.
        {"M0,0 A0,5 0 0 1 10,0", {{'M', 0, 0}, {'L', 10, 0}}},
        {"M3,3 A5,5 0 0 1 3,3 L4,4", {{'M', 3, 3}, {'L', 4, 4}}},
    };
    for (const auto& c : cases) {
        const auto path = ParsePathData(QString::fromLatin1(c.data));
        ASSERT_TRUE(path.has_value()) << c.data;
        ASSERT_EQ(path->elementCount(), static_cast<int>(c.expected.size())) << c.data << ": " << Describe(*path);
        for (int i = 0; i < path->elementCount(); ++i) {
            const auto e = path->elementAt(i);
            const Element& want = c.expected[static_cast<size_t>(i)];
            EXPECT_EQ(TypeOf(e), want.type) << c.data << " element " << i;
            EXPECT_NEAR(e.x, want.x, 1e-9) << c.data << " element " << i;
            EXPECT_NEAR(e.y, want.y, 1e-9) << c.data << " element " << i;
        }
    }
}

TEST(PathData, DrawsArcsThroughTheFourChoicesOfTheFlags) {
    const double h = 5 - 5 / std::sqrt(2.0);  // 1.464…, 45° along a radius 5 circle from an axis
    const struct {
        const char* data;
        QRectF bounds;
        QPointF halfway;  // the point halfway along the arc
    } cases[] = {
        // From (0,0) to (5,5) on circles of radius 5, centred (0,5) or (5,0).
        {"M0,0 A5,5 0 0 1 5,5", QRectF(0, 0, 5, 5), QPointF(5 - h, h)},
        {"M0,0 A5,5 0 0 0 5,5", QRectF(0, 0, 5, 5), QPointF(h, 5 - h)},
        {"M0,0 A5,5 0 1 1 5,5", QRectF(0, -5, 10, 10), QPointF(10 - h, h - 5)},
        {"M0,0 A5,5 0 1 0 5,5", QRectF(-5, 0, 10, 10), QPointF(h - 5, 10 - h)},
        // The flags are single digits: they need no separator.
        {"M0,0A5,5,0,1,1,5,5", QRectF(0, -5, 10, 10), QPointF(10 - h, h - 5)},
        {"M0 0a5 5 0 115 5", QRectF(0, -5, 10, 10), QPointF(10 - h, h - 5)},
        {"M0 0A5 5 0 105,5", QRectF(-5, 0, 10, 10), QPointF(h - 5, 10 - h)},
        // Radii too small to span the endpoints grow until they just do;
        // their signs do not matter.
        {"M0,0 A1,1 0 0 1 10,0", QRectF(0, -5, 10, 5), QPointF(5, -5)},
        {"M0,0 A-5,-5 0 0 0 10,0", QRectF(0, 0, 10, 5), QPointF(5, 5)},
        // The ellipse turned a quarter: its long axis runs down the y axis.
        {"M0,0 A10,5 90 0 1 0,20", QRectF(0, 0, 5, 20), QPointF(5, 10)},
        {"M0,0 A10,5 -270 0 0 0,20", QRectF(-5, 0, 5, 20), QPointF(-5, 10)},
        // A relative arc, after a move elsewhere.
        {"M10,10 a5,5 0 0 1 10,0", QRectF(10, 5, 10, 5), QPointF(15, 5)},
    };
    for (const auto& c : cases) {
        const auto path = ParsePathData(QString::fromLatin1(c.data));
        ASSERT_TRUE(path.has_value()) << c.data;
        const QRectF bounds = path->boundingRect();
        EXPECT_NEAR(bounds.left(), c.bounds.left(), 1e-3) << c.data;
        EXPECT_NEAR(bounds.top(), c.bounds.top(), 1e-3) << c.data;
        EXPECT_NEAR(bounds.right(), c.bounds.right(), 1e-3) << c.data;
        EXPECT_NEAR(bounds.bottom(), c.bounds.bottom(), 1e-3) << c.data;
        const QPointF halfway = path->pointAtPercent(0.5);
        EXPECT_NEAR(halfway.x(), c.halfway.x(), 0.02) << c.data;
        EXPECT_NEAR(halfway.y(), c.halfway.y(), 0.02) << c.data;
        // In cubic pieces of at most a quarter turn: a three-quarter arc is three.
        EXPECT_EQ(path->elementAt(path->elementCount() - 1).type, QPainterPath::CurveToDataElement) << c.data;
        EXPECT_LE(path->elementCount(), 1 + 3 * 3) << c.data;
    }
    // Every point the pieces pass through lies on the circle.
    const auto circle = ParsePathData(u"M0,0 A5,5 0 1 0 5,5");
    ASSERT_TRUE(circle.has_value());
    for (int i = 1; i <= 100; ++i) {
        const QPointF p = circle->pointAtPercent(i / 100.0);
        EXPECT_NEAR(std::hypot(p.x(), p.y() - 5), 5, 0.01) << i;
    }
}

TEST(PathData, BlankDataIsAnEmptyPathAndMalformedDataNoPath) {
    for (const char* blank : {"", "   ", "\n\t"}) {
        const auto path = ParsePathData(QString::fromLatin1(blank));
        ASSERT_TRUE(path.has_value()) << '"' << blank << '"';
        EXPECT_TRUE(path->isEmpty()) << '"' << blank << '"';
    }
    const char* const malformed[] = {
        "L1,2",                 // no current point yet
        "1,2",                  // no command
        "M1",                   // half a pair
        "M1,2 L3",              // half a pair after a command
        "M1,2 C1,2 3,4",        // a cubic short of its end
        "M1,,2",                // two commas
        "M1,2,",                // a comma with nothing after it
        "M1,2, L3,4",           // a comma before a command
        "M1,2 L,3,4",           // a comma straight after a command
        "M1,2 X3,4",            // no such command
        "M1 2 Z 3 4",           // Z takes no numbers
        "M1e",                  // an exponent without digits
        "M--1,2",               // two signs
        "M.,2",                 // a point alone
        "M+,2",                 // a sign alone
        "M0x10,2",              // no hexadecimal
        "M1,2 Linf,3",          // words are not numbers
        "M1e999,0",             // too large for a double
        "M1,2 A5,5 0 2 1 3,4",  // a flag is 0 or 1
        "M1,2 A5,5 0 1",        // an arc short of its flags and end
        "M1,2 A5,5 0 1 1 3",    // an arc short of its end
        "M1,2 A5,5 0 1 1,",     // a comma where the end should be
        "M1,2 L3,4 #",          // trailing rubbish
        "M1,2 L3,4 é",          // trailing letter outside the language
        "M1e308,0 l1e308,0",    // a relative step past the largest double
    };
    for (const char* data : malformed) {
        const auto path = ParsePathData(QString::fromUtf8(data));
        EXPECT_FALSE(path.has_value()) << data << ": " << (path ? Describe(*path) : std::string());
    }
}

}  // namespace
}  // namespace norvale::client::icons
