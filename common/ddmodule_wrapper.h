// Host side of the decoder module: finds the module file, keeps its entry
// table loaded, makes one module instance per opened movie and hands out the
// decoder streams of that instance.
//
// Threads: Load/LoadDefault run on the movie-opening thread only (the loader's
// process-wide state has no lock, and only one opening thread runs at a time).
// Every other call into the module, from any thread, takes the instance's one
// non-recursive mutex; none of them may be nested in another.
#pragma once

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

#include "common/ddmodule_vtab.h"

// Pixel formats passed to DecoderInterface::SetOutputFormat.
inline constexpr int kPixelFormatI420 = DD_PIXEL_FORMAT_I420;
inline constexpr int kPixelFormat32Bit = DD_PIXEL_FORMAT_32BIT;

// Options of DecoderInterface::SetOption for video decoders: the movie's
// picture width and height in pixels. Set both before Initialize; the decoder
// then refuses pictures of any other size (see ddmodule_vtab.h).
inline constexpr int kDDOptionPictureWidth = DD_OPTION_PICTURE_WIDTH;
inline constexpr int kDDOptionPictureHeight = DD_OPTION_PICTURE_HEIGHT;

// One decoder stream of a module instance. Results are true on success.
class DecoderInterface {
 public:
  virtual bool SetOutputFormat(int pixel_format) = 0;
  // codec_id 0 keeps the codec the stream was created for; data/length is the
  // stream's first packet, used to recognise the bitstream (not decoded).
  virtual bool Initialize(int codec_id, int chunk_id, const char* data, int length) = 0;
  virtual bool SetOption(int option, int value) = 0;
  // One compressed packet; true when it produced a picture or samples.
  virtual bool Decode(int chunk_id, const char* data, int length) = 0;
  // The last output (picture in the requested pixel format, or interleaved
  // signed 16-bit samples); owned by the module, valid until the next
  // Decode, Flush or set-up call on this decoder. Null when the last Decode
  // produced nothing. A picture is converted into the pixel format here,
  // when first asked for (null when that fails), so a picture never asked
  // for costs no conversion.
  virtual const char* GetDecodedFrame() = 0;
  // Byte size of that output; 0 when the last Decode produced nothing.
  virtual int GetDecodedFrameSize() = 0;
  // The shape of that output (see get_status in ddmodule_vtab.h); 0 when the
  // module has no status entry.
  virtual int GetStatus() = 0;
  // Video: how many packets a picture comes out after its own packet (0, or
  // 1 for MPEG-4 with B-frames); the picture of a Decode then belongs to the
  // packet that many decoded packets before. 0 for a module without it.
  virtual int GetFrameDelay() { return 0; }
  // Video: ends a run of packets (a seek, the end of the stream). True when
  // the picture still held back became the output; the next packet starts
  // afresh. False for a module without it.
  virtual bool Flush() { return false; }
  virtual ~DecoderInterface() {}
};

// Byte size of a picture of width x height pixels in a pixel format; 0 for an
// unknown format or a size that is not positive.
int DDPictureByteSize(int pixel_format, int width, int height);

// True when the decoder holds a picture of exactly width x height pixels in
// the pixel format. Callers that know the movie's frame size check this
// before they read a picture, so that a stream whose pictures changed size
// is refused instead of read out of bounds.
bool DDHoldsPictureOfSize(DecoderInterface* decoder, int pixel_format, int width, int height);

class DDDecoderWrapper;

// One instance of the decoder module; owns the decoders it created.
class DDModuleWrapper {
 public:
  // Loads the module beside the executable (GetDDModulePath) and makes an
  // initialised instance; null on failure. The caller owns the result.
  static DDModuleWrapper* LoadDefault();
  // The same for the module file at path. The file's entry table is loaded
  // once and reused while the path stays the same.
  static DDModuleWrapper* Load(const QString& path);

  explicit DDModuleWrapper(const DDModuleVtab* vtab);
  ~DDModuleWrapper();

  // Another initialised instance of the same module file, with a mutex of
  // its own; null on failure. The caller owns it. Any thread: the file's
  // entry table is loaded already, and no loader state is touched.
  DDModuleWrapper* NewInstance() const;
  DDModuleWrapper(const DDModuleWrapper&) = delete;
  DDModuleWrapper& operator=(const DDModuleWrapper&) = delete;

  // Copies the entries (all but get_status and get_module_id are required)
  // and creates the module instance.
  bool Initialize();
  // A new decoder stream for a codec id, owned by this object; null when the
  // module refuses it. *codec_unsupported (when given) then tells whether the
  // module does not decode that codec at all (the movie's fault) rather than
  // failed otherwise (the module's).
  DecoderInterface* CreateDecoder(int codec_id, bool* codec_unsupported = nullptr);
  // Frees a decoder this object made, at once, with its stream in the module
  // (when the module can close one). For a decoder used for a short while,
  // such as one picture; no other thread may be using it. False when the
  // decoder is not one of this object's.
  bool DeleteDecoder(DecoderInterface* decoder);
  quint64 GetModuleId();
  // Number of decoders this object owns.
  int GetDecoderCount();

 private:
  QMutex mutex_;  // serialises every call into this instance
  const DDModuleVtab* ddmodule_vtab_;
  DDInstance instance_ = 0;
  QList<DDDecoderWrapper*> decoders_;  // owned; guarded by mutex_
  DDModuleVtab entries_{};
};

// The module's file name: "dd-macosx.x86.zll.4".
QString GetDDModuleFileName();
// The folder of the running executable + "/" + the file name.
QString GetDDModulePath();
