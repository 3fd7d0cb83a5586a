// The player's two calls into the self-update engine (ZRAutoUpdate). Main
// thread only.
#pragma once

#include <QUrl>

// Configures the shared engine for the player and starts one version check:
// a found update downloads at once and waits for InstallDownloadedUpdate.
// Records the time in the "LastUpdateCheckDate" default. Returns at once.
void StartUpdateCheck();

// Installs an update that was downloaded meanwhile, in place of the player
// and without starting the new version. Synchronous; called after the event
// loop has ended.
void InstallDownloadedUpdate();

// The check URL that StartUpdateCheck uses: "http://<web host>/updatecheck_mac"
// with "?uuid=" and this machine's identifier.
QUrl UpdateCheckURL();
