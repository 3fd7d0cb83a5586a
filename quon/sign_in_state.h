// Who is signed in to the account service, for this process and, when the
// user asked to be remembered, for the next ones: the settings key
// "sidEmail" names the address and the keyring item of that address (the
// player's service, account = the address) holds the session id. In memory
// the session id is kept scrambled. GUI thread only; no lock.
#pragma once

#include <QString>

// Reads the remembered sign-in once per process; later calls do nothing.
void RestoreSignInState();

// The signed-in address (empty: signed out); restores first.
QString GetSignInEmail();
bool IsSignedIn();

// Forgets the sign-in for this run and the next ones: removes "sidEmail",
// "sidValue" and the keyring item of the signed-in address.
void SignOut();

// Makes a sign-in persistent: "sidEmail" = email, and the session id in the
// keyring item of that address.
void RememberSignIn(const QString& email, const QString& sid);

// The state after a successful sign-in: this address with this session id,
// counted as restored.
void SetSignInState(const QString& email, const QString& sid);

