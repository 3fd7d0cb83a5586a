// The freedesktop Trash: an item moved there keeps its original path and the
// time in info/<name>.trashinfo beside files/<name>, so a file manager can
// show and restore it.
#pragma once

#include <QDateTime>
#include <QString>

namespace platform {

// Moves the item at path (a file, a folder, or a symbolic link, which is moved
// itself) into the Trash folder trash_dir, making its files/ and info/ folders
// when they are missing. The item keeps its name or, when that name is taken
// in the Trash, gets a dated one ("name 2026-12-14 16.30.05", then the same
// with " 2", " 3" and so on). Only a rename is tried: an item on another file
// system than the Trash stays where it is. now is the deletion time recorded.
// Returns the name in files/, or the null string when nothing was moved.
QString MoveToTrash(const QString& path, const QString& trash_dir,
                    const QDateTime& now = QDateTime::currentDateTime());

}  // namespace platform
