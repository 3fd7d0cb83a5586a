#include "player/thumbnailer.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/ddmodule_wrapper.h"
#include "common/packet.h"
#include "moviefileparser/moviefile.h"
#include "moviefileparser/moviereader.h"
#include "player/shared_helpers.h"

Thumbnailer::Thumbnailer(MovieFile* movie, DecoderInterface* decoder, int width, int height)
    : movie_(movie),
      reader_(movie != nullptr ? movie->CreateReader() : nullptr),
      width_(width),
      height_(height),
      video_decoder_(decoder) {}

Thumbnailer::~Thumbnailer() { delete reader_; }

bool Thumbnailer::SizeIsValid() const {
  return width_ > 0 && height_ > 0 && width_ <= kMaxSide && height_ <= kMaxSide;
}

int Thumbnailer::Prime() {
  if (primed_) return kDone;
  if (video_decoder_ == nullptr || reader_ == nullptr) return kPrimeFailed;
  if (reader_->Seek(0) != MovieFile::OK) return kPrimeFailed;
  Packet packet;
  do {
    if (reader_->ReadVideoPacket(&packet) != MovieFile::OK) return kPrimeFailed;
  } while (packet.size == 0);
  video_decoder_->SetOutputFormat(kPixelFormat32Bit);
  // The decoder then refuses pictures of another size, so a damaged stream
  // never hands out more or fewer pixels than the movie's size.
  video_decoder_->SetOption(kDDOptionPictureWidth, movie_->GetWidth());
  video_decoder_->SetOption(kDDOptionPictureHeight, movie_->GetHeight());
  const int chunk = static_cast<int>(packet.chunk_id);
  const int size = static_cast<int>(packet.size);
  if (!video_decoder_->Initialize(movie_->GetVideoCodec(), chunk, packet.data, size)) return kPrimeFailed;
  run_open_ = true;
  if (!video_decoder_->Decode(chunk, packet.data, size)) {
    // A decoder with a frame delay makes no picture of the first packet
    // alone: the packet was taken when a drain brings its picture out.
    if (video_decoder_->GetFrameDelay() == 0 || !video_decoder_->Flush()) return kPrimeFailed;
    run_open_ = false;
  }
  primed_ = true;
  return kDone;
}

int Thumbnailer::DecodeFrameAt(unsigned time_ms, unsigned* time_out, const char** frame_out) {
  *frame_out = nullptr;
  *time_out = time_ms;
  if (movie_ == nullptr || !movie_->IsTimeDownloaded(time_ms)) return kDone;
  if (Prime() != kDone) return kPrimeFailed;

  int status = reader_->Seek(time_ms);  // video to the key frame at or before the time
  if (status == MovieFile::DATA_NOT_READY) return kDone;
  if (status != MovieFile::OK) return kSeekFailed;

  // A decoder that hands pictures out late may still hold pictures of the
  // last run; they belong to other times and must not come out in this one.
  if (run_open_) {
    video_decoder_->Flush();
    run_open_ = false;
  }

  Packet packet;
  bool decoded = false;        // a packet was handed to the decoder in this call
  bool have_picture = false;   // the last decode (or drain) made a picture
  unsigned last_time = 0;      // ms
  int delay = 0;               // packets a picture comes out after its own, as the decoder says
  int ahead = 0;               // packets decoded after the frame shown at the time
  for (;;) {
    status = reader_->ReadVideoPacket(&packet);
    if (status == MovieFile::DATA_NOT_READY) return kDone;
    if (status == MovieFile::END_OF_STREAM) break;
    if (status != MovieFile::OK) return kReadFailed;
    if (decoded && (restrict_to_key_frame_ || time_ms < packet.time_ms)) {
      // Past the frame wanted. A decoder with a frame delay gives that
      // frame's picture only after `delay` more packets: a run of key frames
      // drains the decoder instead (below), which is cheaper than decoding
      // the next frame; a run to a frame between key frames needs the frames
      // after it anyway (the frame may be a B-frame that they complete).
      if (restrict_to_key_frame_ || ahead >= delay) break;
      if (packet.size == 0) continue;
      have_picture = video_decoder_->Decode(static_cast<int>(packet.chunk_id), packet.data,
                                            static_cast<int>(packet.size));
      ++ahead;
      continue;
    }
    if (packet.size == 0) {
      // A dropped frame: the previous picture stays on screen for its time.
      last_time = packet.time_ms;
      continue;
    }
    // A failure here is judged by the last decode only.
    have_picture = video_decoder_->Decode(static_cast<int>(packet.chunk_id), packet.data,
                                          static_cast<int>(packet.size));
    decoded = true;
    run_open_ = true;
    last_time = packet.time_ms;
    delay = std::clamp(video_decoder_->GetFrameDelay(), 0, kMaxFrameDelay);
  }
  if (decoded && ahead < delay) {
    // The wanted picture is still held back (a key frame alone, or the end of
    // the stream): drain it out. The next run starts afresh.
    have_picture = video_decoder_->Flush();
    run_open_ = false;
  }
  // Whatever the decoder held from an earlier call is not the frame of this
  // time: only a picture that this call's last decode made is handed out.
  if (!have_picture ||
      !DDHoldsPictureOfSize(video_decoder_, kPixelFormat32Bit, movie_->GetWidth(), movie_->GetHeight())) {
    return kNoPicture;
  }
  *frame_out = video_decoder_->GetDecodedFrame();
  *time_out = last_time;
  return kDone;
}

int Thumbnailer::MakePixels(unsigned time_ms, unsigned* time_out,
                            std::unique_ptr<quint32[]>* pixels_out) {
  pixels_out->reset();
  *time_out = time_ms;
  if (!SizeIsValid()) return kNoPicture;
  const char* frame = nullptr;
  // Decoded twice in a row; only the second pass counts: it starts from a
  // decoder that has just seen this stretch of the movie.
  DecodeFrameAt(time_ms, time_out, &frame);
  const int status = DecodeFrameAt(time_ms, time_out, &frame);
  if (status != kDone || frame == nullptr) return status;
  std::unique_ptr<quint32[]> pixels = ScalePixels(reinterpret_cast<const quint32*>(frame),
                                                  movie_->GetWidth(), movie_->GetHeight(), width_, height_);
  FlipRows(pixels.get(), width_, height_);
  *pixels_out = std::move(pixels);
  return kDone;
}
