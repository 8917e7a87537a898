// Build-time helper of the window's resources, run on the build machine:
//   resource_tool svg <in.svg> <out.png>         renders the image at twice its size ("_2x")
//   resource_tool icon <in.svg> <out.png> <px>   renders the image <px> pixels square (the
//                                                program's icon at each size a desktop asks for)
//   resource_tool pseudo <out-dir> <in.ts>...    writes each translation file again with every
//                                                text wrapped in the test markers
//   resource_tool font <in.ttf> <out.ttf> <family> writes the font under another family name
// They read only our own source files and the fonts of the build machine's packages; any
// error ends the build with a message.
#include <cstdio>
#include <cstring>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QSvgRenderer>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "font_rename.h"

namespace {

// Must match the markers the tests look for (frontend/tests/support/pseudo_locale.h).
const QString resource_tool_open = QString::fromUtf8("\u27e6");
const QString resource_tool_close = QString::fromUtf8("\u27e7");

int fail(const QString& message) {
    std::fprintf(stderr, "resource_tool: %s\n", message.toLocal8Bit().constData());
    return 1;
}

// At `pixels` square when given, else at twice the image's own size.
int render_svg(const QString& in, const QString& out, int pixels = 0) {
    QSvgRenderer renderer(in);
    if (!renderer.isValid())
        return fail(QStringLiteral("%1 is not a valid SVG image").arg(in));
    const QSize logical = renderer.defaultSize();
    if (logical.isEmpty() || logical.width() > 4096 || logical.height() > 4096)
        return fail(QStringLiteral("%1 has no usable size").arg(in));
    if (pixels < 0 || pixels > 4096)
        return fail(QStringLiteral("%1 pixels is no size for %2").arg(pixels).arg(in));
    QImage image(pixels > 0 ? QSize(pixels, pixels) : logical * 2,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    if (!image.save(out, "PNG"))
        return fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}

// Copies the document and replaces the text of every <translation> and <numerusform>.
int pseudo_one(const QString& in, const QString& out) {
    QFile source(in);
    if (!source.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1").arg(in));
    QFile target(out);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("cannot write %1").arg(out));
    QXmlStreamReader reader(&source);
    QXmlStreamWriter writer(&target);
    int wrapping = 0;
    bool plural_message = false;
    while (!reader.atEnd()) {
        reader.readNext();
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            const auto name = reader.name();
            if (name == QStringLiteral("message"))
                plural_message =
                    reader.attributes().value(QStringLiteral("numerus")) == QStringLiteral("yes");
            if ((name == QStringLiteral("translation") && !plural_message) ||
                name == QStringLiteral("numerusform")) {
                writer.writeCurrentToken(reader);
                const QString text = reader.readElementText();
                writer.writeCharacters(resource_tool_open + text + resource_tool_close);
                writer.writeEndElement();
                ++wrapping;
                break;
            }
            writer.writeCurrentToken(reader);
            break;
        }
        case QXmlStreamReader::DTD: break; // lrelease needs none
        default: writer.writeCurrentToken(reader); break;
        }
    }
    if (reader.hasError())
        return fail(QStringLiteral("%1 line %2: %3")
                        .arg(in)
                        .arg(reader.lineNumber())
                        .arg(reader.errorString()));
    if (wrapping == 0)
        return fail(QStringLiteral("%1 holds no translation").arg(in));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "svg") == 0)
        return render_svg(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 5 && std::strcmp(argv[1], "icon") == 0) {
        bool number = false;
        const int pixels = QString::fromLocal8Bit(argv[4]).toInt(&number);
        if (!number || pixels <= 0)
            return fail(
                QStringLiteral("%1 is no size in pixels").arg(QString::fromLocal8Bit(argv[4])));
        return render_svg(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), pixels);
    }
    if (argc >= 4 && std::strcmp(argv[1], "pseudo") == 0) {
        const QString dir = QString::fromLocal8Bit(argv[2]);
        for (int i = 3; i < argc; ++i) {
            const QString in = QString::fromLocal8Bit(argv[i]);
            if (int rc = pseudo_one(in, dir + QLatin1Char('/') + QFileInfo(in).fileName()))
                return rc;
        }
        return 0;
    }
    if (argc == 5 && std::strcmp(argv[1], "font") == 0)
        return rename_font_family(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                                  QString::fromLocal8Bit(argv[4]));
    std::fprintf(stderr, "usage: resource_tool svg <in.svg> <out.png>\n"
                         "       resource_tool icon <in.svg> <out.png> <pixels>\n"
                         "       resource_tool pseudo <out-dir> <in.ts>...\n"
                         "       resource_tool font <in.ttf> <out.ttf> <family>\n");
    return 2;
}
