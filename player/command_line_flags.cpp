/*
 * Turns the argument list into flags. The constructor parses at once, and each recognised option
 * sets one flag. Any other argument counts as a file: it is appended in order, and the last one is
 * kept as the current path.
 */
#include "player/command_line_flags.h"

#include <QFile>

#include <cstring>

CommandLineFlags::CommandLineFlags(int argc, char** argv) { Parse(argc, argv); }

CommandLineFlags::~CommandLineFlags() = default;

void CommandLineFlags::Parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // A "-renderer" with no value after it fails this test and falls through to the file branch,
    // so it becomes a file path.
    if (std::strcmp(arg, "-renderer") == 0 && i + 1 < argc) {
      ++i;  // the renderer's value is consumed whatever it is
      if (std::strcmp(argv[i], "directshow") == 0) use_directshow_ = true;
    } else if (std::strcmp(arg, "-noaudio") == 0) {
      no_audio_ = true;
    } else if (std::strcmp(arg, "-autolaunch") == 0) {
      autolaunch_ = true;
    } else if (std::strcmp(arg, "-install") == 0) {
      install_ = true;
    } else if (std::strcmp(arg, "-uninstall") == 0) {
      uninstall_ = true;
    } else {
      // File names are bytes in the local encoding.
      file_path_ = QFile::decodeName(arg);
      file_paths_.append(file_path_);
    }
  }
}
