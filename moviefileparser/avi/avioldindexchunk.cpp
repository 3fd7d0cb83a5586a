/*
 * Reads, generates, writes and updates in place the AVI "idx1" index, kept as one entry list for
 * video and one for audio, with the downloaded entries of each stream held as [first, end)
 * boundary pairs. Read takes the index from disk, Generate walks the chunks of the "movi" list,
 * and Write puts video then audio entries back. During a download, AddResponseSegments must come
 * before UpdateWhileDownloading: it opens or joins a pair and points a cursor at its end element.
 * ExtendSegment then moves that end forward as chunks complete, merging with any pair it reaches.
 * "30dc" chunks, and "00dc" chunks whose data hold 00 00 01 B3, are flagged as key frames.
 */
#include "moviefileparser/avi/avioldindexchunk.h"

#include <QFile>
#include <QIODevice>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/packet.h"

namespace {

constexpr qint64 kEntrySize = 16;       // bytes
// 4096 entries of 16 bytes make 64 KiB per read, so memory stays bounded whatever the chunk's size
// field says.
constexpr qint64 kReadBlockEntries = 4096;  // entries per read of an "idx1" chunk

// Every downloaded entry that follows a placeholder starts a pair, every
// placeholder after a downloaded entry ends it.
void BuildBoundaries(const QVector<IndexEntry>& entries, std::list<int>* boundaries) {
  // Example: downloaded, downloaded, placeholder, downloaded gives 0, 2, 3; the odd count then
  // appends 4, so the pairs are [0,2) and [3,4).
  bool in_run = false;
  for (int i = 0; i < entries.size(); ++i) {
    const bool downloaded = (entries.at(i).flags & kNotDownloadedFlag) == 0;
    if (downloaded && !in_run) {
      boundaries->push_back(i);
      in_run = true;
    } else if (!downloaded && in_run) {
      boundaries->push_back(i);
      in_run = false;
    }
  }
  // A run that reaches the last entry has no placeholder to close it, so the list size closes it.
  if (boundaries->size() % 2 != 0) boundaries->push_back(entries.size());
}

// Bytes of a device read ahead in large blocks, for walking many small
// chunks in file order.
class ReadWindow {
 public:
  explicit ReadWindow(QIODevice* device) : device_(device) {}

  // The bytes [position, position + n) of the device, or null when they
  // cannot be read. Valid until the next call.
  const char* Get(qint64 position, qint64 n) {
    // A hit needs the whole range inside the current window; a range that straddles its end is
    // read again from `position`.
    if (position >= start_ && position + n <= start_ + length_) return buffer_.data() + (position - start_);
    // At least 4 MiB is read, so the following small chunks come from the buffer.
    const qint64 want = std::max(n, kBlockSize);
    if (buffer_.size() < want) buffer_.resize(want);
    if (!device_->seek(position)) return nullptr;
    const qint64 got = device_->read(buffer_.data(), want);
    start_ = position;
    // A failed read (-1) leaves an empty window, so the next call reads again.
    length_ = std::max<qint64>(got, 0);
    return length_ >= n ? buffer_.data() : nullptr;
  }

 private:
  static constexpr qint64 kBlockSize = 4 << 20;  // bytes
  QIODevice* device_;
  QByteArray buffer_;
  qint64 start_ = 0;
  qint64 length_ = 0;
};

}  // namespace

bool IsVideoChunkId(quint32 id) {
  return id == FourCC("00dc") || id == FourCC("10dc") || id == FourCC("30dc");
}

bool IsAudioChunkId(quint32 id) { return id == FourCC("01wb") || id == FourCC("11wb"); }

