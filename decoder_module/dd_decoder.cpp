#include "decoder_module/dd_decoder.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace dd_module {
namespace {

constexpr uint64_t kModuleId = 0x5A4F5256'44440001ULL;  // "ZORVDD", interface 1
constexpr int kMajorVersion = 1;
constexpr int kMinorVersion = 0;
constexpr int kRevision = 0;

// Pictures above this many pixels are refused by the decoder itself, before it
// allocates anything for them.
constexpr int64_t kMaxPixels = int64_t{4096} * 4096;
constexpr int kMaxAudioChannels = 8;

// The libraries' own log: only errors reach the standard error stream, as
// plain lines like the player's other warnings. Their notes on what a decoder
// concealed or worked around are for their own tools. Any thread; the
// libraries call it from the stream that is decoding.
void LogToStderr(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR || level > av_log_get_level()) return;
  // One line is built per call and written at once, so that lines of streams
  // decoding on different threads do not mix. A message may come in pieces;
  // the prefix goes only before the first piece of a line.
  thread_local int print_prefix = 1;
  const bool line_start = print_prefix != 0;
  char line[1024];
  av_log_format_line2(context, level, format, args, line, sizeof line, &print_prefix);
  std::fprintf(stderr, line_start ? "decoder: %s" : "%s", line);
}

void RouteLibraryLog() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_callback(LogToStderr); });
}

enum class Kind { kNull, kVideo, kAudio };

// What a codec id given by the host stands for.
struct CodecChoice {
  Kind kind = Kind::kNull;
  AVCodecID id = AV_CODEC_ID_NONE;
};

bool IsSupportedVideo(AVCodecID id) {
  // The MPEG-4 part 2 family that movies of the service carry.
  return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MSMPEG4V3 || id == AV_CODEC_ID_MSMPEG4V2 ||
         id == AV_CODEC_ID_MSMPEG4V1;
}

bool IsSupportedAudio(AVCodecID id) {
  return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2;
}

// libavformat's RIFF tables, written out by the build (riff_tags_gen).
struct RiffTag {
  AVCodecID id;
  unsigned tag;
};
#include "decoder_module/riff_tags.inc"

unsigned UpperCase4(unsigned tag) {
  unsigned upper = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    unsigned c = (tag >> shift) & 0xFFu;
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    upper |= c << shift;
  }
  return upper;
}

// As libavformat looks a tag up in one of its tables: the first entry with
// the same tag, else the first one equal without regard to ASCII case.
template <size_t N>
AVCodecID RiffCodecId(const RiffTag (&table)[N], unsigned tag) {
  for (const RiffTag& entry : table) {
    if (entry.tag == tag) return entry.id;
  }
  for (const RiffTag& entry : table) {
    if (UpperCase4(entry.tag) == UpperCase4(tag)) return entry.id;
  }
  return AV_CODEC_ID_NONE;
}

// Video ids are four-character codes (each byte printable, so far above any
// 16-bit wave format tag); audio ids are wave format tags. The RIFF tables
// compare case-sensitively first, then without regard to case.
bool ChooseCodec(int codec_id, CodecChoice* out) {
  *out = CodecChoice{};
  if (codec_id == 0) return true;  // a stream that decodes nothing
  const auto tag = static_cast<unsigned>(codec_id);
  if (tag <= 0xFFFFu) {
    const AVCodecID id = RiffCodecId(kRiffAudioTags, tag);
    if (!IsSupportedAudio(id)) return false;
    *out = {Kind::kAudio, id};
  } else {
    const AVCodecID id = RiffCodecId(kRiffVideoTags, tag);
    if (!IsSupportedVideo(id)) return false;
    *out = {Kind::kVideo, id};
  }
  return avcodec_find_decoder(out->id) != nullptr;
}

bool IsDivxTag(int codec_id) {
  const auto tag = static_cast<unsigned>(codec_id);
  char c[4];
  for (int i = 0; i < 4; ++i) {
    c[i] = static_cast<char>((tag >> (8 * i)) & 0xFF);
    if (c[i] >= 'a' && c[i] <= 'z') c[i] = static_cast<char>(c[i] - 'a' + 'A');
  }
  return std::memcmp(c, "DIVX", 4) == 0;
}

