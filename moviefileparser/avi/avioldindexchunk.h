#pragma once

#include <QVector>
#include <QtGlobal>

#include <list>

#include "moviefileparser/avi/riffchunks.h"

class QFile;
class QIODevice;
struct Packet;

// One entry of the "idx1" index: 16 bytes in the file and in memory.
struct IndexEntry {
  quint32 chunk_id = 0;
  quint32 flags = 0;
  quint32 offset = 0;  // of the chunk header, from the list type "movi" (bytes)
  quint32 size = 0;    // chunk data, without the pad byte (bytes)
};

inline constexpr quint32 kKeyFrameFlag = 0x10;
inline constexpr quint32 kNotDownloadedFlag = 0x10000000;

bool IsVideoChunkId(quint32 id);
bool IsAudioChunkId(quint32 id);

// True when the bytes 00 00 01 B3 appear in the packet's data.
bool ContainsStartCode(const Packet& packet);
bool ContainsStartCode(const char* data, qint64 size);

// The movie's index: one entry per media chunk of the "movi" list, split into
// a video and an audio list (entry i = frame or audio chunk i), and the
// downloaded entries as [first, end) pairs of entry numbers.
//
// No lock of its own: the movie file holds its index lock for writing around
// every change and for reading around every look-up.
class AVIOldIndexChunk {
 public:
  AVIOldIndexChunk();

  // Drops every entry and both boundary lists, then appends video_count and
  // audio_count placeholders (not downloaded, offset and size 0).
  void AddPlaceholders(int video_count, int audio_count);

  // Reads an "idx1" chunk at the device's position. Entries go to the video
  // or audio list by their chunk id (any other id fails).
  bool Read(QIODevice* device);

  // Indexes the "movi" list at the device's position by walking its chunks,
  // continuing after the entries already held. Stops quietly at the end of
  // the device (a partial file gives a partial index).
  bool Generate(QIODevice* device);
  // The last Generate walked up to the end of the "movi" list.
  bool GeneratedToListEnd() const { return generated_to_list_end_; }

  // Writes "idx1", its size and every video then every audio entry at the
  // file's position.
  bool Write(QIODevice* file) const;

  // A download response delivers frames from first_video and audio chunks
  // from first_audio on; its chunks begin at the file position `position`.
  void AddResponseSegments(int first_video, int first_audio, qint64 position);

  // Indexes the chunks that the running download has completed up to
  // end_position (the file stands at the "movi" list header) and writes the
  // new entries into the "idx1" chunk on disk, which follows the "movi" list.
  // A response with more chunks than the index has places is refused.
  bool UpdateWhileDownloading(qint64 end_position, QFile* file);

  const RIFFChunkHeader& header() const { return header_; }
  const QVector<IndexEntry>& video_entries() const { return video_entries_; }
  const QVector<IndexEntry>& audio_entries() const { return audio_entries_; }
  const std::list<int>& video_segment_boundaries() const { return video_segment_boundaries_; }
  const std::list<int>& audio_segment_boundaries() const { return audio_segment_boundaries_; }
  // Size of the whole "idx1" chunk on disk, header included (bytes).
  qint64 ChunkSize() const { return 8 + static_cast<qint64>(header_.size); }

 private:
  void RecomputeHeader();
  static void AddResponseSegment(std::list<int>* boundaries, std::list<int>::iterator* cursor, int first);
  static void ExtendSegment(std::list<int>* boundaries, std::list<int>::iterator* cursor, int next_entry);

  RIFFChunkHeader header_;
  QVector<IndexEntry> video_entries_;
  QVector<IndexEntry> audio_entries_;
  std::list<int> video_segment_boundaries_;
  std::list<int> audio_segment_boundaries_;
  // The end element of the pair that the running download extends; end()
  // when there is none.
  std::list<int>::iterator video_cursor_;
  std::list<int>::iterator audio_cursor_;
  int next_video_entry_ = 0;
  int next_audio_entry_ = 0;
  qint64 next_chunk_position_ = 0;  // file position of the next chunk to index
  bool download_position_set_ = false;
  bool generated_to_list_end_ = false;
};
