// Build-time tool: renders the payload's pictures and icon from their SVG
// sources, so the archive never carries a binary without its source.
//
//   render_art [--font FILE]... OUTPUT.png WIDTHxHEIGHT SOURCE.svg   opaque RGB PNG
//   render_art [--font FILE]... OUTPUT.jpg WIDTHxHEIGHT SOURCE.svg   JPEG, quality 90
//   render_art [--font FILE]... OUTPUT.ico SIZE:SOURCE.svg...        icon of square RGBA PNGs
//
// Fonts named with --font are loaded before rendering, so the letters of the
// artwork come from known files rather than from whatever the machine offers.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <QSvgRenderer>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Pictures that have no alpha channel are laid on the company's navy, so an
// edge the artwork leaves uncovered never turns black.
constexpr QRgb kGround = qRgb(0x06, 0x18, 0x2C);

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Utf8(const QString& text) { return text.toUtf8().toStdString(); }

// The SVG module reports what it cannot draw as a warning and draws the rest:
// for a source of the product's artwork that is a fault, not a detail.
int svgWarnings = 0;

void OnMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const bool fromSvg = context.category != nullptr && QByteArray(context.category).startsWith("qt.svg");
    if (fromSvg && type != QtDebugMsg && type != QtInfoMsg) ++svgWarnings;
    std::fprintf(stderr, "render_art: %s\n", message.toLocal8Bit().constData());
}

QSize ParseSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    bool widthOk = false;
    bool heightOk = false;
    const int width = parts.size() == 2 ? parts[0].toInt(&widthOk) : 0;
    const int height = parts.size() == 2 ? parts[1].toInt(&heightOk) : 0;
    if (!widthOk || !heightOk || width <= 0 || height <= 0 || width > 4096 || height > 4096) {
        throw Failure("bad size '" + Utf8(text) + "' (expected WIDTHxHEIGHT)");
    }
    return {width, height};
}

QImage Render(const QString& source, QSize size, bool opaque) {
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) throw Failure("cannot read SVG " + Utf8(source));
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? QColor(kGround) : QColor(Qt::transparent));
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    renderer.render(&painter, QRectF(0, 0, size.width(), size.height()));
    painter.end();
    if (svgWarnings > 0) throw Failure("the SVG module could not draw all of " + Utf8(source));
    return image;
}

QByteArray Encode(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    if (!writer.write(image)) throw Failure("cannot encode " + std::string(format) + ": " + Utf8(writer.errorString()));
    return bytes;
}

void Save(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        throw Failure("cannot write " + Utf8(path) + ": " + Utf8(file.errorString()));
    }
}

void PutLe16(QByteArray& out, std::uint16_t value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
}

void PutLe32(QByteArray& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.append(static_cast<char>((value >> shift) & 0xFF));
}

// An ICO file: a 6-byte header, one 16-byte directory entry per image, then
// the images. Since Windows Vista an image may be a whole PNG file, which keeps
// the alpha channel exact and the file small.
QByteArray IconFile(const std::vector<std::pair<int, QByteArray>>& images) {
    QByteArray out;
    PutLe16(out, 0);  // reserved
    PutLe16(out, 1);  // type: icon
    PutLe16(out, static_cast<std::uint16_t>(images.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (const auto& [size, png] : images) {
        out.append(static_cast<char>(size >= 256 ? 0 : size));  // width, 0 means 256
        out.append(static_cast<char>(size >= 256 ? 0 : size));  // height
        out.append('\0');                                       // palette colours: none
        out.append('\0');                                       // reserved
        PutLe16(out, 1);                                        // colour planes
        PutLe16(out, 32);                                       // bits per pixel
        PutLe32(out, static_cast<std::uint32_t>(png.size()));
        PutLe32(out, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const auto& image : images) out.append(image.second);
    return out;
}

void RenderIcon(const QString& output, const QStringList& specs) {
    if (specs.isEmpty()) throw Failure("an icon needs at least one SIZE:SOURCE.svg");
    std::vector<std::pair<int, QByteArray>> images;
    for (const QString& spec : specs) {
        const qsizetype colon = spec.indexOf(QLatin1Char(':'));
        bool ok = false;
        const int size = colon > 0 ? spec.left(colon).toInt(&ok) : 0;
        if (!ok || size <= 0 || size > 256) throw Failure("bad icon image '" + Utf8(spec) + "' (expected SIZE:SOURCE)");
        const QImage image =
            Render(spec.mid(colon + 1), QSize(size, size), false).convertToFormat(QImage::Format_ARGB32);
        images.emplace_back(size, Encode(image, "png", -1));
    }
    Save(output, IconFile(images));
}

void RenderPicture(const QString& output, const QString& sizeText, const QString& source) {
    const QImage image = Render(source, ParseSize(sizeText), true);
    if (output.endsWith(QStringLiteral(".png"))) {
        Save(output, Encode(image.convertToFormat(QImage::Format_RGB888), "png", -1));
    } else if (output.endsWith(QStringLiteral(".jpg"))) {
        Save(output, Encode(image.convertToFormat(QImage::Format_RGB888), "jpeg", 90));
    } else {
        throw Failure("unknown output type " + Utf8(output) + " (expected .png, .jpg or .ico)");
    }
}

int Run(const QStringList& arguments) {
    QStringList rest;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QStringLiteral("--font")) {
            if (++i == arguments.size()) throw Failure("--font needs a file");
            if (QFontDatabase::addApplicationFont(arguments[i]) < 0)
                throw Failure("cannot load font " + Utf8(arguments[i]));
        } else {
            rest.append(arguments[i]);
        }
    }
    if (rest.size() >= 2 && rest[0].endsWith(QStringLiteral(".ico"))) {
        RenderIcon(rest[0], rest.mid(1));
    } else if (rest.size() == 3) {
        RenderPicture(rest[0], rest[1], rest[2]);
    } else {
        throw Failure(
            "usage: render_art [--font FILE]... OUTPUT.png|OUTPUT.jpg WIDTHxHEIGHT SOURCE.svg\n"
            "       render_art [--font FILE]... OUTPUT.ico SIZE:SOURCE.svg...");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A build machine has no display: the fonts and the painter need only the
    // offscreen platform.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt warns about a missing runtime folder on every run of a build step
    // started outside a login session; a private one keeps the log quiet.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && runtime.isValid()) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    }
    qInstallMessageHandler(OnMessage);
    QGuiApplication app(argc, argv);
    try {
        return Run(QGuiApplication::arguments());
    } catch (const Failure& failure) {
        std::fprintf(stderr, "render_art: %s\n", failure.what());
        return 1;
    }
}
