// File-system questions asked of path strings, and the folders the system
// keeps by type. Used by the update engine and by the player's installation of
// the uninstaller. Any thread; nothing here keeps state.
#pragma once

#include <QString>

// Folder types of stringWithPathForFolder.
enum ZRFolderType {
  // Per-application data: the XDG data home ($XDG_DATA_HOME, else
  // ~/.local/share).
  kApplicationSupportFolderType,
  // The freedesktop Trash of the home folder: $XDG_DATA_HOME/Trash, holding
  // files/ and info/.
  kTrashFolderType,
};

// Folder domains of stringWithPathForFolder: the user's own folders, or the
// machine's folders shared by every user.
enum ZRFolderDomain {
  kUserDomain,
  kLocalDomain,
};

namespace ZRStringPathAdditions {

// Something exists at the path (symbolic links followed) and it is not a
// folder.
bool filePathExists(const QString& path);

// A folder exists at the path (symbolic links followed).
bool directoryPathExists(const QString& path);

// The path names an existing file-system object (symbolic links followed).
// A file-system reference here is the object's canonical path: when ref is
// given it receives it.
bool hasFSRef(const QString& path, QString* ref = nullptr);

// The folder of that type in that domain, made (with any missing parents,
// mode 0700) when do_create is set; the null string when the folder does not
// exist and was not made. The local domain keeps neither folder here, so it
// always answers the null string.
QString stringWithPathForFolder(ZRFolderType type, ZRFolderDomain domain, bool do_create);

}  // namespace ZRStringPathAdditions
