// The unit the event controller makes for every file it opens: runs the
// opening on a MovieManagerThread, forwards its progress and result to the
// GUI thread, and after a successful opening owns what was opened.
#pragma once

#include <QObject>
#include <QString>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "player/movie_metadata.h"

class MovieManagerThread;

// Texts of the opening pipeline, translated in the "MovieManager" context.
// Success is the null string: every stage tests with isNull(), so an empty
// text is a failure. kErrorAborted marks a cancelled opening and is never
// shown.
extern const QString kErrorAborted;
extern const QString kErrorFileOpen;
extern const QString kErrorFileInvalid;
extern const QString kErrorFileTypeUnsupported;
extern const QString kErrorUnknown;
extern const QString kErrorPartialDownload;
extern const QString kErrorLoadDDModule;

// Lives on the GUI thread; all its slots and signals run there.
class MovieManager : public QObject {
  Q_OBJECT

 public:
  // path: the file to open; type: "kqm" for a pointer file whose name does
  // not end ".kqm", usually empty; video_directory: where a pointer file's
  // movie is downloaded to, copied now (the opening never reads the caller's
  // folder setting again).
  MovieManager(const QString& path, const QString& type, const QString& video_directory);
  // Cancels the opening without waiting for it, then deletes the module,
  // the metadata and the movie file once no thread let go without a wait
  // uses the movie file. Never waits: what waits (the opening's end, the
  // movie file's downloads) runs on threads of the ThreadReaper.
  ~MovieManager() override;

  // The decoder module file to load instead of the one installed beside the
  // executable (test programs live elsewhere). Call before Start.
  void SetDDModulePath(const QString& path);

  // Starts the opening at low priority. Connect the signals first.
  void Start();

  // Deletes the decoder module (both instances) now, or once no thread held
  // by the ThreadReaper uses the movie file (their decoders belong to that
  // movie); the movie file and the metadata stay. Nothing else may use the
  // module's decoders any more.
  void DeleteDDModule();

  // The movie is let go for another opening: its downloads end now, without
  // waiting, whether or not that opening succeeds. The movie file and the
  // metadata stay; the wait for the download threads comes when the manager
  // goes. GUI thread.
  void StopDownloads();

  // Owned by the manager; null until an opening succeeded.
  DDModuleWrapper* GetDDModule() const { return ddmodule_; }
  // A second instance of the module, made on first use, for the decoder of
  // the thumbnails: that decoder runs on a thread of the lowest priority,
  // and the instance's mutex, which every call takes, is then not one that
  // playback waits for. Owned; null without a module, or when it could not
  // be made. GUI thread.
  DDModuleWrapper* GetThumbnailDDModule();
  MovieFile* GetMovieFile() const { return movie_file_; }
  MovieMetadata* GetMetadata() const { return metadata_; }

 signals:
  // The opening ended: the null string on success, else the text to show.
  // A cancelled opening emits nothing.
  void InitializationComplete(QString error_message);
  // A MovieManagerThread::InitializationStep.
  void ProgressNotification(int initialization_step);

 private slots:
  void ThreadDone(QString error_message, DDModuleWrapper* ddmodule, MovieFile* movie_file,
                  MovieMetadata* metadata);

 private:
  friend class MovieManagerTestPeer;

  MovieManagerThread* thread_ = nullptr;
  DDModuleWrapper* ddmodule_ = nullptr;
  DDModuleWrapper* thumbnail_ddmodule_ = nullptr;
  MovieFile* movie_file_ = nullptr;
  MovieMetadata* metadata_ = nullptr;
};
