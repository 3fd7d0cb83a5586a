// GLib's headers name a struct member "signals", which Qt defines as a
// macro: they come before any Qt header.
#include <libsecret/secret.h>
// clang-format off
#include "platform/secret_store.h"
// clang-format on

namespace platform {
namespace {

// One schema for every item of the player; items are told apart by their
// attributes only. The name is not matched, so items written under another
// schema name with the same attributes are still found.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.zorvan.VideoPlayer.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

void Report(const char* what, GError* error) {
  if (error == nullptr) return;
  qWarning("secret store: %s failed: %s", what, error->message);
  g_error_free(error);
}

}  // namespace

bool StoreSecret(const QString& service, const QString& account, const QString& label,
                 const QByteArray& secret) {
  const QByteArray service_utf8 = service.toUtf8();
  const QByteArray account_utf8 = account.toUtf8();
  const QByteArray label_utf8 = label.toUtf8();
  GError* error = nullptr;
  // SecretValue copies the bytes; the copy is wiped when it is freed.
  SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
  // Storing under existing attributes replaces that item.
  const gboolean ok = secret_password_store_binary_sync(
      Schema(), SECRET_COLLECTION_DEFAULT, label_utf8.constData(), value, nullptr, &error,
      "service", service_utf8.constData(), "account", account_utf8.constData(),
      nullptr) != FALSE;
  secret_value_unref(value);
  Report("store", error);
  return ok;
}

bool FetchSecret(const QString& service, const QString& account, QByteArray* secret) {
  secret->clear();
  const QByteArray service_utf8 = service.toUtf8();
  const QByteArray account_utf8 = account.toUtf8();
  GError* error = nullptr;
  SecretValue* found = secret_password_lookup_binary_sync(
      Schema(), nullptr, &error, "service", service_utf8.constData(), "account",
      account_utf8.constData(), nullptr);
  Report("lookup", error);
  if (found == nullptr) return false;
  gsize length = 0;
  const gchar* bytes = secret_value_get(found, &length);
  *secret = QByteArray(bytes, static_cast<qsizetype>(length));
  secret_value_unref(found);  // libsecret wipes its copy when freeing it
  return true;
}

bool DeleteSecret(const QString& service, const QString& account) {
  const QByteArray service_utf8 = service.toUtf8();
  const QByteArray account_utf8 = account.toUtf8();
  GError* error = nullptr;
  secret_password_clear_sync(Schema(), nullptr, &error, "service", service_utf8.constData(),
                             "account", account_utf8.constData(), nullptr);
  if (error != nullptr) {
    Report("delete", error);
    return false;
  }
  return true;
}

}  // namespace platform
