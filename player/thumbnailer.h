// Decodes single video frames of a movie at chosen times and turns them into
// small pictures, with a reader and a video decoder of its own so that it
// never disturbs playback.
//
// Users: the thumbnail thread (pixel buffers for the thumbnail cache) and the
// video properties dialog (a small QPixmap, on the GUI thread).
//
// Libraries: player_thumbnailer holds everything but MakePixmap and links
// QtCore only, so the thumbnail thread needs no QtGui (which brings D-Bus
// with it); MakePixmap is in thumbnailer_pixmap.cpp, library
// player_thumbnailer_pixmap, for the GUI side.
//
// Ownership: the movie and the decoder are not owned; the decoder is one the
// movie's decoder module made for this thumbnailer alone (the module deletes
// it with itself), so the thumbnailer must be deleted before the module and
// the movie. The thumbnailer owns its reader.
//
// Threads: one thread at a time uses a thumbnailer. Its decoder calls take
// the decoder module's mutex like every other decoder of that module, so a
// call may wait for a decode in progress elsewhere.
//
// Times are movie times in ms, counted from the file's first video frame.
// A "frame shown at t" is the last video frame whose time is not after t;
// with restrict_to_key_frame set it is the key frame at or before t instead,
// which needs a single decode. A decoder with a frame delay (MPEG-4 with
// B-frames, also packed) gives a picture only after later packets: the
// thumbnailer decodes that many packets past the frame, or drains the
// decoder (a key frame alone, the end of the stream).
//
// Example (the properties dialog's picture):
//   Thumbnailer nailer(movie, module->CreateDecoder(movie->GetVideoCodec()), 48, 48);
//   unsigned shown = 0;
//   QPixmap picture;
//   if (nailer.MakePixmap(7000, &shown, &picture) == Thumbnailer::kDone && !picture.isNull()) ...
#pragma once

#include <QtGlobal>

#include <memory>

class DecoderInterface;
class MovieFile;
class MovieReader;
class QPixmap;

class Thumbnailer {
 public:
  // Results of the operations.
  enum Status {
    kDone = 0,          // done; the picture may still be absent (not downloaded yet)
    kPrimeFailed = 1,   // the decoder could not be set up from the movie's first frame
    kSeekFailed = 2,    // the reader failed to seek
    kReadFailed = 3,    // the reader failed while reading
    kNoPicture = 4,     // the packets were read but the decoder made no picture of the movie's size
  };

  // The largest picture side made, px; larger sizes give kNoPicture.
  static constexpr int kMaxSide = 4096;
  // The most packets a picture may come out after its own (a decoder's
  // frame delay); MPEG-4 part 2 with B-frames has 1.
  static constexpr int kMaxFrameDelay = 4;

  // width x height: the size of the pictures to make, px.
  Thumbnailer(MovieFile* movie, DecoderInterface* decoder, int width, int height);
  ~Thumbnailer();
  Thumbnailer(const Thumbnailer&) = delete;
  Thumbnailer& operator=(const Thumbnailer&) = delete;

  // Set between calls by the owner.
  void set_width(int width) { width_ = width; }
  void set_height(int height) { height_ = height; }
  void set_restrict_to_key_frame(bool restrict) { restrict_to_key_frame_ = restrict; }
  int width() const { return width_; }
  int height() const { return height_; }
  bool restrict_to_key_frame() const { return restrict_to_key_frame_; }

  // Decodes the frame shown at time_ms. With kDone, *frame_out is the
  // decoder's picture (movie width x height 32-bit pixels, rows bottom-up;
  // owned by the decoder, valid until its next decode) and *time_out the
  // frame's time, or *frame_out is null and *time_out is time_ms when that
  // part of the movie is not downloaded yet (ask again later).
  int DecodeFrameAt(unsigned time_ms, unsigned* time_out, const char** frame_out);
  // The frame shown at time_ms as width x height 32-bit pixels (0xAARRGGBB,
  // opaque), rows top-down, no padding; null with kDone when the data is not
  // there yet, and null with any other status.
  int MakePixels(unsigned time_ms, unsigned* time_out, std::unique_ptr<quint32[]>* pixels_out);
  // The same as a width x height pixmap (GUI thread); a null pixmap with kDone
  // when the data is not there yet. In player_thumbnailer_pixmap.
  int MakePixmap(unsigned time_ms, unsigned* time_out, QPixmap* pixmap_out);

 private:
  // Sets the decoder up from the movie's first video packet, once.
  int Prime();
  bool SizeIsValid() const;

  MovieFile* movie_;          // not owned
  MovieReader* reader_;       // owned
  int width_;                 // px
  int height_;                // px
  bool primed_ = false;
  DecoderInterface* video_decoder_;  // not owned: the module deletes it
  bool restrict_to_key_frame_ = false;
  // The decoder has been given packets since it was last drained, so a
  // decoder with a frame delay may still hold pictures of an earlier run.
  bool run_open_ = false;
};