// True when the bytes hold an MPEG-4 part 2 start code: a video object or
// object layer (0x00-0x2F), a visual object sequence (0xB0), user data
// (0xB2), a group of VOPs (0xB3), a visual object (0xB5) or a VOP (0xB6).
bool HasMpeg4StartCode(const unsigned char* data, int length) {
  for (int i = 0; i + 3 < length; ++i) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
    const unsigned char code = data[i + 3];
    if (code <= 0x2F || code == 0xB0 || code == 0xB2 || code == 0xB3 || code == 0xB5 ||
        code == 0xB6)
      return true;
  }
  return false;
}

class Stream {
 public:
  explicit Stream(CodecChoice choice, int open_codec_id)
      : open_choice_(choice), open_codec_id_(open_codec_id) {}
  ~Stream() { Close(); }
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  bool SetOutputFormat(int pixel_format) {
    ClearOutput();
    if (open_choice_.kind != Kind::kVideo) return false;
    if (pixel_format != DD_PIXEL_FORMAT_I420 && pixel_format != DD_PIXEL_FORMAT_32BIT) return false;
    pixel_format_ = pixel_format;
    return true;
  }

  bool SetOption(int option, int value) {
    if (open_choice_.kind != Kind::kVideo || value < 1 || value > kMaxPictureSide) return false;
    if (option == DD_OPTION_PICTURE_WIDTH) {
      picture_width_ = value;
    } else if (option == DD_OPTION_PICTURE_HEIGHT) {
      picture_height_ = value;
    } else {
      return false;
    }
    return true;
  }

  bool Initialize(int codec_id, const unsigned char* data, int length) {
    ClearOutput();
    Close();
    CodecChoice choice = open_choice_;
    int tag = open_codec_id_;
    if (codec_id != 0 && codec_id != open_codec_id_) {
      // A stream stays the kind it was opened as.
      if (!ChooseCodec(codec_id, &choice) || choice.kind != open_choice_.kind) return false;
      tag = codec_id;
    }
    if (choice.kind == Kind::kNull) {
      initialized_ = true;
      return true;
    }
    // Old DivX 3 movies carry the handler "divx" over an MS-MPEG4 v3 bitstream,
    // which has no start codes.
    if (choice.id == AV_CODEC_ID_MPEG4 && IsDivxTag(tag) && data != nullptr && length > 0 &&
        !HasMpeg4StartCode(data, length))
      choice.id = AV_CODEC_ID_MSMPEG4V3;
    if (!Open(choice, tag)) return false;
    initialized_ = true;
    return true;
  }

  bool Decode(const unsigned char* data, int length) {
    ClearOutput();
    if (!initialized_ && !Initialize(0, data, length)) return false;
    if (ctx_ == nullptr) return false;  // the stream of codec 0
    if (data == nullptr || length <= 0) return false;
    if (av_new_packet(packet_, length) < 0) return false;
    std::memcpy(packet_->data, data, static_cast<size_t>(length));
    int err = avcodec_send_packet(ctx_, packet_);
    av_packet_unref(packet_);
    if (err < 0) {
      // A decoder that refuses a packet may still hold pictures of earlier
      // ones; drop them so the next packet starts clean.
      while (avcodec_receive_frame(ctx_, frame_) >= 0) av_frame_unref(frame_);
      return false;
    }
    bool ok = false;
    bool damaged = false;
    while ((err = avcodec_receive_frame(ctx_, frame_)) >= 0) {
      if (frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
        damaged = true;
      } else if (ctx_->codec_type == AVMEDIA_TYPE_VIDEO) {
        ok = KeepPicture();  // the last picture of the packet wins
      } else {
        ok = AppendSamples() || ok;
      }
      av_frame_unref(frame_);
    }
    if (damaged || !ok) {
      ClearOutput();
      return false;
    }
    return true;
  }

