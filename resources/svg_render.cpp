// Renders one SVG drawing into a PNG of an exact pixel size, optionally
// cropping the drawing to a part of its coordinate space first. Runs at build
// time; one drawing can so give several image slices (a button's left end,
// middle and right end come from the same capsule).
//
//   svg_render IN.svg OUT.png WIDTH HEIGHT [VIEW_X VIEW_Y VIEW_W VIEW_H]
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

namespace {

// The offscreen platform warns about the missing runtime folder of a build
// machine; only real problems are worth a line in the build log.
void QuietHandler(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  if (message.contains(QLatin1String("XDG_RUNTIME_DIR"))) return;
  std::fprintf(stderr, "svg_render: %s\n", qPrintable(message));
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(QuietHandler);
  if (argc != 5 && argc != 9) {
    std::fprintf(stderr, "usage: %s IN.svg OUT.png WIDTH HEIGHT [VX VY VW VH]\n", argv[0]);
    return 2;
  }
  // Text in the drawings needs the font database, so a (window-less)
  // application object is made.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QSvgRenderer renderer(QString::fromLocal8Bit(argv[1]));
  if (!renderer.isValid()) {
    std::fprintf(stderr, "svg_render: cannot read %s\n", argv[1]);
    return 1;
  }
  const int width = QByteArray(argv[3]).toInt();
  const int height = QByteArray(argv[4]).toInt();
  if (width <= 0 || height <= 0) {
    std::fprintf(stderr, "svg_render: bad size %sx%s\n", argv[3], argv[4]);
    return 2;
  }
  if (argc == 9) {
    renderer.setViewBox(QRectF(QByteArray(argv[5]).toDouble(), QByteArray(argv[6]).toDouble(),
                               QByteArray(argv[7]).toDouble(), QByteArray(argv[8]).toDouble()));
  }
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    renderer.render(&painter, QRectF(0, 0, width, height));
  }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "svg_render: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
