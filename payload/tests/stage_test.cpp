// The runnable install tree the build assembles: the rendered pictures in the
// formats and sizes the window and the installer expect, the icon's images,
// the build number and the fallback font. The headers are read as bytes, so a
// wrong colour type or a missing alpha channel shows even where Qt would
// convert silently; Qt then decodes each picture whole.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QSet>
#include <QString>

#include <cstdint>
#include <string>

namespace {

// The build defines both folders as string literals, which is what QStringLiteral needs.
const QString kStage = QStringLiteral(NORVALE_TEST_STAGE_DIR);
const QString kPayloadSource = QStringLiteral(NORVALE_TEST_PAYLOAD_SOURCE_DIR);
const QByteArray kPngSignature("\x89PNG\r\n\x1a\n", 8);

// A file that is missing or cannot be opened reads as empty, so callers can't tell the two apart
// from an empty file and test for content instead.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

// Big-endian, as PNG stores its numbers: 00 00 01 1B gives 256 + 27 = 283. The caller makes sure
// that four bytes are there. The cast stops a byte above 0x7F from being sign-extended over the
// upper bits.
std::uint32_t Be32(const QByteArray& bytes, qsizetype at) {
    std::uint32_t value = 0;
    for (qsizetype i = 0; i < 4; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

// Little-endian, as the icon directory stores its numbers, for 1 to 4 bytes: it starts at the last
// byte, so 20 00 with size 2 gives 32. The caller checks the bounds.
std::uint32_t Le(const QByteArray& bytes, qsizetype at, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return value;
}

struct PngHeader {
    bool valid = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 0;
    int colourType = 0;  // 2: RGB, 6: RGB with alpha
};

// The first chunk of every PNG is IHDR, right after the signature.
PngHeader ReadPngHeader(const QByteArray& bytes) {
    PngHeader header;
    // 33 bytes are the signature (8) and the whole IHDR chunk: length (4), type (4), data (13) and
    // checksum (4). The type is therefore at 12 and the data starts at 16 with the width. The
    // checksum is not compared.
    if (bytes.size() < 33 || !bytes.startsWith(kPngSignature) || bytes.mid(12, 4) != "IHDR") return header;
    header.valid = true;
    header.width = Be32(bytes, 16);
    header.height = Be32(bytes, 20);
    header.bitDepth = static_cast<std::uint8_t>(bytes[24]);
    header.colourType = static_cast<std::uint8_t>(bytes[25]);
    return header;
}

struct JpegFrame {
    bool valid = false;
    int width = 0;
    int height = 0;
    int components = 0;
};

// Walks the marker segments up to the start-of-frame (baseline or progressive).
JpegFrame ReadJpegFrame(const QByteArray& bytes) {
    JpegFrame frame;
    if (bytes.size() < 4 || static_cast<std::uint8_t>(bytes[0]) != 0xFF ||
        static_cast<std::uint8_t>(bytes[1]) != 0xD8) {
        return frame;
    }
    qsizetype at = 2;
    // The furthest byte read below is at + 9, hence the bound. A position that does not hold 0xFF
    // is no marker, and the walk ends with an invalid frame.
    while (at + 9 < bytes.size() && static_cast<std::uint8_t>(bytes[at]) == 0xFF) {
        const int marker = static_cast<std::uint8_t>(bytes[at + 1]);
        const qsizetype length =
            (static_cast<std::uint8_t>(bytes[at + 2]) << 8) | static_cast<std::uint8_t>(bytes[at + 3]);
        if (marker == 0xC0 || marker == 0xC2) {
            frame.valid = true;
            // The byte at + 4 is the sample precision, and the height comes before the width: 00
            // 7B is 123, then 02 BC is 2 * 256 + 188 = 700.
            frame.height = (static_cast<std::uint8_t>(bytes[at + 5]) << 8) | static_cast<std::uint8_t>(bytes[at + 6]);
            frame.width = (static_cast<std::uint8_t>(bytes[at + 7]) << 8) | static_cast<std::uint8_t>(bytes[at + 8]);
            frame.components = static_cast<std::uint8_t>(bytes[at + 9]);
            return frame;
        }
        // The length counts its own two bytes but not the marker's two: a segment at 2 with length
        // 16 leads to 20. Even a length of 0 moves on by two, so the loop ends.
        at += 2 + length;
    }
    return frame;
}

// A render that lost its artwork (a source the SVG module could not read, a
// painter that drew nothing) leaves a flat ground of a handful of colours.
int DistinctColours(const QImage& image) {
    // pixel() gives colour and alpha together, so two pixels that differ only in alpha count as
    // two.
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) colours.insert(image.pixel(x, y));
    }
    return static_cast<int>(colours.size());
}

TEST(StagedPictures, HaveTheirFormatsAndExactSizes) {
    struct Case {
        const char* file;
        bool jpeg;
        int width;
        int height;
    };
    const Case cases[] = {
        {"logo.png", false, 283, 103},     {"banner.jpg", true, 700, 123},          {"bus.png", false, 230, 142},
        {"map-demo.png", false, 554, 165}, {"map-admin-demo.png", false, 620, 135},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = kStage + QStringLiteral("/Programme/assets/") + QString::fromLatin1(c.file);
        const QByteArray bytes = ReadAll(path);
        // A failed ASSERT leaves the whole test, the remaining pictures included; the EXPECT
        // checks report and carry on.
        ASSERT_FALSE(bytes.isEmpty()) << "missing or empty";
        if (c.jpeg) {
            const JpegFrame frame = ReadJpegFrame(bytes);
            ASSERT_TRUE(frame.valid) << "not a JPEG with a frame header";
            EXPECT_EQ(frame.width, c.width);
            EXPECT_EQ(frame.height, c.height);
            // A greyscale JPEG would have a single component.
            EXPECT_EQ(frame.components, 3) << "colour JPEG expected";
        } else {
            const PngHeader header = ReadPngHeader(bytes);
            ASSERT_TRUE(header.valid) << "not a PNG";
            EXPECT_EQ(header.width, static_cast<std::uint32_t>(c.width));
            EXPECT_EQ(header.height, static_cast<std::uint32_t>(c.height));
            EXPECT_EQ(header.bitDepth, 8);
            EXPECT_EQ(header.colourType, 2) << "RGB without alpha expected";
        }
        QImageReader reader(path);
        EXPECT_EQ(reader.format(), c.jpeg ? QByteArray("jpeg") : QByteArray("png"));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(c.width, c.height));
        EXPECT_FALSE(image.hasAlphaChannel());
        EXPECT_GT(DistinctColours(image), 200) << "the picture looks like a flat fill";
    }
}

