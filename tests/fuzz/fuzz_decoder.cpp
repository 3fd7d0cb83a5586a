// Feeds arbitrary packets to every decoder the decoder module supports,
// through its entry table, and checks that every output it hands out is as
// large as it says and of the shape it reports.
//
// Input: byte 0 picks the codec, byte 1 the set-up (bit 0: 32-bit pixels
// instead of I420; bit 1: tell the picture size), bytes 2 and 3 the picture
// size told (4 pixels per step), then packets, each a 16-bit little-endian
// length and that many bytes. The first packet also initialises the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/ddmodule_vtab.h"
#include "decoder_module/dd_decoder.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int Tag(const char c[5]) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<unsigned char>(c[0])) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(c[1])) << 8) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(c[2])) << 16) |
                          (static_cast<uint32_t>(static_cast<unsigned char>(c[3])) << 24));
}

// Every codec the module accepts: MPEG-4 part 2 under two tags (the "divx"
// one also falls back to MS-MPEG4 v3), the three MS-MPEG4 versions, MPEG
// audio layers 3 and 2.
constexpr int kCodecs[] = {Tag("divx"), Tag("XVID"), Tag("DIV3"), Tag("MP42"),
                           Tag("MPG4"), 0x55,        0x50};
constexpr size_t kCodecCount = sizeof(kCodecs) / sizeof(kCodecs[0]);

volatile unsigned char sink;

void Check(bool condition) {
  if (!condition) abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const DDModuleVtab* vt = dd_module::Vtab();
  const int codec = kCodecs[data[0] % kCodecCount];
  const bool video = codec > 0xFFFF;
  const int format = (data[1] & 1) ? DD_PIXEL_FORMAT_32BIT : DD_PIXEL_FORMAT_I420;
  const int told_width = 4 * (data[2] + 1);
  const int told_height = 4 * (data[3] + 1);
  const bool tell = (data[1] & 2) != 0;
  data += 4;
  size -= 4;

  const DDInstance instance = vt->create();
  Check(instance != 0);
  const int stream = vt->open_decoder(instance, codec);
  Check(stream >= 0);
  if (video) {
    Check(vt->set_output_format(instance, stream, format) != 0);
    if (tell) {
      Check(vt->set_option(instance, stream, DD_OPTION_PICTURE_WIDTH, told_width) != 0);
      Check(vt->set_option(instance, stream, DD_OPTION_PICTURE_HEIGHT, told_height) != 0);
    }
  }
  bool initialized = false;
  for (int packets = 0; size >= 2 && packets < 64; ++packets) {
    size_t length = data[0] | (size_t{data[1]} << 8);
    data += 2;
    size -= 2;
    if (length > size) length = size;
    const char* bytes = reinterpret_cast<const char*>(data);
    if (!initialized) {
      if (!vt->initialize_decoder(instance, stream, codec, 0, bytes, static_cast<int>(length)))
        break;
      initialized = true;
    }
    const bool ok = vt->decode(instance, stream, 0, bytes, static_cast<int>(length)) != 0;
    const char* out = vt->get_decoded_frame(instance, stream);
    const int out_size = vt->get_decoded_frame_size(instance, stream);
    const int status = vt->get_status(instance, stream);
    Check(ok == (out_size > 0) && (out == nullptr) == (out_size == 0));
    if (ok) {
      // Touch both ends: the sanitizer checks they lie in the module's buffer.
      sink = static_cast<unsigned char>(out[0] ^ out[out_size - 1]);
      if (video) {
        const int w = status >> 16, h = status & 0xFFFF;
        const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
        const size_t chroma = static_cast<size_t>((w + 1) / 2) * static_cast<size_t>((h + 1) / 2);
        Check(static_cast<size_t>(out_size) ==
              (format == DD_PIXEL_FORMAT_I420 ? luma + 2 * chroma : luma * 4));
        if (tell) Check(w == told_width && h == told_height);
      } else {
        Check(status != 0 && out_size % (2 * (status & 0xFF)) == 0);
      }
    }
    data += length;
    size -= length;
  }
  vt->destroy(instance);
  return 0;
}
