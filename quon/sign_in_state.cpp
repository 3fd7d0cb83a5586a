#include "quon/sign_in_state.h"

#include <QByteArray>
#include <QSettings>

#include "player/secure_storage.h"
#include "player/settings_keys.h"

namespace {

struct SignInState {
  QString email;              // not empty: signed in
  QByteArray scrambled_sid;   // SecureStorage::Scramble of the session id
  bool restored = false;      // read from the settings and keyring, or set by a sign-in
};

SignInState& State() {
  static SignInState state;
  return state;
}

}  // namespace

void RestoreSignInState() {
  SignInState& state = State();
  if (state.restored) return;
  state.email = QSettings().value(kSidEmailKey).toString();
  QString sid;
  if (!state.email.isEmpty()) SecureStorage::Fetch(state.email, &sid);
  state.scrambled_sid = SecureStorage::Scramble(sid);
  SecureStorage::Wipe(&sid);
  state.restored = true;
}

QString GetSignInEmail() {
  RestoreSignInState();
  return State().email;
}

bool IsSignedIn() { return !GetSignInEmail().isEmpty(); }

void SignOut() {
  RestoreSignInState();
  SignInState& state = State();
  {
    QSettings settings;
    settings.remove(kSidEmailKey);
    settings.remove(kSidValueKey);
  }
  // The session id must not outlive the sign-in in the keyring either.
  if (!state.email.isEmpty()) SecureStorage::Remove(state.email);
  state.email.clear();
  state.scrambled_sid.fill('\0');
  state.scrambled_sid.clear();
}

void RememberSignIn(const QString& email, const QString& sid) {
  QSettings().setValue(kSidEmailKey, email);
  SecureStorage::Store(email, sid);
}

void SetSignInState(const QString& email, const QString& sid) {
  SignInState& state = State();
  state.email = email;
  state.scrambled_sid = SecureStorage::Scramble(sid);
  state.restored = true;
}
