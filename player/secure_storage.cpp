#include "player/secure_storage.h"

#include "platform/secret_store.h"

namespace SecureStorage {
namespace {

// The service attribute of every item: the application's name.
const QString kService = QStringLiteral("Zorvan Video Player");

// Scrambling key: 18 ASCII bytes. Nothing outside the running process sees
// scrambled bytes, so its value only has to be the same for both directions.
constexpr char kScrambleKey[] = "q7Lw2Rx9Tz4Nv8Kp3M";
constexpr int kScrambleKeyLength = sizeof(kScrambleKey) - 1;
static_assert(kScrambleKeyLength == 18);

// XOR with the key; ROT13 of ASCII letters if the key were ever empty.
void Transform(QByteArray* bytes) {
  char* data = bytes->data();
  const qsizetype size = bytes->size();
  if (kScrambleKeyLength > 0) {
    for (qsizetype i = 0; i < size; ++i) data[i] ^= kScrambleKey[i % kScrambleKeyLength];
    return;
  }
  for (qsizetype i = 0; i < size; ++i) {
    const char c = data[i];
    if (c >= 'A' && c <= 'Z') data[i] = static_cast<char>('A' + (c - 'A' + 13) % 26);
    else if (c >= 'a' && c <= 'z') data[i] = static_cast<char>('a' + (c - 'a' + 13) % 26);
  }
}

}  // namespace

void Store(const QString& key, const QString& value) {
  if (value.isEmpty()) {
    Remove(key);
    return;
  }
  QByteArray utf8 = value.toUtf8();
  platform::StoreSecret(kService, key, kService + QStringLiteral(": ") + key, utf8);
  utf8.fill('\0');
}

void Fetch(const QString& key, QString* clear_text) {
  if (clear_text == nullptr) qFatal("ASSERT: \"clear_text != NULL\" in SecureStorage::Fetch");
  QByteArray utf8;
  if (platform::FetchSecret(kService, key, &utf8) && !utf8.isEmpty()) {
    *clear_text = QString::fromUtf8(utf8);
  } else {
    *clear_text = QString();
  }
  utf8.fill('\0');
}

void Remove(const QString& key) { platform::DeleteSecret(kService, key); }

QByteArray Scramble(const QString& text) {
  QByteArray bytes(reinterpret_cast<const char*>(text.utf16()),
                   text.size() * static_cast<qsizetype>(sizeof(QChar)));
  Transform(&bytes);
  return bytes;
}

QString Unscramble(const QByteArray& cipher) {
  const qsizetype cipher_size = cipher.size();
  if (cipher_size % static_cast<qsizetype>(sizeof(QChar)) != 0) {
    qFatal("ASSERT: \"cipher_size %% sizeof(QChar) == 0\" in SecureStorage::Unscramble");
  }
  QByteArray bytes(cipher);
  bytes.detach();
  Transform(&bytes);
  QString text(reinterpret_cast<const QChar*>(bytes.constData()),
               cipher_size / static_cast<qsizetype>(sizeof(QChar)));
  bytes.fill('\0');
  return text;
}

void Wipe(QString* text) {
  if (text == nullptr || text->isEmpty()) return;
  // fill() detaches first: a shared buffer is copied and only our copy is
  // overwritten; an unshared one is overwritten in place.
  text->fill(QLatin1Char('*'));
}

}  // namespace SecureStorage
