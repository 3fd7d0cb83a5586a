// Cost of converting one I420 picture to 32-bit RGB with the video display's
// converter (its best path here and each of the others) and with swscale's YUV420P -> RGB32
// conversion at the same size (one thread), per picture shape: the median of
// several rounds, each the mean over many pictures. The output rows are
// 1920 pixels apart, as in a full-screen window's backing image.
//
// swscale's vector conversion takes a width that is a multiple of 16 and an
// even height (the display used to convert other shapes in such a block plus
// a strip); it is timed at the shape rounded up to that, which is the least
// it cost the display. Beside the times: the largest difference of any
// channel between the two outputs, in levels, over the shape.
//
// Usage: bench_display_convert [ROUNDS]   (default 7)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "player/maclinux/yuv_converter.h"

namespace {

constexpr int kOutputStridePixels = 1920 + 32;
constexpr int kPixelBudget = 200 * 1280 * 720;  // pixels per round, split into pictures

struct Planes {
  std::vector<std::uint8_t> data;
  std::uint8_t* plane[4] = {};
  int stride[4] = {};

  Planes(int w, int h) {
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // Rows as the display's buffers hold them (packed), and slack after
    // the last plane for swscale's rounded-up shape.
    stride[0] = w;
    stride[1] = stride[2] = cw;
    const std::size_t luma = static_cast<std::size_t>(w) * h;
    const std::size_t chroma = static_cast<std::size_t>(cw) * ch;
    data.assign(luma + 2 * chroma + 64 * 1024, 0);
    plane[0] = data.data();
    plane[1] = plane[0] + luma;
    plane[2] = plane[1] + chroma;
    // Something with detail and colour everywhere.
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        plane[0][static_cast<std::size_t>(y) * w + x] = static_cast<std::uint8_t>((x * 7 + y * 3 + ((x ^ y) & 16) * 4) & 255);
      }
    }
    for (int p = 1; p <= 2; ++p) {
      for (int y = 0; y < ch; ++y) {
        for (int x = 0; x < cw; ++x) {
          plane[p][static_cast<std::size_t>(y) * cw + x] = static_cast<std::uint8_t>((x * (p + 2) + y * 5 + p * 60) & 255);
        }
      }
    }
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double MsPerPicture(int pictures, F&& convert) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < pictures; ++i) convert();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - begin).count() / pictures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const struct {
    int width, height;
  } shapes[] = {{1280, 720}, {960, 540}, {1001, 563}, {1886, 1061}, {1920, 1080}, {427, 240}};
  const bool avx2 = YuvConverterHasAvx2();
  const bool avx512 = YuvConverterHasAvx512();
  std::printf("%-11s %9s %9s %9s %9s %11s %7s %9s\n", "shape", "ours ms", "avx2 ms", "sse2 ms", "plain ms",
              "swscale ms", "ratio", "max diff");
  for (const auto& shape : shapes) {
    Planes source(shape.width, shape.height);
    const int sws_width = (shape.width + 15) / 16 * 16;
    const int sws_height = (shape.height + 1) / 2 * 2;
    std::vector<std::uint8_t> ours_rgb(static_cast<std::size_t>(kOutputStridePixels) * 4 * sws_height);
    std::vector<std::uint8_t> their_rgb(ours_rgb.size());
    const int bytes_per_line = kOutputStridePixels * 4;
    const auto ours = [&](YuvConversionPath path) {
      return [&, path] {
        ConvertI420ToRgb32(source.plane, source.stride, shape.width, shape.height, ours_rgb.data(), bytes_per_line,
                           path);
      };
    };
    SwsContext* context = sws_getContext(sws_width, sws_height, AV_PIX_FMT_YUV420P, sws_width, sws_height,
                                         AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
      std::fprintf(stderr, "bench_display_convert: no swscale context\n");
      return 1;
    }
    std::uint8_t* destination[4] = {their_rgb.data(), nullptr, nullptr, nullptr};
    const int destination_stride[4] = {bytes_per_line, 0, 0, 0};
    const auto theirs = [&] {
      sws_scale(context, source.plane, source.stride, 0, sws_height, destination, destination_stride);
    };
    const int pictures = std::max(10, kPixelBudget / (shape.width * shape.height));
    ours(YuvConversionPath::kBest)();  // warm-up
    theirs();
    int max_diff = 0;
    for (int y = 0; y < shape.height; ++y) {
      for (int x = 0; x < shape.width * 4; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * bytes_per_line + x;
        max_diff = std::max(max_diff, std::abs(ours_rgb[at] - their_rgb[at]));
      }
    }
    std::vector<double> best_ms;
    std::vector<double> avx2_ms;
    std::vector<double> sse2_ms;
    std::vector<double> plain_ms;
    std::vector<double> theirs_ms;
    for (int r = 0; r < rounds; ++r) {
      best_ms.push_back(MsPerPicture(pictures, ours(YuvConversionPath::kBest)));
      if (avx2) avx2_ms.push_back(MsPerPicture(pictures, ours(YuvConversionPath::kAvx2)));
      sse2_ms.push_back(MsPerPicture(pictures, ours(YuvConversionPath::kSse2)));
      plain_ms.push_back(MsPerPicture(std::max(1, pictures / 10), ours(YuvConversionPath::kPlain)));
      theirs_ms.push_back(MsPerPicture(pictures, theirs));
    }
    sws_freeContext(context);
    const double a = Median(best_ms);
    const double b = Median(theirs_ms);
    std::printf("%4dx%-6d %9.3f %9.3f %9.3f %9.3f %11.3f %7.2f %9d\n", shape.width, shape.height, a,
                avx2 ? Median(avx2_ms) : 0.0, Median(sse2_ms), Median(plain_ms), b, a / b, max_diff);
  }
  std::printf("ours: the best path here, %s; ratio: ours / swscale\n", avx512 ? "AVX-512" : avx2 ? "AVX2" : "SSE2");
  return 0;
}
