// Reads arbitrary bytes as the Flash settings object "videoPlayerSettings.sol",
// as Load does once the file has been read: every length must stay inside
// the bytes (the input is not copied, so a read past its end is caught), and
// what loads must write out and read back to the same bytes (a field too
// long for its 16-bit length once made valid UTF-8 is left out on writing).

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QVariant>

#include <cstddef>
#include <cstdint>

#include "player/flash_shared_object.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes =
      QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QMap<QString, QVariant> fields;
  QString error;
  const bool ok = FlashSharedObject::Parse(bytes, &fields, &error);
  Check(ok == error.isEmpty());
  if (!ok) return 0;

  const QByteArray written = FlashSharedObject::Serialize(fields);
  QMap<QString, QVariant> again;
  Check(FlashSharedObject::Parse(written, &again, &error));
  Check(FlashSharedObject::Serialize(again) == written);
  return 0;
}
