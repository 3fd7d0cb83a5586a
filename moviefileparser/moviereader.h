#pragma once

#include <QString>

class MovieFile;
struct Packet;

// An independent cursor over a movie's compressed packets, with a video and
// an audio position of its own. Any number of readers may read one file; one
// reader is meant for one thread at a time. Made by MovieFile::CreateReader;
// the caller owns it and deletes it before the movie file.
//
// Results are MovieFile::Status values: OK (packet filled), DATA_NOT_READY,
// END_OF_STREAM, INVALID_DATA or IO_ERROR (with GetErrorMessage).
class MovieReader {
 public:
  virtual ~MovieReader() = default;
  virtual MovieFile* GetMovieFile() = 0;
  virtual int PeekVideoPacket(Packet* packet) = 0;  // does not advance
  virtual int PeekAudioPacket(Packet* packet) = 0;
  virtual int ReadVideoPacket(Packet* packet) = 0;  // advances one packet
  virtual int ReadAudioPacket(Packet* packet) = 0;
  // Audio to the time, video to the key frame at or before it.
  virtual int Seek(unsigned ms) = 0;
  virtual unsigned GetVideoPosition() = 0;  // ms of the next video packet
  virtual unsigned GetAudioPosition() = 0;  // ms of the next audio packet; 0 without audio
  virtual QString GetErrorMessage() = 0;
};
