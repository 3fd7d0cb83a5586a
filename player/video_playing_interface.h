// Playback control of the video area, as the event controller drives it.
// Implemented by VideoWidget. Every operation is called on the GUI thread.
// Times are milliseconds. A false result of a command means it was not done;
// a getter's result says whether its out values were written.
#pragma once

#include <QString>
#include <QtGlobal>

class DecoderInterface;
class MovieFile;
class VideoLoaderInterface;

class VideoPlayingInterface {
 public:
  // Starts playing movie_file with its two decoders (none owned); the outcome
  // arrives later through loader->NotifyInitialized.
  virtual void Initialize(MovieFile* movie_file, DecoderInterface* audio_decoder,
                          DecoderInterface* video_decoder, VideoLoaderInterface* loader) = 0;
  virtual bool Play(double rate) = 0;
  virtual bool Pause() = 0;
  virtual bool Stop() = 0;
  virtual bool Reset() = 0;
  // A negative time seeks to 0, a time beyond 32 bits to the end.
  virtual bool Seek(qint64 time) = 0;
  virtual bool StepForward() { return false; }
  virtual bool StepBackward() { return false; }
  virtual bool GetCurrentTime(qint64* time) = 0;
  virtual bool GetDuration(qint64* duration) = 0;
  virtual bool GetVideoSize(int* width, int* height) = 0;
  virtual bool SetVolume(int percent) = 0;
  // False: the controller emulates fast and reverse playback by seeking.
  virtual bool SupportsFastForward() { return false; }
  virtual bool SupportsReverse() { return false; }
  // Text shown over the picture, replacing the previous one.
  virtual bool DisplayText(const QString& text) {
    Q_UNUSED(text);
    return false;
  }
  virtual ~VideoPlayingInterface() = default;
};
