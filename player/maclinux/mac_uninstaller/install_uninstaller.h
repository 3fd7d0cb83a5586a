// The uninstaller program beside the player, and the copy of it that the
// player keeps in its folder under Application Support.
#pragma once

#include <QString>

// The uninstaller beside the running program: <bin>/uninstall-zorvan-video-player.
QString UninstallerExecutablePath();

// The application folder the running program belongs to: the folder above
// its bin/.
QString ApplicationFolderPath();

// Copies the uninstaller into "Zorvan Video Player" under Application Support
// (made when missing) as "Uninstall Zorvan Video Player", when nothing is
// there under that name yet; an existing copy is never replaced. Beside it,
// when missing, goes a copy of the deployment file in use ("deployment.ini"),
// which the copy reads in place of a resources folder. Every failure ends it
// silently. Main thread, at every start of the player.
void InstallUninstaller();
