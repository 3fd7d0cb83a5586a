// Arbitrary bytes as the account service's answer to a sign-in, read as the
// sign-in request reads it (Latin-1 up to the first zero byte), and the same
// bytes as UTF-16 text through the form encoding. The reply always keeps its
// pre-filled keys; the form is plain ASCII and decodes to the text's UTF-8.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

#include "quon/client_auth.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

bool HasLoneSurrogate(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

  const qsizetype zero = bytes.indexOf('\0');
  ClientAuthResponse response;
  response.Parse(QString::fromLatin1(zero < 0 ? bytes : bytes.left(zero)));
  for (const char* key : {"Email", "Passwd", "logintoken", "logincaptcha", "source", "Url", "Error",
                          "CaptchaToken", "CaptchaUrl", "SID", "LSID", "auth", "service"}) {
    Check(response.values().contains(QString::fromLatin1(key)));
  }
  Check(!response.Service().isEmpty());

  const QString text(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
  const QString encoded = UrlEncode(text);
  for (const QChar c : encoded) Check(c.unicode() < 0x80);
  if (!HasLoneSurrogate(text)) {
    Check(QByteArray::fromPercentEncoding(encoded.toLatin1()) == text.toUtf8());
  }
  return 0;
}
