// The application folder. The player is relocatable: bin/ holds the player,
// the uninstaller and the decoder module; share/zorvan-video-player/ beside it
// holds the resources. The build tree has the same layout.
#pragma once

#include <QString>

namespace platform {

// Folder of the running executable (absolute, no trailing slash).
// Safe on any thread and before a QCoreApplication exists.
QString ExecutableDir();

// The resources folder: $ZORVAN_RESOURCES_DIR when set, else
// ExecutableDir()/../share/zorvan-video-player.
QString ResourcesDir();

}  // namespace platform
