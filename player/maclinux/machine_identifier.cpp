#include "player/maclinux/machine_identifier.h"

#include <QCryptographicHash>
#include <QFile>
#include <QMessageAuthenticationCode>

#include "player/maclinux/sha1.h"

namespace {

// Our application's fixed key for the application-specific machine id. Not a
// secret: it only keeps the id apart from other programs' ids.
constexpr unsigned char kApplicationKey[16] = {0x39, 0xe1, 0x68, 0x4d, 0xa0, 0x71, 0x8b, 0x3f,
                                               0x79, 0xb6, 0xd4, 0x16, 0xd4, 0xa2, 0x2b, 0x7e};

// A machine-id file is 33 bytes; anything much longer is not one.
constexpr qint64 kMachineIdReadLimit = 64;  // bytes

}  // namespace

QStringList MachineIdFiles() { return {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")}; }

QByteArray ApplicationSpecificMachineId(const QByteArray& machine_id_text) {
  QByteArray text = machine_id_text;
  if (text.endsWith('\n')) text.chop(1);
  if (text.size() != 32) return {};
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return {};
  }
  const QByteArray machine_id = QByteArray::fromHex(text);
  // An all-zero id is what an unset machine id reads as.
  if (machine_id == QByteArray(16, '\0')) return {};
  QByteArray id = QMessageAuthenticationCode::hash(
                      QByteArray(reinterpret_cast<const char*>(kApplicationKey), sizeof kApplicationKey),
                      machine_id, QCryptographicHash::Sha256)
                      .left(16);
  id[6] = char((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = char((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id.toHex();
}

QByteArray MachineSerialNumber(const QStringList& files) {
  for (const QString& path : files) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QByteArray id = ApplicationSpecificMachineId(file.read(kMachineIdReadLimit));
    if (!id.isEmpty()) return id;
  }
  return QByteArray(kZRSerialNumberFallback);
}

QString MachineIdentifierForSerialNumber(const QByteArray& serial_number) {
  Sha1Context context;
  Sha1Init(&context);
  Sha1Update(&context, reinterpret_cast<const std::uint8_t*>(serial_number.constData()),
             static_cast<unsigned int>(serial_number.size()));
  std::uint8_t digest[20];
  Sha1Final(&context, digest);
  return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), 16).toHex());
}
