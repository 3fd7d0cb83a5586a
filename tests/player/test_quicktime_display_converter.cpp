// The display's YUV 4:2:0 to RGB converter on its own: every path (plain,
// SSE2, AVX2 and AVX-512 where the processor has them) against the BT.601 formula
// computed here, over shapes that exercise the vector blocks and what is left
// after them, with each plane and the output in buffers that end at their
// last pixel (the sanitizers catch a read or write past them) and guard bytes
// between the rows that must stay untouched.
#include <QTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "player/maclinux/yuv_converter.h"
#include "tests/support/guarded_plane.h"

namespace {

constexpr std::uint8_t kGuard = kPlaneGuard;
using Plane = GuardedPlane;

struct Picture {
  Plane y;
  Plane u;
  Plane v;
  Picture(int w, int h, int pad) : y(w, h, pad), u((w + 1) / 2, (h + 1) / 2, pad), v((w + 1) / 2, (h + 1) / 2, pad) {}
  template <typename F>
  void Fill(F yuv_at) {  // yuv_at(plane, x, y) -> value
    Plane* planes[3] = {&y, &u, &v};
    for (int p = 0; p < 3; ++p) {
      for (int row = 0; row < planes[p]->height; ++row) {
        for (int x = 0; x < planes[p]->width; ++x) planes[p]->at(x, row) = static_cast<std::uint8_t>(yuv_at(p, x, row));
      }
    }
  }
};

// 32-bit pixels, rows 4 * width + 12 bytes apart, ending at the last pixel.
struct Image {
  int width;
  int height;
  int bytes_per_line;
  std::vector<std::uint8_t> bytes;

  Image(int w, int h)
      : width(w), height(h), bytes_per_line(4 * w + 12),
        bytes(static_cast<std::size_t>(h - 1) * (4 * w + 12) + 4 * static_cast<std::size_t>(w), kGuard) {}
  std::uint32_t at(int x, int y) const {
    std::uint32_t pixel;
    std::memcpy(&pixel, &bytes[static_cast<std::size_t>(y) * bytes_per_line + 4 * static_cast<std::size_t>(x)], 4);
    return pixel;
  }
  bool GuardsKept() const {
    for (int y = 0; y + 1 < height; ++y) {
      for (int i = 4 * width; i < bytes_per_line; ++i) {
        if (bytes[static_cast<std::size_t>(y) * bytes_per_line + i] != kGuard) return false;
      }
    }
    return true;
  }
};

Image Convert(Picture& picture, YuvConversionPath path) {
  Image image(picture.y.width, picture.y.height);
  const std::uint8_t* const planes[3] = {picture.y.bytes.data(), picture.u.bytes.data(), picture.v.bytes.data()};
  const int strides[3] = {picture.y.stride, picture.u.stride, picture.v.stride};
  ConvertI420ToRgb32(planes, strides, picture.y.width, picture.y.height, image.bytes.data(), image.bytes_per_line,
                     path);
  return image;
}

// BT.601, limited range to full, in floating point: {r, g, b}, unclamped.
std::array<double, 3> Formula(int y, int u, int v) {
  const double luma = (y - 16) * 255.0 / 219.0;
  const double cb = (u - 128) * 255.0 / 224.0;
  const double cr = (v - 128) * 255.0 / 224.0;
  return {luma + 1.402 * cr, luma - 0.344136 * cb - 0.714136 * cr, luma + 1.772 * cb};
}

// The paths this processor runs, by name.
std::vector<std::pair<const char*, YuvConversionPath>> Paths() {
  std::vector<std::pair<const char*, YuvConversionPath>> paths = {{"plain", YuvConversionPath::kPlain},
                                                                  {"sse2", YuvConversionPath::kSse2},
                                                                  {"best", YuvConversionPath::kBest}};
  if (YuvConverterHasAvx2()) paths.emplace_back("avx2", YuvConversionPath::kAvx2);
  if (YuvConverterHasAvx512()) paths.emplace_back("avx512", YuvConversionPath::kAvx512);
  return paths;
}

// The first pixel of `image` more than `tolerance` levels off the formula
// for `picture` (chroma sample x / 2, y / 2 for pixel x, y), or an empty
// string.
QString FirstMismatch(Picture& picture, const Image& image, double tolerance) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint32_t pixel = image.at(x, y);
      const auto want = Formula(picture.y.at(x, y), picture.u.at(x / 2, y / 2), picture.v.at(x / 2, y / 2));
      const int got[3] = {static_cast<int>(pixel >> 16 & 255), static_cast<int>(pixel >> 8 & 255),
                          static_cast<int>(pixel & 255)};
      bool bad = (pixel >> 24) != 255;
      for (int c = 0; c < 3; ++c) bad = bad || std::abs(got[c] - std::clamp(want[c], 0.0, 255.0)) > tolerance;
      if (bad) {
        return QStringLiteral("pixel (%1,%2) of YUV %3,%4,%5 is %6, want %7,%8,%9")
            .arg(x)
            .arg(y)
            .arg(picture.y.at(x, y))
            .arg(picture.u.at(x / 2, y / 2))
            .arg(picture.v.at(x / 2, y / 2))
            .arg(pixel, 8, 16, QLatin1Char('0'))
            .arg(want[0], 0, 'f', 1)
            .arg(want[1], 0, 'f', 1)
            .arg(want[2], 0, 'f', 1);
      }
    }
  }
  return QString();
}

}  // namespace

