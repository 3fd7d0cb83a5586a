// Where the Flash Player keeps its local shared objects for this user. The
// player's Flash settings object lives below it, and the uninstaller removes
// the player's folders from it.
#pragma once

#include <QString>

namespace platform {

// ~/.macromedia/Flash_Player/#SharedObjects (not made; it may not exist).
QString FlashSharedObjectsDir();

}  // namespace platform
