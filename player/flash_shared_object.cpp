#include "player/flash_shared_object.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUrl>
#include <QtEndian>

#include <bit>
#include <cstring>

#include "platform/deployment.h"
#include "platform/flash_store.h"

// A settings object on disk (multi-byte integers big-endian):
//   0  2  0x00 0xBF
//   2  4  length of the rest of the file (file size - 6)
//   6 10  "TCSO" 0x00 0x04 0x00 0x00 0x00 0x00
//  16  2  N, byte length of the object name
//  18  N  object name, UTF-8
//  18+N 4 zero
//  22+N   fields to the end: 16-bit name length, UTF-8 name, type marker
//         (0 number: 8-byte double; 1 boolean: 1 byte; 2 string: 16-bit
//         length and UTF-8 text), then one end-of-field byte 0x00.

namespace {

constexpr unsigned char kSignature1[] = {0x00, 0xBF};
constexpr unsigned char kSignature2[] = {'T', 'C', 'S', 'O', 0x00, 0x04, 0x00, 0x00, 0x00, 0x00};
constexpr int kHeaderFixedSize = 18;  // bytes before the object name
constexpr int kMinFileSize = 20;      // bytes
constexpr int kMaxAmfStringSize = 0xFFFF;  // bytes of UTF-8 in a 16-bit length

enum AmfMarker : unsigned char { kAmfNumber = 0, kAmfBoolean = 1, kAmfString = 2 };

void Log(const QString& message) { qDebug("%s", qUtf8Printable(message)); }

quint16 ReadU16(const char* at) { return qFromBigEndian<quint16>(at); }
quint32 ReadU32(const char* at) { return qFromBigEndian<quint32>(at); }

// Enters the folder `name` of `dir`, creating it when it is missing.
bool EnterOrCreate(QDir* dir, const QString& name) {
  if (dir->cd(name)) return true;
  return dir->mkdir(name) && dir->cd(name);
}

// The folder named after the host of the video service's web site: the host
// name alone, without a port.
QString ServiceHostFolder() {
  const QString host = QUrl(QStringLiteral("http://") + platform::GetDeployment().web_host).host();
  if (host == QLatin1String(".") || host == QLatin1String("..")) return QString();
  return host;
}

}  // namespace

FlashSharedObject::~FlashSharedObject() { Save(); }

bool FlashSharedObject::FindStorageDirectory(QDir* dir) {
  const QString store = platform::FlashSharedObjectsDir();
  *dir = QDir::home();
  if (!dir->cd(store)) {
    if (!dir->mkpath(store) || !dir->cd(store)) {
      Log(QStringLiteral("Could not create Macromedia directory"));
      return false;
    }
  }

  // The Flash Player's per-user folder: eight ASCII letters or digits; the
  // first in name order when there are several.
  static const QRegularExpression kUserFolder(QStringLiteral("^[a-zA-Z0-9]{8}$"));
  QString user_folder = QString::fromLatin1(kDefaultUserFolder);
  const QStringList folders =
      dir->entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
  for (const QString& name : folders) {
    if (kUserFolder.match(name).hasMatch()) {
      user_folder = name;
      break;
    }
  }
  const QString host = ServiceHostFolder();
  if (!EnterOrCreate(dir, user_folder) || host.isEmpty() || !EnterOrCreate(dir, host) ||
      !EnterOrCreate(dir, QStringLiteral("datastore.swf"))) {
    Log(QStringLiteral("Could not cd or mkdir Macromedia data dir"));
    return false;
  }
  return true;
}

int FlashSharedObject::WriteAmfString(const QString& text, QByteArray* out) {
  const QByteArray utf8 = text.toUtf8();
  if (utf8.size() > kMaxAmfStringSize) {
    qFatal("ASSERT: \"utf8.size() <= 0xFFFF\" in FlashSharedObject::WriteAmfString");
  }
  char length[2];
  qToBigEndian<quint16>(static_cast<quint16>(utf8.size()), length);
  out->append(length, 2);
  out->append(utf8);
  return static_cast<int>(utf8.size()) + 2;
}

int FlashSharedObject::WriteAmfNumber(double number, QByteArray* out) {
  char bytes[8];
  qToBigEndian<quint64>(std::bit_cast<quint64>(number), bytes);
  out->append(bytes, 8);
  return 8;
}

int FlashSharedObject::ReadAmfString(const char* buffer, int position, int size, QString* text) {
  if (position < 0 || size < 0 || position > size || size - position < 2) return 0;
  const int length = ReadU16(buffer + position);
  if (size - position - 2 < length) return 0;
  *text = QString::fromUtf8(buffer + position + 2, length);
  return length + 2;
}

