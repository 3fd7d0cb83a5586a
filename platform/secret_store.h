// Secrets of the user's session keyring (the freedesktop Secret Service).
// An item is found by two attributes, service and account; at most one item
// exists per pair. Every call is synchronous and runs on the caller's thread;
// it may block for as long as the keyring daemon takes to answer.
#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// Stores `secret` (bytes, usually UTF-8) for (service, account), replacing the
// item that pair had. `label` is what keyring managers show. False when the
// keyring refused or is unreachable.
bool StoreSecret(const QString& service, const QString& account, const QString& label,
                 const QByteArray& secret);

// The secret of (service, account) into *secret. False, with *secret
// cleared, when there is none or the keyring is unreachable.
bool FetchSecret(const QString& service, const QString& account, QByteArray* secret);

// Deletes the item of (service, account). True when no such item remains.
bool DeleteSecret(const QString& service, const QString& account);

}  // namespace platform
