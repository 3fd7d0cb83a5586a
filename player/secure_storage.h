// The player's secrets: kept persistently in the user's keyring and in memory
// in a scrambled form that is turned back into text only for the moment of
// use. Holds the signed-in user's session id (account = the e-mail address)
// and the proxy password (account "proxyAuthPassword"). Free functions with no
// state of their own; keyring calls block the calling thread.
#pragma once

#include <QByteArray>
#include <QString>

namespace SecureStorage {

// Stores `value` under the account `key` of the player's service, replacing a
// value stored there before. An empty `value` removes the item instead.
// Failures are silent (logged on stderr).
void Store(const QString& key, const QString& value);

// The value stored under `key` into *clear_text; the empty string when there
// is none or the keyring cannot be reached. clear_text must not be null.
void Fetch(const QString& key, QString* clear_text);

// Removes the item of `key`; nothing when there is none.
void Remove(const QString& key);

// The in-memory scrambled form: the UTF-16 code units of `text` (machine byte
// order) XORed with a fixed key; 2 x length bytes.
QByteArray Scramble(const QString& text);

// The text back from Scramble's bytes. An odd byte count is a programming
// error (fatal assertion).
QString Unscramble(const QByteArray& cipher);

// Overwrites every character of *text with '*' in place, after giving it
// storage of its own, so that copies that shared it keep their text.
void Wipe(QString* text);

}  // namespace SecureStorage