bool FlashSharedObject::Parse(const QByteArray& bytes, QMap<QString, QVariant>* fields,
                              QString* error) {
  fields->clear();
  auto fail = [error](const char* message) {
    *error = QString::fromLatin1(message);
    return false;
  };
  if (bytes.size() > kMaxFileSize) return fail("Flash file too big to process");
  const char* data = bytes.constData();
  const int size = static_cast<int>(bytes.size());

  if (size < kMinFileSize) return fail("Flash file not big enough to process");
  if (std::memcmp(data, kSignature1, sizeof kSignature1) != 0) {
    return fail("Flash signature1 verification failed");
  }
  if (static_cast<qint64>(ReadU32(data + 2)) + 6 != size) {
    return fail("Flash datasize does not match filesize");
  }
  if (std::memcmp(data + 6, kSignature2, sizeof kSignature2) != 0) {
    return fail("Flash signature2 verification failed");
  }
  const int name_length = ReadU16(data + 16);
  if (size < name_length + kHeaderFixedSize) return fail("Flash file: couldn't read object name ");
  // The object name is not checked: the file's own name says which it is.
  const int header_end = kHeaderFixedSize + name_length;
  if (size - header_end < 4 || ReadU32(data + header_end) != 0) {
    return fail("Flash end-of-header verification failed");
  }

  int position = header_end + 4;
  while (position < size) {
    QString name;
    const int name_bytes = ReadAmfString(data, position, size, &name);
    if (name_bytes == 0) return fail("Flash file: couldn't read field name ");
    position += name_bytes;

    // A value cut off by the end of the file reads as that type's empty
    // value and consumes nothing.
    QVariant value;
    if (position >= size) {
      value = 0.0;
    } else {
      const unsigned char marker = static_cast<unsigned char>(data[position++]);
      switch (marker) {
        case kAmfNumber:
          if (size - position >= 8) {
            value = std::bit_cast<double>(qFromBigEndian<quint64>(data + position));
            position += 8;
          } else {
            value = 0.0;
          }
          break;
        case kAmfBoolean:
          if (position < size) {
            value = data[position++] != 0;
          } else {
            value = false;
          }
          break;
        case kAmfString: {
          QString text;
          position += ReadAmfString(data, position, size, &text);
          value = text;
          break;
        }
        default:
          return fail("Flash file: unsupported type");
      }
    }
    fields->insert(name, value);
    if (position < size) ++position;  // the end-of-field byte, unchecked
  }
  return true;
}

QByteArray FlashSharedObject::Serialize(const QMap<QString, QVariant>& fields) {
  QByteArray out;
  out.append(reinterpret_cast<const char*>(kSignature1), sizeof kSignature1);
  out.append(4, '\0');  // length, filled in below
  out.append(reinterpret_cast<const char*>(kSignature2), sizeof kSignature2);
  WriteAmfString(QString::fromLatin1(kObjectName), &out);
  out.append(4, '\0');

  for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
    const QVariant& value = it.value();
    if (!value.isValid()) continue;  // looked up, never assigned
    const bool is_string = value.typeId() == QMetaType::QString;
    // The 16-bit length fields cannot hold more; such a field is dropped
    // whole rather than written cut.
    if (it.key().toUtf8().size() > kMaxAmfStringSize ||
        (is_string && value.toString().toUtf8().size() > kMaxAmfStringSize)) {
      Log(QStringLiteral("Flash file: field too long, not written: ") + it.key().left(64));
      continue;
    }
    WriteAmfString(it.key(), &out);
    if (is_string) {
      out.append(static_cast<char>(kAmfString));
      WriteAmfString(value.toString(), &out);
    } else if (value.typeId() == QMetaType::Bool) {
      out.append(static_cast<char>(kAmfBoolean));
      out.append(value.toBool() ? '\1' : '\0');
    } else {
      out.append(static_cast<char>(kAmfNumber));
      WriteAmfNumber(value.toDouble(), &out);
    }
    out.append('\0');  // end of field
  }
  qToBigEndian<quint32>(static_cast<quint32>(out.size() - 6), out.data() + 2);
  return out;
}

bool FlashSharedObject::Load() {
  clear();
  may_save_ = true;
  QDir dir;
  if (!FindStorageDirectory(&dir)) return false;

  QFile file(dir.filePath(QString::fromLatin1(kFileName)));
  if (!file.exists()) {
    Log(QStringLiteral("swf file not found"));
    return false;
  }
  // From here on there is a file of the user's: unless it is read whole, it
  // is not written back.
  may_save_ = false;
  if (!file.open(QIODevice::ReadOnly)) {
    Log(QStringLiteral("swf file could not be opened"));
    return false;
  }
  if (file.size() > kMaxFileSize) {
    Log(QStringLiteral("Flash file too big to process"));
    return false;
  }
  const QByteArray bytes = file.readAll();
  QString error;
  QMap<QString, QVariant>& fields = *this;
  if (!Parse(bytes, &fields, &error)) {
    Log(error);
    return false;
  }
  may_save_ = true;
  return true;
}

bool FlashSharedObject::Save() {
  if (!may_save_) {
    Log(QStringLiteral("Flash file left as it was: it could not be read whole"));
    return false;
  }
  const QByteArray bytes = Serialize(*this);
  QDir dir;
  if (!FindStorageDirectory(&dir)) return false;

  // Written beside the file and renamed over it, so that a failed write
  // leaves the old file whole.
  QSaveFile file(dir.filePath(QString::fromLatin1(kFileName)));
  if (!file.open(QIODevice::WriteOnly)) {
    Log(QStringLiteral("swf file could not be opened"));
    return false;
  }
  qint64 written = 0;
  while (written < bytes.size()) {
    const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
    if (n <= 0) break;
    written += n;
  }
  if (written < bytes.size() || !file.commit()) {
    qDebug("Error occurred writing Flash file: %s", file.errorString().toLocal8Bit().constData());
    return false;
  }
  return true;
}