bool ContainsStartCode(const char* data, qint64 size) {
  if (size < 4 || data == nullptr) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(data);
  qint64 i = 0;
#if defined(__SSE2__)
  // 16 candidate positions at a time: every frame's data is searched while
  // an index is generated, so this runs over most of the file.
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i b3 = _mm_set1_epi8(static_cast<char>(0xB3));
  // The load at i + 3 covers bytes up to i + 18, hence i + 19 <= size. Lane j tests a start code
  // that begins at i + j.
  for (; i + 19 <= size; i += 16) {
    const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 3));
    // The 0xB3 byte is tested first: most blocks have none, and the other three loads are skipped.
    int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v3, b3));
    if (mask == 0) continue;
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 2));
    // Bit j survives only when bytes i+j .. i+j+3 are 00 00 01 B3.
    mask &= _mm_movemask_epi8(_mm_cmpeq_epi8(v0, zero)) & _mm_movemask_epi8(_mm_cmpeq_epi8(v1, zero)) &
            _mm_movemask_epi8(_mm_cmpeq_epi8(v2, one));
    if (mask != 0) return true;
  }
#endif
  // Finishes the positions the 16-wide loop left, or all of them without SSE2.
  for (; i + 4 <= size; ++i) {
    if (p[i + 3] == 0xB3 && p[i + 2] == 1 && p[i + 1] == 0 && p[i] == 0) return true;
  }
  return false;
}

bool ContainsStartCode(const Packet& packet) { return ContainsStartCode(packet.data, packet.size); }

AVIOldIndexChunk::AVIOldIndexChunk() { AddPlaceholders(0, 0); }

void AVIOldIndexChunk::RecomputeHeader() {
  header_.kind = RIFFChunkHeader::kChunk;
  header_.fourcc = FourCC("idx1");
  // The callers bound the entry counts by the file's size, so this fits.
  header_.size = static_cast<quint32>((video_entries_.size() + audio_entries_.size()) * kEntrySize);
}

void AVIOldIndexChunk::AddPlaceholders(int video_count, int audio_count) {
  video_segment_boundaries_.clear();
  audio_segment_boundaries_.clear();
  // The cursors are reset to end() of the emptied lists, since iterators into the old elements
  // would dangle.
  video_cursor_ = video_segment_boundaries_.end();
  audio_cursor_ = audio_segment_boundaries_.end();
  download_position_set_ = false;
  generated_to_list_end_ = false;
  video_entries_.clear();
  audio_entries_.clear();
  // A negative count gives no placeholders.
  video_entries_.fill(IndexEntry{FourCC("00dc"), kNotDownloadedFlag, 0, 0}, std::max(video_count, 0));
  audio_entries_.fill(IndexEntry{FourCC("01wb"), kNotDownloadedFlag, 0, 0}, std::max(audio_count, 0));
  RecomputeHeader();
}

bool AVIOldIndexChunk::Read(QIODevice* device) {
  AddPlaceholders(0, 0);
  const qint64 chunk_start = device->pos();
  RIFFChunkHeader read_header;
  if (!read_header.Read(device) || !read_header.Is(RIFFChunkHeader::kChunk, FourCC("idx1"))) return false;
  header_ = read_header;
  // The chunk must lie inside the file before any of it is read; entries are
  // read in blocks, so memory follows the file, never the size field.
  if (read_header.End(chunk_start) > device->size()) return false;
  const qint64 size = read_header.size;
  // An entry is 16 bytes, so a size that is not a multiple of 16 is rejected.
  if (size % kEntrySize != 0) return false;
  QByteArray block;
  qint64 done = 0;
  while (done < size) {
    const qint64 want = std::min(size - done, kReadBlockEntries * kEntrySize);
    block = device->read(want);
    if (block.size() != want) return false;
    for (qint64 at = 0; at < want; at += kEntrySize) {
      const char* p = block.constData() + at;
      const IndexEntry entry{ReadLE32(p), ReadLE32(p + 4), ReadLE32(p + 8), ReadLE32(p + 12)};
      if (IsVideoChunkId(entry.chunk_id)) {
        video_entries_.append(entry);
      } else if (IsAudioChunkId(entry.chunk_id)) {
        audio_entries_.append(entry);
      } else {
        return false;
      }
    }
    done += want;
  }
  // Entries read from a file carry no placeholder flag unless written so; an index with every
  // entry downloaded becomes one pair [0, n), an empty one no pair.
  BuildBoundaries(video_entries_, &video_segment_boundaries_);
  BuildBoundaries(audio_entries_, &audio_segment_boundaries_);
  video_cursor_ = video_segment_boundaries_.end();
  audio_cursor_ = audio_segment_boundaries_.end();
  return true;
}