  int FrameDelay() const {
    if (ctx_ == nullptr || ctx_->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
    return ctx_->has_b_frames < 0 ? 0 : ctx_->has_b_frames;
  }

  bool Flush() {
    ClearOutput();
    if (ctx_ == nullptr) return false;
    bool ok = false;
    if (ctx_->codec_type == AVMEDIA_TYPE_VIDEO && avcodec_send_packet(ctx_, nullptr) >= 0) {
      // Drained: the pictures held back come out; the last one is kept.
      while (avcodec_receive_frame(ctx_, frame_) >= 0) {
        const bool damaged =
            frame_->decode_error_flags != 0 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0;
        if (!damaged) ok = KeepPicture();
        av_frame_unref(frame_);
      }
    }
    // The output keeps its own reference; the decoder forgets everything
    // else, the B-frame of a packed chunk too, and takes packets again.
    avcodec_flush_buffers(ctx_);
    if (!ok) ClearOutput();
    return ok;
  }

  // Converts a kept picture on the first call (see KeepPicture).
  const char* Frame() {
    if (out_size_ == 0) return nullptr;
    if (pending_ != nullptr && pending_->buf[0] != nullptr) {
      const bool ok = ConvertPicture(pending_);
      av_frame_unref(pending_);
      if (!ok) {
        ClearOutput();
        return nullptr;
      }
    }
    const bool held = held_ != nullptr && held_->buf[0] != nullptr;
    return reinterpret_cast<const char*>(held ? held_->data[0] : out_.data());
  }
  int FrameSize() const { return out_size_; }
  int Status() const { return out_size_ > 0 ? shape_ : 0; }

 private:
  bool Open(CodecChoice choice, int tag) {
    const AVCodec* codec = avcodec_find_decoder(choice.id);
    if (codec == nullptr) return false;
    ctx_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (held_ == nullptr) held_ = av_frame_alloc();
    if (pending_ == nullptr) pending_ = av_frame_alloc();
    if (ctx_ == nullptr || frame_ == nullptr || packet_ == nullptr || held_ == nullptr ||
        pending_ == nullptr) {
      Close();
      return false;
    }
    // The tag picks the decoder's workarounds for known encoders.
    ctx_->codec_tag = static_cast<unsigned>(tag);
    // One packet in, that packet's picture out: no frame threads. The host
    // decodes several streams on threads of its own already.
    ctx_->thread_count = 1;
    ctx_->thread_type = FF_THREAD_SLICE;
    ctx_->max_pixels = kMaxPixels;
    if (choice.kind == Kind::kVideo && (codec->capabilities & AV_CODEC_CAP_DR1) != 0) {
      ctx_->opaque = this;
      ctx_->get_buffer2 = GetBuffer;
    }
    if (picture_width_ > 0 && picture_height_ > 0) {
      // MS-MPEG4 bitstreams do not carry the picture size.
      ctx_->width = picture_width_;
      ctx_->height = picture_height_;
    }
    if (avcodec_open2(ctx_, codec, nullptr) < 0) {
      Close();
      return false;
    }
    return true;
  }

  void Close() {
    av_frame_free(&held_);
    av_frame_free(&pending_);
    avcodec_free_context(&ctx_);
    av_buffer_pool_uninit(&pool_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    sws_freeContext(sws_);
    sws_ = nullptr;
    av_frame_free(&scratch_);
    swr_free(&swr_);
    swr_in_format_ = -1;
    swr_in_rate_ = 0;
    av_channel_layout_uninit(&swr_in_layout_);
    initialized_ = false;
  }

  void ClearOutput() {
    out_size_ = 0;
    shape_ = 0;
    if (held_ != nullptr) av_frame_unref(held_);
    if (pending_ != nullptr) av_frame_unref(pending_);
  }

  // Decoded pictures whose size allows it are laid out by the decoder itself
  // as packed I420 (Y, U, V back to back, no row padding), so that playback
  // hands them out without a copy. The vector code of the decoders wants rows
  // that are multiples of 64 bytes (so the width a multiple of 128), and
  // whole 16-line macroblock rows (so the height a multiple of 16); any other
  // size gets the decoder's own buffers and is copied.
  static bool PackedLayoutFits(int width, int height) {
    return width > 0 && height > 0 && width % 128 == 0 && height % 16 == 0;
  }

  static int GetBuffer(AVCodecContext* ctx, AVFrame* frame, int flags) {
    auto* self = static_cast<Stream*>(ctx->opaque);
    const int w = frame->width, h = frame->height;  // the coded size here
    if (frame->format != AV_PIX_FMT_YUV420P || w != ctx->width || h != ctx->height ||
        !PackedLayoutFits(w, h))
      return avcodec_default_get_buffer2(ctx, frame, flags);
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t chroma = luma / 4;
    if (self->pool_ == nullptr || self->pool_width_ != w || self->pool_height_ != h) {
      av_buffer_pool_uninit(&self->pool_);  // buffers still out free themselves later
      // Tail padding for reads past the last row by vector code.
      self->pool_ = av_buffer_pool_init(luma + 2 * chroma + 64 * static_cast<size_t>(w),
                                        av_buffer_allocz);
      if (self->pool_ == nullptr) return AVERROR(ENOMEM);
      self->pool_width_ = w;
      self->pool_height_ = h;
    }
    frame->buf[0] = av_buffer_pool_get(self->pool_);
    if (frame->buf[0] == nullptr) return AVERROR(ENOMEM);
    frame->data[0] = frame->buf[0]->data;
    frame->data[1] = frame->data[0] + luma;
    frame->data[2] = frame->data[1] + chroma;
    frame->linesize[0] = w;
    frame->linesize[1] = frame->linesize[2] = w / 2;
    return 0;
  }

  bool IsPackedI420(const AVFrame* f) const {
    const int w = f->width, h = f->height;
    return f->format == AV_PIX_FMT_YUV420P && f->buf[0] != nullptr && f->buf[1] == nullptr &&
           PackedLayoutFits(w, h) && f->linesize[0] == w && f->linesize[1] == w / 2 &&
           f->linesize[2] == w / 2 && f->data[1] == f->data[0] + static_cast<size_t>(w) * h &&
           f->data[2] == f->data[1] + static_cast<size_t>(w) * h / 4 &&
           f->buf[0]->data == f->data[0] &&
           f->buf[0]->size >= static_cast<size_t>(w) * h * 3 / 2;
  }

  uint8_t* Reserve(size_t bytes) {
    if (out_.size() < bytes) {
      try {
        out_.resize(bytes);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    return out_.data();
  }

  // Byte size of a w x h picture in the output format; 0 when it is not one
  // the stream hands out.
  size_t OutputBytes(int w, int h) const {
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) return 0;
    // The caller sized its buffers by what it was told; a picture of another
    // size (a damaged or changing stream) is never handed out.
    if (picture_width_ > 0 && picture_height_ > 0 && (w != picture_width_ || h != picture_height_))
      return 0;
    const size_t cw = static_cast<size_t>((w + 1) / 2);
    const size_t ch = static_cast<size_t>((h + 1) / 2);
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    const size_t bytes = pixel_format_ == DD_PIXEL_FORMAT_I420 ? luma + 2 * cw * ch : luma * 4;
    return bytes > static_cast<size_t>(INT32_MAX) ? 0 : bytes;
  }

  // Makes frame_ the output. A picture already in the output layout is
  // handed out as it is; any other is kept as decoded and converted only when
  // it is asked for (Frame), so that the pictures a caller decodes only to
  // get to a later one (a seek to a frame after a key frame) cost no
  // conversion.
  bool KeepPicture() {
    const int w = frame_->width;
    const int h = frame_->height;
    const size_t bytes = OutputBytes(w, h);
    if (bytes == 0) return false;
    av_frame_unref(held_);
    av_frame_unref(pending_);
    if (pixel_format_ == DD_PIXEL_FORMAT_I420 && IsPackedI420(frame_)) {
      // Already the output layout: hand out the decoder's picture itself,
      // kept alive by a reference until the next call on this stream.
      if (av_frame_ref(held_, frame_) < 0) return false;
    } else {
      av_frame_move_ref(pending_, frame_);
    }
    out_size_ = static_cast<int>(bytes);
    shape_ = (w << 16) | h;
    return true;
  }

  // Converts a kept picture into out_.
  bool ConvertPicture(const AVFrame* picture) {
    const int w = picture->width;
    const int h = picture->height;
    const size_t bytes = OutputBytes(w, h);
    if (bytes == 0) return false;
    const auto src_format = static_cast<AVPixelFormat>(picture->format);
    const size_t cw = static_cast<size_t>((w + 1) / 2);
    const size_t ch = static_cast<size_t>((h + 1) / 2);
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    uint8_t* out = Reserve(bytes);
    if (out == nullptr) return false;

    if (pixel_format_ == DD_PIXEL_FORMAT_I420 &&
        (src_format == AV_PIX_FMT_YUV420P || src_format == AV_PIX_FMT_YUVJ420P)) {
      // The decoder's own planes, only without their row padding.
      CopyPlane(out, static_cast<size_t>(w), picture->data[0], picture->linesize[0], h);
      CopyPlane(out + luma, cw, picture->data[1], picture->linesize[1], static_cast<int>(ch));
      CopyPlane(out + luma + cw * ch, cw, picture->data[2], picture->linesize[2],
                static_cast<int>(ch));
    } else {
      // The converter writes whole vector blocks past the end of a row, so it
      // converts into a scratch picture with padded rows, and the rows are
      // then copied out tightly.
      const AVPixelFormat dst_format =
          pixel_format_ == DD_PIXEL_FORMAT_I420 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA;
      if (!ReserveScratch(w, h, dst_format)) return false;
      sws_ = sws_getCachedContext(sws_, w, h, src_format, w, h, dst_format, SWS_BICUBIC, nullptr,
                                  nullptr, nullptr);
      if (sws_ == nullptr) return false;
      if (sws_scale(sws_, picture->data, picture->linesize, 0, h, scratch_->data,
                    scratch_->linesize) != h)
        return false;
      if (dst_format == AV_PIX_FMT_YUV420P) {
        CopyPlane(out, static_cast<size_t>(w), scratch_->data[0], scratch_->linesize[0], h);
        CopyPlane(out + luma, cw, scratch_->data[1], scratch_->linesize[1], static_cast<int>(ch));
        CopyPlane(out + luma + cw * ch, cw, scratch_->data[2], scratch_->linesize[2],
                  static_cast<int>(ch));
      } else {
        // Bytes B, G, R, A: the word 0xAARRGGBB on this little-endian machine;
        // rows bottom-up. Opaque: the converter leaves alpha 0 for sources
        // without alpha.
        const size_t row = static_cast<size_t>(w) * 4;
        for (int y = 0; y < h; ++y) {
          uint8_t* dst = out + static_cast<size_t>(h - 1 - y) * row;
          std::memcpy(dst, scratch_->data[0] + static_cast<ptrdiff_t>(y) * scratch_->linesize[0],
                      row);
          for (size_t i = 3; i < row; i += 4) dst[i] = 0xFF;
        }
      }
    }
    return true;
  }

  bool ReserveScratch(int w, int h, AVPixelFormat format) {
    if (scratch_ != nullptr && scratch_->width == w && scratch_->height == h &&
        scratch_->format == format)
      return true;
    av_frame_free(&scratch_);
    scratch_ = av_frame_alloc();
    if (scratch_ == nullptr) return false;
    scratch_->width = w;
    scratch_->height = h;
    scratch_->format = format;
    if (av_frame_get_buffer(scratch_, 0) < 0) {  // padded, aligned rows
      av_frame_free(&scratch_);
      return false;
    }
    return true;
  }

  static void CopyPlane(uint8_t* dst, size_t width, const uint8_t* src, int src_stride,
                        int rows) {
    for (int y = 0; y < rows; ++y) {
      std::memcpy(dst, src, width);
      dst += width;
      src += src_stride;
    }
  }

  // Appends the frame's samples as interleaved signed 16-bit at the frame's
  // own rate and channels.
  bool AppendSamples() {
    const int channels = frame_->ch_layout.nb_channels;
    const int rate = frame_->sample_rate;
    const int samples = frame_->nb_samples;
    if (channels <= 0 || channels > kMaxAudioChannels || rate <= 0 || rate > 0x7FFFFF ||
        samples <= 0)
      return false;
    // A packet whose frames change shape midway keeps only the last shape.
    const int shape = (rate << 8) | channels;
    if (out_size_ > 0 && shape != shape_) out_size_ = 0;
    if (swr_ == nullptr || frame_->format != swr_in_format_ || rate != swr_in_rate_ ||
        av_channel_layout_compare(&frame_->ch_layout, &swr_in_layout_) != 0) {
      swr_free(&swr_);
      av_channel_layout_uninit(&swr_in_layout_);
      if (av_channel_layout_copy(&swr_in_layout_, &frame_->ch_layout) < 0) return false;
      AVChannelLayout out_layout;
      av_channel_layout_default(&out_layout, channels);
      const int err = swr_alloc_set_opts2(&swr_, &out_layout, AV_SAMPLE_FMT_S16, rate,
                                          &frame_->ch_layout,
                                          static_cast<AVSampleFormat>(frame_->format), rate, 0,
                                          nullptr);
      av_channel_layout_uninit(&out_layout);
      if (err < 0 || swr_init(swr_) < 0) {
        swr_free(&swr_);
        return false;
      }
      swr_in_format_ = frame_->format;
      swr_in_rate_ = rate;
    }
    const size_t frame_bytes = static_cast<size_t>(samples) * static_cast<size_t>(channels) * 2;
    const size_t total = static_cast<size_t>(out_size_) + frame_bytes;
    if (total > static_cast<size_t>(INT32_MAX)) return false;
    uint8_t* out = Reserve(total);
    if (out == nullptr) return false;
    uint8_t* dst = out + out_size_;
    const int converted = swr_convert(swr_, &dst, samples,
                                      const_cast<const uint8_t**>(frame_->extended_data), samples);
    if (converted < 0) return false;
    out_size_ += converted * channels * 2;
    shape_ = shape;
    return converted > 0;
  }

  const CodecChoice open_choice_;
  const int open_codec_id_;
  bool initialized_ = false;
  int pixel_format_ = DD_PIXEL_FORMAT_I420;
  int picture_width_ = 0;   // pixels; 0 until the caller tells
  int picture_height_ = 0;  // pixels

  AVCodecContext* ctx_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  SwsContext* sws_ = nullptr;
  AVFrame* scratch_ = nullptr;  // the converter's output picture
  AVBufferPool* pool_ = nullptr;  // packed I420 picture buffers
  int pool_width_ = 0;
  int pool_height_ = 0;
  // The decoder's picture handed out as it is (packed I420); when it holds no
  // buffer the output is in out_.
  AVFrame* held_ = nullptr;
  // A picture kept for conversion into out_ when it is first asked for;
  // holds no buffer once converted (or when there is none).
  AVFrame* pending_ = nullptr;
  SwrContext* swr_ = nullptr;
  int swr_in_format_ = -1;
  int swr_in_rate_ = 0;
  AVChannelLayout swr_in_layout_{};

  // The last decode's output; the buffer only grows, so steady playback
  // allocates nothing.
  std::vector<uint8_t> out_;
  int out_size_ = 0;  // bytes
  int shape_ = 0;     // see get_status
};

constexpr uint32_t kInstanceMagic = 0x44444D31;  // "DDM1"

struct Instance {
  uint32_t magic = kInstanceMagic;
  std::vector<std::unique_ptr<Stream>> streams;
};

Instance* AsInstance(DDInstance handle) {
  auto* instance = reinterpret_cast<Instance*>(handle);
  if (instance == nullptr || instance->magic != kInstanceMagic) return nullptr;
  return instance;
}

Stream* AsStream(DDInstance handle, int stream) {
  Instance* instance = AsInstance(handle);
  if (instance == nullptr || stream < 0 ||
      static_cast<size_t>(stream) >= instance->streams.size())
    return nullptr;
  return instance->streams[static_cast<size_t>(stream)].get();
}

DDInstance Create() {
  RouteLibraryLog();
  auto* instance = new (std::nothrow) Instance;
  return reinterpret_cast<DDInstance>(instance);
}

void Destroy(DDInstance handle) {
  Instance* instance = AsInstance(handle);
  if (instance == nullptr) return;
  instance->magic = 0;
  delete instance;
}

int OpenDecoder(DDInstance handle, int codec_id) {
  Instance* instance = AsInstance(handle);
  if (instance == nullptr) return -1;
  // A closed stream's slot is used again before the list grows.
  size_t free_slot = instance->streams.size();
  for (size_t i = 0; i < instance->streams.size(); ++i) {
    if (!instance->streams[i]) {
      free_slot = i;
      break;
    }
  }
  if (free_slot >= kMaxStreamsPerInstance) return -1;
  CodecChoice choice;
  if (!ChooseCodec(codec_id, &choice)) return DD_OPEN_CODEC_UNSUPPORTED;
  auto stream = std::unique_ptr<Stream>(new (std::nothrow) Stream(choice, codec_id));
  if (!stream) return -1;
  if (free_slot < instance->streams.size()) {
    instance->streams[free_slot] = std::move(stream);
    return static_cast<int>(free_slot);
  }
  try {
    instance->streams.push_back(std::move(stream));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return static_cast<int>(instance->streams.size() - 1);
}

void CloseDecoder(DDInstance handle, int stream) {
  Instance* instance = AsInstance(handle);
  if (instance == nullptr || stream < 0 ||
      static_cast<size_t>(stream) >= instance->streams.size())
    return;
  instance->streams[static_cast<size_t>(stream)].reset();
}

int SetOutputFormat(DDInstance handle, int stream, int pixel_format) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr && s->SetOutputFormat(pixel_format);
}

int InitializeDecoder(DDInstance handle, int stream, int codec_id, int /*chunk_id*/,
                      const char* data, int length) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr &&
         s->Initialize(codec_id, reinterpret_cast<const unsigned char*>(data), length);
}

int SetOption(DDInstance handle, int stream, int option, int value) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr && s->SetOption(option, value);
}

int DecodePacket(DDInstance handle, int stream, int /*chunk_id*/, const char* data, int length) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr && s->Decode(reinterpret_cast<const unsigned char*>(data), length);
}

