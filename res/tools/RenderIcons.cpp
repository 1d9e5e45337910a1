// Renders the program's pictures from their SVG sources (res/icons) into PNG files of the
// exact sizes the window uses (res/pictures). Run by scripts/make-icons.sh; the PNG files
// are committed, so building the program never needs an SVG renderer.
//
//   zorva_render_icons <manifest> <source folder> <output folder>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextStream>
#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fputs("usage: zorva_render_icons MANIFEST SOURCE_DIR OUTPUT_DIR\n", stderr);
        return 2;
    }
    QFile manifest(QString::fromLocal8Bit(argv[1]));
    if (!manifest.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fputs("cannot read the manifest\n", stderr);
        return 1;
    }
    const QDir source(QString::fromLocal8Bit(argv[2]));
    const QDir output(QString::fromLocal8Bit(argv[3]));
    int failures = 0;
    QTextStream in(&manifest);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#')) {
            continue;
        }
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() != 4) {
            std::fprintf(stderr, "bad manifest line: %s\n", qPrintable(line));
            ++failures;
            continue;
        }
        const QSize size(f[2].toInt(), f[3].toInt());
        // Square art centred on the (possibly not square) picture, transparent around it.
        const int side = qMin(size.width(), size.height());
        QImageReader reader(source.filePath(f[1]));
        reader.setScaledSize(QSize(side, side));
        const QImage art = reader.read();
        if (art.isNull()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(f[1]), qPrintable(reader.errorString()));
            ++failures;
            continue;
        }
        QImage picture(size, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        QPainter painter(&picture);
        painter.drawImage((size.width() - side) / 2, (size.height() - side) / 2, art);
        painter.end();
        if (!picture.save(output.filePath(f[0]), "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(f[0]));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
