// Renders the app's SVG icon to the PNG sizes of the hicolor icon theme:
// rendericon <icon.svg> <output folder> <size>... writes <folder>/<N>x<N>/apps/zelvora.png.

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char *argv[]) {
    // Set before the application is built, so the offscreen platform is chosen and no display is
    // needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    // Needs the SVG, the folder and at least one size. Usage errors return 2, and read or write
    // failures return 1.
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: rendericon ICON.svg FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer svg(args.at(1));
    if (!svg.isValid()) {
        std::fprintf(stderr, "rendericon: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    for (const QString &size : args.mid(3)) {
        // A size that isn't a number becomes 0, which the check below rejects.
        const int pixels = size.toInt();
        // %2 is filled twice, so size 48 gives <folder>/48x48/apps.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(args.at(2)).arg(pixels);
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // Filled transparent first because a new QImage holds undefined pixels.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        svg.render(&painter);
        // The painter is ended so drawing is finished before the image is saved.
        painter.end();
        // The first size that can't be written stops the run with 1, and icons already written for
        // earlier sizes stay.
        if (pixels <= 0 || !QDir().mkpath(folder) || !image.save(folder + QStringLiteral("/zelvora.png"))) {
            std::fprintf(stderr, "rendericon: cannot write the %s pixel icon\n", qPrintable(size));
            return 1;
        }
    }
    return 0;
}
