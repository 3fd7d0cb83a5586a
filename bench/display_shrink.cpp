// Cost of shrinking one 1280 x 720 I420 picture (all three planes) with the
// video display's PlaneShrinker on each of its paths (the ones the processor
// lacks fall back to the next one down, so they repeat its figure) and with
// swscale's SWS_BILINEAR scaler (YUV 4:2:0 to YUV 4:2:0, one thread), per
// target shape: the median of several rounds, each the mean over many
// pictures. The ratio is the best path's time over swscale's.
//
// Usage: bench_display_shrink [ROUNDS]   (default 7)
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

#include "player/maclinux/plane_shrinker.h"

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kPictures = 200;  // per round

struct Planes {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> data;
  std::uint8_t* plane[3] = {};
  int stride[3] = {};

  Planes(int w, int h) : width(w), height(h) {
    const int cw = (w + 1) / 2;
    const int ch = (h + 1) / 2;
    // Strides rounded up to 64 bytes, and some slack after the last plane
    // for swscale's vector code.
    stride[0] = (w + 63) / 64 * 64;
    stride[1] = stride[2] = (cw + 63) / 64 * 64;
    const std::size_t luma = static_cast<std::size_t>(stride[0]) * h;
    const std::size_t chroma = static_cast<std::size_t>(stride[1]) * ch;
    data.assign(luma + 2 * chroma + 256, 0);
    plane[0] = data.data();
    plane[1] = plane[0] + luma;
    plane[2] = plane[1] + chroma;
  }
};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <typename F>
double MsPerPicture(F&& scale) {
  const auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kPictures; ++i) scale();
  const auto end = std::chrono::steady_clock::now();
  return std::chrono::duration<double, std::milli>(end - begin).count() / kPictures;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  Planes source(kWidth, kHeight);
  // Something with detail in every plane.
  for (int p = 0; p < 3; ++p) {
    const int w = p == 0 ? kWidth : kWidth / 2;
    const int h = p == 0 ? kHeight : kHeight / 2;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        source.plane[p][static_cast<std::size_t>(y) * source.stride[p] + x] =
            static_cast<std::uint8_t>((x * 7 + y * 3 + p * 50 + ((x ^ y) & 16) * 4) & 255);
      }
    }
  }
  const struct {
    int width, height;
  } shapes[] = {{960, 540}, {1001, 563}, {1279, 719}, {854, 480}, {640, 360}, {427, 240}, {160, 90}};

  const struct {
    const char* name;
    ShrinkPath path;
  } paths[] = {{"plain", ShrinkPath::kPlain},
               {"SSE2", ShrinkPath::kSse2},
               {"AVX2", ShrinkPath::kAvx2},
               {"AVX-512", ShrinkPath::kAvx512},
               {"best", ShrinkPath::kBest}};
  constexpr int kPaths = sizeof paths / sizeof paths[0];
  std::printf("milliseconds per picture (AVX2 %s, AVX-512BW %s here)\n", PlaneShrinkerHasAvx2() ? "yes" : "no",
              PlaneShrinkerHasAvx512() ? "yes" : "no");
  std::printf("%-11s", "target");
  for (const auto& path : paths) std::printf(" %8s", path.name);
  std::printf(" %8s %7s\n", "swscale", "ratio");
  for (const auto& shape : shapes) {
    Planes target(shape.width, shape.height);
    PlaneShrinker luma;
    PlaneShrinker chroma;
    ShrinkPath path = ShrinkPath::kBest;
    const auto ours = [&] {
      luma.Prepare(kWidth, kHeight, shape.width, shape.height, path);
      luma.Scale(source.plane[0], source.stride[0], target.plane[0], target.stride[0]);
      chroma.Prepare(kWidth / 2, kHeight / 2, (shape.width + 1) / 2, (shape.height + 1) / 2, path);
      chroma.Scale(source.plane[1], source.stride[1], target.plane[1], target.stride[1]);
      chroma.Scale(source.plane[2], source.stride[2], target.plane[2], target.stride[2]);
    };
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_YUV420P, shape.width, shape.height,
                                         AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (context == nullptr) {
      std::fprintf(stderr, "bench_display_shrink: no swscale context\n");
      return 1;
    }
    const auto theirs = [&] {
      sws_scale(context, source.plane, source.stride, 0, kHeight, target.plane, target.stride);
    };
    theirs();  // warm-up: filters, caches
    std::vector<double> ours_ms[kPaths];
    std::vector<double> theirs_ms;
    // The paths take turns in each round, so that a change of load on the
    // machine falls on all of them alike.
    for (int r = 0; r < rounds; ++r) {
      for (int i = 0; i < kPaths; ++i) {
        path = paths[i].path;
        ours();  // warm-up: filters, caches
        ours_ms[i].push_back(MsPerPicture(ours));
      }
      theirs_ms.push_back(MsPerPicture(theirs));
    }
    sws_freeContext(context);
    std::printf("%4dx%-6d", shape.width, shape.height);
    for (int i = 0; i < kPaths; ++i) std::printf(" %8.3f", Median(ours_ms[i]));
    const double best = Median(ours_ms[kPaths - 1]);
    const double swscale = Median(theirs_ms);
    std::printf(" %8.3f %7.2f\n", swscale, best / swscale);
  }
  return 0;
}