TEST(StagedIcon, HoldsFiveRgbaPngImagesFrom16To128Pixels) {
    const QByteArray bytes = ReadAll(kStage + QStringLiteral("/Norvale.ico"));
    ASSERT_GE(bytes.size(), 6);
    EXPECT_EQ(Le(bytes, 0, 2), 0u) << "reserved";
    EXPECT_EQ(Le(bytes, 2, 2), 1u) << "type: icon";
    ASSERT_EQ(Le(bytes, 4, 2), 5u) << "image count";
    // Header and directory take 6 + 5 * 16 = 86 bytes; once this holds, every directory read in
    // the loop stays inside the file.
    ASSERT_GE(bytes.size(), 6 + 5 * 16);

    const int sizes[] = {16, 32, 48, 64, 128};
    qsizetype expectedOffset = 6 + 5 * 16;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(sizes[i]);
        // The third image (i = 2), for example, has its entry at 6 + 32 = 38.
        const qsizetype entry = 6 + 16 * i;
        EXPECT_EQ(Le(bytes, entry, 1), static_cast<std::uint32_t>(sizes[i])) << "width";
        EXPECT_EQ(Le(bytes, entry + 1, 1), static_cast<std::uint32_t>(sizes[i])) << "height";
        EXPECT_EQ(Le(bytes, entry + 2, 1), 0u) << "palette colours";
        EXPECT_EQ(Le(bytes, entry + 4, 2), 1u) << "planes";
        EXPECT_EQ(Le(bytes, entry + 6, 2), 32u) << "bits per pixel";
        const qsizetype size = Le(bytes, entry + 8, 4);
        const qsizetype offset = Le(bytes, entry + 12, 4);
        // The images follow the directory back to back, in its order.
        EXPECT_EQ(offset, expectedOffset);
        // Must stop the test before mid(), which would quietly return a shorter slice.
        ASSERT_LE(offset + size, bytes.size()) << "image runs past the end of the file";
        // Continues from the offset found, not the one expected, so a single gap is reported once
        // and not again for every image after it.
        expectedOffset = offset + size;

        const QByteArray png = bytes.mid(offset, size);
        const PngHeader header = ReadPngHeader(png);
        ASSERT_TRUE(header.valid) << "the image is not a PNG";
        EXPECT_EQ(header.width, static_cast<std::uint32_t>(sizes[i]));
        EXPECT_EQ(header.height, static_cast<std::uint32_t>(sizes[i]));
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colourType, 6) << "32-bit RGBA expected";
        QImage image;
        // Qt gets the slice as a plain PNG, so its own icon reader plays no part in the result.
        ASSERT_TRUE(image.loadFromData(png, "png"));
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(qAlpha(image.pixel(sizes[i] / 2, sizes[i] / 2)), 255) << "the square's middle must be opaque";
    }
    // After the loop this is the end of the last image, which must also be the end of the file.
    EXPECT_EQ(expectedOffset, bytes.size()) << "bytes after the last image";
}

