#include "platform/flash_store.h"

#include <QDir>

namespace platform {

QString FlashSharedObjectsDir() {
  return QDir::homePath() + QStringLiteral("/.macromedia/Flash_Player/#SharedObjects");
}

}  // namespace platform
