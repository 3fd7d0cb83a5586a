// The player's parsed command line. Built once at start-up from the arguments
// the toolkit leaves after taking its own options; read by the start-up code
// (installer modes, the file to open) and by the render thread (no audio).
#pragma once

#include <QString>
#include <QStringList>

class CommandLineFlags {
 public:
  CommandLineFlags(int argc, char** argv);
  ~CommandLineFlags();

  // Walks argv from index 1. Only ever sets flags, never clears one.
  void Parse(int argc, char** argv);

  bool use_directshow() const { return use_directshow_; }
  bool no_audio() const { return no_audio_; }
  bool autolaunch() const { return autolaunch_; }
  bool install() const { return install_; }
  bool uninstall() const { return uninstall_; }
  // The last file argument; empty when none was given.
  const QString& file_path() const { return file_path_; }
  // Every file argument in the order given; file_path() is the last of them.
  // A second start hands all of them to the running player.
  const QStringList& file_paths() const { return file_paths_; }

 private:
  bool use_directshow_ = false;  // "-renderer directshow"; recorded only
  bool no_audio_ = false;        // "-noaudio"
  bool autolaunch_ = false;      // "-autolaunch"; recorded only
  bool install_ = false;         // "-install"
  bool uninstall_ = false;       // "-uninstall"
  QString file_path_;
  QStringList file_paths_;
};