TEST(Stage, HoldsTheBuildNumberWithoutLineEnd) {
    // The next installer reads this file and the update checker compares the
    // client's own constant: both come from the one build setting.
    EXPECT_EQ(ReadAll(kStage + QStringLiteral("/version-build.txt")).toStdString(),
              std::to_string(NORVALE_BUILD_NUMBER));
    // Pins the number itself: a change of the build setting has to be made here too.
    EXPECT_EQ(NORVALE_BUILD_NUMBER, 70201);
}

TEST(Stage, ShipsTheFallbackFontWithItsLicence) {
    // The length is given because the first byte is NUL: without it the array would be empty, and
    // startsWith would accept any file.
    const QByteArray trueType("\x00\x01\x00\x00", 4);
    for (const char* font : {"NotoSans-Regular.ttf", "NotoSans-Bold.ttf"}) {
        SCOPED_TRACE(font);
        const QByteArray bytes = ReadAll(kStage + QStringLiteral("/Programme/fonts/") + QString::fromLatin1(font));
        EXPECT_TRUE(bytes.startsWith(trueType)) << "missing or not a TrueType font";
    }
    const QByteArray licence = ReadAll(kStage + QStringLiteral("/Programme/fonts/LICENCE-NotoSans.txt"));
    EXPECT_TRUE(licence.contains("SIL Open Font License")) << "licence missing or not the font's";
}

TEST(Stage, CopiesTheWindowLayoutWhenThePayloadHasOne) {
    const QString source = kPayloadSource + QStringLiteral("/Programme/Fenetre.ui");
    if (!QFile::exists(source)) GTEST_SKIP() << "no window layout in the payload yet";
    const QByteArray staged = ReadAll(kStage + QStringLiteral("/Programme/Fenetre.ui"));
    // Without this check a missing copy and an empty source would both read as empty and compare
    // equal.
    ASSERT_FALSE(staged.isEmpty()) << "layout not staged";
    EXPECT_EQ(staged, ReadAll(source)) << "staged layout differs from the payload's";
}

}  // namespace