bool AVIOldIndexChunk::Generate(QIODevice* device) {
  // Generation extends an index with at most one downloaded pair.
  Q_ASSERT(video_segment_boundaries_.size() == 0 || video_segment_boundaries_.size() == 2);
  Q_ASSERT(audio_segment_boundaries_.size() == 0 || audio_segment_boundaries_.size() == 2);
  generated_to_list_end_ = false;
  const qint64 device_size = device->size();
  // Fewer than 12 bytes cannot hold the "movi" list header: the index stays as it is.
  if (device_size < device->pos() + 12) {
    RecomputeHeader();
    return true;
  }
  RIFFChunkHeader movi;
  if (!movi.Read(device) || !movi.Is(RIFFChunkHeader::kList, FourCC("movi"))) return false;
  // Offsets count from the type field; the list header starts at base - 8, the first chunk at base
  // + 4, and the list ends at base + movi.size.
  const qint64 base = device->pos() - 4;  // the position of the type "movi"
  const qint64 movi_end = base + movi.size;

  auto after = [base](const IndexEntry& e) {
    // Example: offset 4, size 101 gives base + 4 + 8 + 101 + 1 = base + 114.
    return base + e.offset + e.size + (e.size & 1) + 8;
  };
  const qint64 video_resume = video_entries_.isEmpty() ? base + 4 : after(video_entries_.last());
  const qint64 audio_resume = audio_entries_.isEmpty() ? base + 4 : after(audio_entries_.last());
  // Resuming after the later of the two last entries lets repeated calls continue where the
  // previous one stopped.
  const qint64 resume = std::max(video_resume, audio_resume);
  if (resume > device_size) {
    RecomputeHeader();
    return true;
  }
  // The chunks are read through a large window: one sequential pass over
  // the file instead of a seek and a small read per chunk.
  ReadWindow window(device);
  qint64 p = resume;
  for (;;) {
    if (p - base >= movi.size) {
      generated_to_list_end_ = true;
      break;
    }
    // A chunk header must fit; a short last chunk at the end of the file is
    // still indexed.
    if (p + 8 > device_size) break;
    const char* header = window.Get(p, 8);
    if (header == nullptr) return false;
    const quint32 id = ReadLE32(header);
    const quint32 size = ReadLE32(header + 4);
    if (id == FourCC("RIFF") || id == FourCC("LIST")) return false;  // only plain chunks
    const qint64 data_end = p + 8 + size;
    // The chunk is not appended, so the next Generate resumes at it.
    if (data_end > device_size) break;      // not fully on disk yet
    if (data_end > movi_end) return false;  // runs out of its list
    // Offsets are stored in 32 bits.
    if (p - base > std::numeric_limits<quint32>::max()) return false;
    const quint32 offset = static_cast<quint32>(p - base);
    if (IsAudioChunkId(id)) {
      // A zero-size first audio chunk gets no entry.
      if (!(audio_entries_.isEmpty() && size == 0)) {
        audio_entries_.append(IndexEntry{id, kKeyFrameFlag, offset, size});
      }
      p = data_end + (size & 1);
    } else if (IsVideoChunkId(id)) {
      p = data_end + (size & 1);
      // `p` is already advanced, so leading zero-size video chunks are skipped.
      if (video_entries_.isEmpty() && size == 0) continue;
      if (size > kMaxPacketSize) return false;
      quint32 flags = 0;
      if (id == FourCC("30dc")) {
        flags = kKeyFrameFlag;
      } else if (id == FourCC("00dc")) {
        // The frame data start 8 bytes after `p`'s old value; this call may replace the window
        // that `header` pointed into, which is not used again.
        const char* data = window.Get(data_end - size, size);
        if (data == nullptr) return false;
        if (ContainsStartCode(data, size)) flags = kKeyFrameFlag;
      }
      video_entries_.append(IndexEntry{id, flags, offset, size});
    } else {
      return false;
    }
  }
  // Leaves the device at the first chunk not indexed, or at the end of the list or the file.
  if (!device->seek(std::min(p, device_size))) return false;
  RecomputeHeader();
  // A fresh generation marks all entries as one downloaded pair; an existing pair is left
  // unchanged.
  if (video_segment_boundaries_.empty()) {
    video_segment_boundaries_ = {0, static_cast<int>(video_entries_.size())};
    video_cursor_ = video_segment_boundaries_.end();
  }
  if (audio_segment_boundaries_.empty()) {
    audio_segment_boundaries_ = {0, static_cast<int>(audio_entries_.size())};
    audio_cursor_ = audio_segment_boundaries_.end();
  }
  return true;
}