class TestQuickTimeDisplayConverter : public QObject {
  Q_OBJECT

 private slots:
  void EveryPathFollowsTheFormula_data();
  void EveryPathFollowsTheFormula();
  void KnownColours();
};

void TestQuickTimeDisplayConverter::EveryPathFollowsTheFormula_data() {
  QTest::addColumn<QSize>("size");
  QTest::addColumn<int>("pad");  // bytes between the planes' rows
  QTest::newRow("one pixel") << QSize(1, 1) << 0;
  QTest::newRow("two pixels across") << QSize(2, 1) << 3;
  QTest::newRow("two pixels down") << QSize(1, 2) << 0;
  QTest::newRow("one row, two vectors and a tail") << QSize(77, 1) << 0;
  QTest::newRow("one column") << QSize(1, 37) << 2;
  QTest::newRow("under a vector, odd") << QSize(15, 15) << 1;
  QTest::newRow("one SSE2 block") << QSize(16, 2) << 0;
  QTest::newRow("one SSE2 block and one column") << QSize(17, 3) << 5;
  QTest::newRow("just short of an AVX2 block") << QSize(31, 5) << 0;
  QTest::newRow("one AVX2 block") << QSize(32, 4) << 0;
  QTest::newRow("AVX2, SSE2 and a tail") << QSize(63, 7) << 1;
  QTest::newRow("one AVX-512 block and one column") << QSize(65, 9) << 0;
  QTest::newRow("every block and a tail") << QSize(64 + 32 + 16 + 7, 3) << 0;
  QTest::newRow("odd width and height, wide") << QSize(1001, 9) << 0;
  QTest::newRow("720p rows") << QSize(1280, 4) << 64;
}

// Random planes (so that every pixel has its own colour, and the chroma
// siting shows) and extreme ones (the clamping at both ends, luma and
// chroma outside the limited range): within one level of the formula, every
// path the same bytes as the plain one, nothing written between the rows.
void TestQuickTimeDisplayConverter::EveryPathFollowsTheFormula() {
  QFETCH(QSize, size);
  QFETCH(int, pad);
  std::mt19937 random(static_cast<unsigned>(size.width() * 1000 + size.height()));
  const struct {
    const char* name;
    std::function<int(int, int, int)> value;
  } contents[] = {
      {"random", [&](int, int, int) { return static_cast<int>(random() & 255); }},
      {"extremes", [&](int, int, int) { return (random() & 1) ? 255 : 0; }},
      {"near the limits",
       [&](int p, int, int) {
         static const int luma[] = {0, 15, 16, 17, 234, 235, 236, 255};
         static const int chroma[] = {0, 15, 16, 17, 127, 128, 129, 239, 240, 241, 255};
         return p == 0 ? luma[random() % 8] : chroma[random() % 11];
       }},
  };
  for (const auto& content : contents) {
    Picture picture(size.width(), size.height(), pad);
    picture.Fill(content.value);
    const Image plain = Convert(picture, YuvConversionPath::kPlain);
    const QString mismatch = FirstMismatch(picture, plain, 1.0);
    QVERIFY2(mismatch.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(content.name, mismatch)));
    QVERIFY(plain.GuardsKept());
    for (const auto& [name, path] : Paths()) {
      const Image image = Convert(picture, path);
      QVERIFY2(image.bytes == plain.bytes, qPrintable(QStringLiteral("%1: %2 differs from plain").arg(content.name, name)));
    }
  }
}

// A few colours with their expected RGB spelled out (not from the formula
// above, so a wrong matrix or range there would not go unnoticed): black and
// white at the limits of the range, mid-grey, the full-strength primaries.
void TestQuickTimeDisplayConverter::KnownColours() {
  const struct {
    int y, u, v;
    int r, g, b;
  } colours[] = {
      {16, 128, 128, 0, 0, 0},     {235, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},
      {255, 128, 128, 255, 255, 255}, {126, 128, 128, 128, 128, 128}, {81, 90, 240, 255, 0, 0},
      {145, 54, 34, 0, 255, 0},    {41, 240, 110, 0, 0, 255},      {210, 16, 146, 255, 255, 0},
  };
  for (const auto& [name, path] : Paths()) {
    for (const auto& c : colours) {
      // 40 x 3: a vector block and a tail, two rows and a single one.
      Picture picture(40, 3, 0);
      picture.Fill([&](int p, int, int) { return p == 0 ? c.y : p == 1 ? c.u : c.v; });
      const Image image = Convert(picture, path);
      for (const QPoint at : {QPoint(0, 0), QPoint(39, 1), QPoint(35, 2)}) {
        const std::uint32_t pixel = image.at(at.x(), at.y());
        const int got[3] = {static_cast<int>(pixel >> 16 & 255), static_cast<int>(pixel >> 8 & 255),
                            static_cast<int>(pixel & 255)};
        const int want[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
          QVERIFY2(std::abs(got[k] - want[k]) <= 1,
                   qPrintable(QStringLiteral("%1: YUV %2,%3,%4 gave %5").arg(name).arg(c.y).arg(c.u).arg(c.v).arg(
                       pixel, 8, 16, QLatin1Char('0'))));
        }
        QCOMPARE(pixel >> 24, 255u);
      }
    }
  }
}

QTEST_GUILESS_MAIN(TestQuickTimeDisplayConverter)
#include "test_quicktime_display_converter.moc"
