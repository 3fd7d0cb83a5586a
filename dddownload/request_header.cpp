/*
 * Builds the header that service requests carry: the host, a user agent made from fixed version
 * and platform strings, the system locale as Accept-Language, and the machine's first address
 * found by a lookup of its own name.
 */
#include "dddownload/request_header.h"

#include <QHostAddress>
#include <QLocale>

namespace {
const QString kUserAgentFormat = QStringLiteral("Zorvan Video Player/%1/%2");
const QString kVersion = QStringLiteral("1.0.1.0");
// Also the name of the decoder module's file.
const QString kPlatformId = QStringLiteral("macosx.x86.zll.4");
}  // namespace

QString AcceptLanguageForLocale(const QString& locale_name) {
  QString value = locale_name;
  // en_US becomes en-US.
  value.replace(QLatin1Char('_'), QLatin1Char('-'));
  return value;
}

const QString& GetAcceptLanguage() {
  // A function-local static is initialised once, even when two threads ask
  // at the same moment.
  static const QString value = AcceptLanguageForLocale(QLocale::system().name());
  return value;
}

QString UserAgent() { return kUserAgentFormat.arg(kVersion, kPlatformId); }

QString UserIpFromLookup(const QHostInfo& lookup) {
  const QList<QHostAddress> addresses = lookup.addresses();
  // A failed lookup, or one that found no address, yields N/A rather than an empty value.
  if (lookup.error() != QHostInfo::NoError || addresses.isEmpty()) return QStringLiteral("N/A");
  return addresses.first().toString();
}

HttpRequestHeader* CreateRequestHeader(const QString& method, const QString& host,
                                       const QString& path) {
  // The two 1s make the request line read HTTP/1.1.
  auto* header = new HttpRequestHeader(method, path, 1, 1);
  header->setValue(QStringLiteral("Host"), host);
  header->setValue(QStringLiteral("User-Agent"), UserAgent());
  header->setValue(QStringLiteral("Accept-Language"), GetAcceptLanguage());
  // Looked up anew on every call, so each new header blocks until the resolver answers.
  header->setValue(QStringLiteral("X-User-IP"),
                   UserIpFromLookup(QHostInfo::fromName(QHostInfo::localHostName())));
  return header;
}