bool AVIOldIndexChunk::Write(QIODevice* file) const {
  // The whole chunk is built in memory and written with one call.
  QByteArray bytes(ChunkSize(), Qt::Uninitialized);
  char* p = bytes.data();
  WriteLE32(p, header_.fourcc == 0 ? FourCC("idx1") : header_.fourcc);
  WriteLE32(p + 4, header_.size);
  p += 8;
  // Audio entries follow all video entries, the layout UpdateWhileDownloading relies on when it
  // writes audio entries after video_entries_.size() slots.
  for (const QVector<IndexEntry>* list : {&video_entries_, &audio_entries_}) {
    for (const IndexEntry& e : *list) {
      WriteLE32(p, e.chunk_id);
      WriteLE32(p + 4, e.flags);
      WriteLE32(p + 8, e.offset);
      WriteLE32(p + 12, e.size);
      p += kEntrySize;
    }
  }
  return file->write(bytes) == bytes.size();
}

void AVIOldIndexChunk::AddResponseSegment(std::list<int>* boundaries, std::list<int>::iterator* cursor,
                                          int first) {
  // Example: with {0,10, 20,30} and first 15, the empty pair {15,15} goes before 20 and the cursor
  // takes its second 15; with first 10, the cursor takes the pair's end 10, so the download
  // extends [0,10).
  for (auto it = boundaries->begin(); it != boundaries->end();) {
    auto pair_first = it;
    auto pair_end = std::next(it);
    if (first < *pair_first) {
      boundaries->insert(pair_first, first);
      *cursor = boundaries->insert(pair_first, first);
      return;
    }
    if (first <= *pair_end) {
      *cursor = pair_end;
      return;
    }
    it = std::next(pair_end);
  }
  // A first past every pair opens an empty pair at the list's end.
  boundaries->push_back(first);
  boundaries->push_back(first);
  *cursor = std::prev(boundaries->end());
}

void AVIOldIndexChunk::AddResponseSegments(int first_video, int first_audio, qint64 position) {
  Q_ASSERT(video_segment_boundaries_.size() % 2 == 0 && audio_segment_boundaries_.size() % 2 == 0);
  AddResponseSegment(&video_segment_boundaries_, &video_cursor_, first_video);
  AddResponseSegment(&audio_segment_boundaries_, &audio_cursor_, first_audio);
  next_video_entry_ = first_video;
  next_audio_entry_ = first_audio;
  // UpdateWhileDownloading starts indexing at this file position and these entry numbers.
  next_chunk_position_ = position;
  download_position_set_ = true;
}

void AVIOldIndexChunk::ExtendSegment(std::list<int>* boundaries, std::list<int>::iterator* cursor,
                                     int next_entry) {
  // No running download segment: nothing to extend.
  if (*cursor == boundaries->end()) return;
  // The end moves only forward.
  if (**cursor < next_entry) **cursor = next_entry;
  for (;;) {
    auto following_first = std::next(*cursor);
    // Merging happens once the end reaches the next pair's first. Example: {0,12, 12,30} with the
    // cursor on 12 becomes {0,30} with the cursor on 30.
    if (following_first == boundaries->end() || **cursor < *following_first) return;
    auto following_end = std::next(following_first);
    // The download may have passed over the whole following pair.
    const int merged_end = std::max(**cursor, *following_end);
    boundaries->erase(*cursor);
    boundaries->erase(following_first);
    *following_end = merged_end;
    *cursor = following_end;
  }
}

