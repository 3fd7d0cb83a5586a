// Whether a path can be changed only by root: the test made before anything
// is run with administrator rights. Plain C++ (POSIX), shared by the
// privileged helper, which checks itself, and by the programs that ask pkexec
// to run something, which check it first.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

// The reason why the item at `path`, or a folder above it, could be changed
// by someone other than root; empty when nothing but root can change it.
// Every component from "/" down must be owned by root, be writable neither
// by its group nor by others, and not be a symbolic link, so the path names
// the same item for as long as root alone wants it to. The item itself must
// be a regular file (want_folder false) or a folder (want_folder true).
inline std::string ZRRootOwnershipProblem(const std::string& path, bool want_folder = false) {
  const std::string quoted = "\"" + path + "\"";
  if (path.empty() || path[0] != '/') return quoted + " is not an absolute path";
  std::vector<std::string> names;
  if (path.size() > 1) {
    for (size_t start = 1; start <= path.size();) {
      size_t end = path.find('/', start);
      if (end == std::string::npos) end = path.size();
      const std::string name = path.substr(start, end - start);
      if (name.empty() || name == "." || name == "..") return quoted + " is not a plain absolute path";
      names.push_back(name);
      start = end + 1;
    }
  }
  std::string current = "/";
  for (size_t i = 0; i <= names.size(); ++i) {
    if (i > 0) current = (i == 1 ? std::string() : current) + "/" + names[i - 1];
    const std::string shown = "\"" + current + "\"";
    struct stat info;
    if (::lstat(current.c_str(), &info) != 0) return shown + " does not exist";
    if (S_ISLNK(info.st_mode)) return shown + " is a symbolic link";
    if (info.st_uid != 0) return shown + " is not owned by root";
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return shown + " is writable by other users";
    if (i < names.size()) {
      if (!S_ISDIR(info.st_mode)) return shown + " is not a folder";
    } else if (want_folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode)) {
      return shown + (want_folder ? " is not a folder" : " is not a regular file");
    }
  }
  return std::string();
}
