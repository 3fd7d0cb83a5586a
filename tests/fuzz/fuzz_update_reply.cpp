// Arbitrary bytes as the update service's check reply (UTF-8 text), as a
// stored "response.plist", as a signature in hex, and split in two as
// versions to compare. Every entry of a reply has a non-empty lower-case key
// and a non-empty one-line value; a property list that reads writes back to
// the same dictionary; the comparison is antisymmetric.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "Shared/AutoUpdate/ZRAutoUpdate.h"
#include "Shared/AutoUpdate/ZRPropertyList.h"
#include "Shared/Logging/ZRLog.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ZRLogTesting::SetSystemLogOutput([](const QString&) {});
    return true;
  }();
  (void)quiet;
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString text = QString::fromUtf8(bytes);

  if (const auto reply = ZRAutoUpdate::dictionaryForResponseString(text)) {
    Check(!reply->isEmpty());
    for (auto it = reply->cbegin(); it != reply->cend(); ++it) {
      Check(!it.key().isEmpty() && it.key() == it.key().toLower());
      const QString value = it.value().toString();
      Check(!value.isEmpty() && !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')));
    }
  }

  if (const auto plist = ZRPropertyList::dictionaryFromData(bytes)) {
    const auto again = ZRPropertyList::dictionaryFromData(ZRPropertyList::dataFromDictionary(*plist));
    Check(again.has_value() && again->size() == plist->size());
  }

  const QByteArray hex = ZRAutoUpdate::dataForHexString(text);
  Check(text.size() % 2 != 0 ? hex.isEmpty() : hex.size() == text.size() / 2);

  const qsizetype half = text.size() / 2;
  const QString a = text.left(half);
  const QString b = text.mid(half);
  Check(ZRAutoUpdate::compareVersion(a, b) == -ZRAutoUpdate::compareVersion(b, a));
  Check(ZRAutoUpdate::compareVersion(a, a) == 0);
  return 0;
}