bool AVIOldIndexChunk::UpdateWhileDownloading(qint64 end_position, QFile* file) {
  Q_ASSERT(download_position_set_);
  Q_ASSERT(!video_segment_boundaries_.empty() && !audio_segment_boundaries_.empty());
  Q_ASSERT(video_segment_boundaries_.size() % 2 == 0 && audio_segment_boundaries_.size() % 2 == 0);
  // Not even one chunk header is complete.
  if (end_position < next_chunk_position_ + 8) return true;

  RIFFChunkHeader movi;
  if (!movi.Read(file) || !movi.Is(RIFFChunkHeader::kList, FourCC("movi"))) return false;
  const qint64 base = file->pos() - 4;
  // The entry numbers at the start mark which entries this call writes to disk.
  const int first_video = next_video_entry_;
  const int first_audio = next_audio_entry_;

  Packet data;
  while (next_chunk_position_ + 8 <= end_position) {
    RIFFChunkHeader chunk;
    if (!file->seek(next_chunk_position_) || !chunk.Read(file)) return false;
    // A chunk whose data are not all written stops the walk; the next call resumes at it, since
    // next_chunk_position_ is unchanged.
    if (next_chunk_position_ + 8 + static_cast<qint64>(chunk.size) > end_position) break;
    const quint32 id = chunk.fourcc;
    const qint64 offset = next_chunk_position_ - base;
    if (chunk.kind != RIFFChunkHeader::kChunk || offset < 0 || offset > std::numeric_limits<quint32>::max()) {
      return false;
    }
    if (IsAudioChunkId(id)) {
      // Slots come from AddPlaceholders; a chunk beyond them fails.
      if (next_audio_entry_ < 0 || next_audio_entry_ >= audio_entries_.size()) return false;
      audio_entries_[next_audio_entry_] =
          IndexEntry{id, kKeyFrameFlag, static_cast<quint32>(offset), chunk.size};
      ++next_audio_entry_;
    } else if (IsVideoChunkId(id)) {
      if (next_video_entry_ < 0 || next_video_entry_ >= video_entries_.size()) return false;
      quint32 flags = id == FourCC("30dc") ? kKeyFrameFlag : 0;
      if (id == FourCC("00dc")) {
        if (chunk.size > kMaxPacketSize) return false;
        data.Resize(chunk.size);
        // Only "00dc" data are read, to test for the start code.
        if (file->read(data.data, chunk.size) != static_cast<qint64>(chunk.size)) return false;
        if (ContainsStartCode(data)) flags = kKeyFrameFlag;
      }
      video_entries_[next_video_entry_] = IndexEntry{id, flags, static_cast<quint32>(offset), chunk.size};
      ++next_video_entry_;
    } else {
      return false;
    }
    // The data size is rounded up to even, plus the 8-byte header. Example: size 101 gives 102 + 8
    // = 110.
    next_chunk_position_ += ((static_cast<qint64>(chunk.size) + 1) & ~qint64{1}) + 8;
  }
  if (next_video_entry_ == first_video && next_audio_entry_ == first_audio) return true;

  // The "idx1" chunk follows the list end at base + movi.size; its entries begin after its 8-byte
  // header.
  const qint64 index_data = base + movi.size + 8;
  auto write_entries = [&](const QVector<IndexEntry>& entries, int from, int to, qint64 list_start) {
    for (int k = from; k < to; ++k) {
      char bytes[kEntrySize];
      const IndexEntry& e = entries.at(k);
      WriteLE32(bytes, e.chunk_id);
      WriteLE32(bytes + 4, e.flags);
      WriteLE32(bytes + 8, e.offset);
      WriteLE32(bytes + 12, e.size);
      // Entry k has its own slot at list_start + 16k, so entries written out of order land where
      // Write would have put them.
      if (!file->seek(list_start + kEntrySize * k) || file->write(bytes, kEntrySize) != kEntrySize) return false;
    }
    return true;
  };
  if (!write_entries(video_entries_, first_video, next_video_entry_, index_data)) return false;
  if (!write_entries(audio_entries_, first_audio, next_audio_entry_,
                     index_data + kEntrySize * video_entries_.size())) {
    return false;
  }
  // The pairs grow only after the entries are written to the file.
  ExtendSegment(&video_segment_boundaries_, &video_cursor_, next_video_entry_);
  ExtendSegment(&audio_segment_boundaries_, &audio_cursor_, next_audio_entry_);
  return true;
}
