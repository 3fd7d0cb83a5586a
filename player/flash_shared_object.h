// The Flash settings object the video service's web site shares with the
// player: "videoPlayerSettings.sol" in the Flash Player's shared-object store
// of the current user. The web site leaves a movie URL for the first start
// ("fetchOnInstallUrl"); the player records that it is installed
// ("isInstalled"). This class knows nothing of what the fields mean: it reads
// them into an ordered map, lets the caller change them and writes them back
// when it goes away.
//
// Main thread only. The Flash Player may rewrite the file at any time; there
// is no coordination with it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QMap>
#include <QString>
#include <QVariant>

// Field name -> value: a string, a boolean, a number (double), or no value
// (an invalid QVariant, which operator[] makes for an absent name and which is
// never written).
class FlashSharedObject : public QMap<QString, QVariant> {
 public:
  // An empty map; no file access.
  FlashSharedObject() = default;
  // Writes the map back (Save), unless Load found a file it could not read
  // whole: a damaged file is left as it is.
  ~FlashSharedObject();
  FlashSharedObject(const FlashSharedObject&) = delete;
  FlashSharedObject& operator=(const FlashSharedObject&) = delete;

  // Replaces the map with the fields of the file; true when the whole file was
  // read. On failure the fields read before it stay in the map.
  bool Load();
  // Writes the whole map to the file, replacing it; true when every byte was
  // written. Refused after a Load that found a file and failed.
  bool Save();

  // The map from a file's bytes, as Load reads them (without the file
  // system). False with the reason in `error` when the bytes are not a whole
  // settings object; the fields before the fault stay in `fields`.
  static bool Parse(const QByteArray& bytes, QMap<QString, QVariant>* fields, QString* error);
  // The file's bytes for a map, as Save writes them.
  static QByteArray Serialize(const QMap<QString, QVariant>& fields);

  // Points `dir` at the "datastore.swf" folder, creating the missing folders
  // on the way.
  static bool FindStorageDirectory(QDir* dir);

  // Appends the 16-bit big-endian byte length of the UTF-8 text and the text;
  // returns that length plus 2. The text must fit in 65535 bytes.
  static int WriteAmfString(const QString& text, QByteArray* out);
  // Appends the IEEE-754 double, most significant byte first; returns 8.
  static int WriteAmfNumber(double number, QByteArray* out);
  // Reads a 16-bit length and that many UTF-8 bytes at `position` of a buffer
  // of `size` bytes into `text`; returns the bytes consumed (length plus 2),
  // or 0, leaving `text` alone, when they would run past `size`.
  static int ReadAmfString(const char* buffer, int position, int size, QString* text);

  static constexpr char kFileName[] = "videoPlayerSettings.sol";
  static constexpr char kObjectName[] = "videoPlayerSettings";
  // The Flash Player's per-user folder when none exists yet.
  static constexpr char kDefaultUserFolder[] = "KQM00001";
  // Larger files are not read: a settings object holds a few short fields,
  // and the Flash Player itself keeps a site's store to 100 kB by default.
  static constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;  // bytes

 private:
  // False once Load has found a file it could not read whole.
  bool may_save_ = true;
};
