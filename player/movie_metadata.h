#pragma once

#include <QHash>
#include <QString>

class QIODevice;

// Key/value description of a movie ("url", "title", "docid", "description",
// "duration", and any other key a text carries), in the text form shared by
// the ".kqm" pointer file and the metadata chunk of a movie file:
//
//   # comment lines
//   kqm_version:1
//   key:value           (consecutive lines of one key join with "\n")
//
// A text whose first non-comment line is not a version line is the legacy
// form: that line is the "url" and the version is "0".
//
// Texts are UTF-8. No locking: one owner at a time.
class MovieMetadata {
 public:
  // Longest text that Parse reads, in bytes; the rest of a larger device is
  // ignored. Pointer files and metadata chunks are a few hundred bytes.
  static constexpr qint64 kMaxTextSize = 1 << 20;

  MovieMetadata() = default;

  // Replaces the table with the text from the device's current position to
  // its end (at most kMaxTextSize bytes). Every text is accepted: true.
  bool Parse(QIODevice* device);

  // Writes the text form of the table at the device's current position.
  // Returns the number of bytes written (the UTF-8 length of the text), or -1
  // when the device reports an error.
  int Write(QIODevice* device) const;

  // The text form of the table, as Write produces it.
  QByteArray ToText() const;

  // Looked up directly by users; an absent key reads as the null string.
  QHash<QString, QString> values;
};
