// Where the update library keeps its things for the player: its folder under
// Application Support and its settings file (the update library's user
// defaults). The uninstaller removes both.
#pragma once

#include <QString>

// The player's bundle identifier, under the maker's reversed domain. It names
// the update folder and the settings file.
inline constexpr char kZRBundleIdentifier[] = "example.zorvan.VideoPlayer";

// The folder under Application Support that holds the update folders.
inline constexpr char kZRUpdateFolderName[] = "Zorvan Software Update";

// Application Support/"Zorvan Software Update"/<bundle identifier>; the
// folder need not exist. The null string when there is no Application
// Support folder path at all.
QString ZRAppUpdateDirectoryPath();

// The update library's settings file: <XDG config home>/<bundle
// identifier>.conf, an INI file read with QSettings::IniFormat.
QString ZRUserDefaultsFilePath();