const char* GetDecodedFrame(DDInstance handle, int stream) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr ? s->Frame() : nullptr;
}

int GetDecodedFrameSize(DDInstance handle, int stream) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr ? s->FrameSize() : 0;
}

int GetStatus(DDInstance handle, int stream) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr ? s->Status() : 0;
}

int GetFrameDelay(DDInstance handle, int stream) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr ? s->FrameDelay() : 0;
}

int FlushDecoder(DDInstance handle, int stream) {
  Stream* s = AsStream(handle, stream);
  return s != nullptr && s->Flush();
}

uint64_t GetModuleId() { return kModuleId; }
int GetMajorVersion() { return kMajorVersion; }
int GetMinorVersion() { return kMinorVersion; }
int GetRevision() { return kRevision; }

constexpr DDModuleVtab kVtab = {
    .create = Create,
    .destroy = Destroy,
    .open_decoder = OpenDecoder,
    .set_output_format = SetOutputFormat,
    .initialize_decoder = InitializeDecoder,
    .set_option = SetOption,
    .decode = DecodePacket,
    .get_decoded_frame = GetDecodedFrame,
    .get_decoded_frame_size = GetDecodedFrameSize,
    .get_status = GetStatus,
    .get_module_id = GetModuleId,
    .get_major_version = GetMajorVersion,
    .get_minor_version = GetMinorVersion,
    .get_revision = GetRevision,
    .get_frame_delay = GetFrameDelay,
    .flush_decoder = FlushDecoder,
    .close_decoder = CloseDecoder,
};

}  // namespace

const DDModuleVtab* Vtab() { return &kVtab; }

}  // namespace dd_module
