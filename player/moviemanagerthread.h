// The opening of one movie off the GUI thread: reads a ".kqm" pointer file
// and starts the movie's download into the video folder, or opens a local
// ".kqn"/".avi" file; waits until the movie file has its headers, reads or
// stores its metadata and loads the decoder module. Reports once through
// InitializationComplete.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <mutex>

#include "common/ddmodule_wrapper.h"
#include "moviefileparser/moviefile.h"
#include "player/movie_metadata.h"

class MovieManagerThread : public QThread {
  Q_OBJECT

 public:
  // Steps sent through ProgressNotification.
  enum InitializationStep {
    kStepCreatingVideoFile = 0,  // a pointer file's movie file is made; its download starts
    kStepConnectionRetry = 1,    // the download hit a connection error and retries
  };

  // path: the file to open. type: "kqm" marks a pointer file whatever its
  // name; any other non-empty type opens a movie file of that type; empty
  // picks by the path's extension. video_directory: the folder a pointer
  // file's movie is downloaded into (a copy: the caller may change its own
  // folder setting meanwhile).
  MovieManagerThread(const QString& path, const QString& type, const QString& video_directory);
  // Cancels the opening and waits for run() to end; frees any result that no
  // receiver took (see ReleaseResults).
  ~MovieManagerThread() override;

  // The decoder module file to load; empty (the default): the one installed
  // beside the executable. Call before start().
  void SetDDModulePath(const QString& path) { ddmodule_path_ = path; }

  // Any thread. The pipeline ends with "Aborted" at its next wait; steps that
  // do not wait run to their end first. A movie file that the thread holds
  // (an opening that has ended, its result not taken) stops its downloads.
  void Cancel();

  // GUI thread, by the receiver of a successful InitializationComplete: the
  // module, movie file and metadata of that signal are the receiver's now.
  // Until this is called the thread keeps them and its destructor frees them,
  // so a result whose queued signal was never delivered does not outlive the
  // thread (nor keep a download running).
  void ReleaseResults();

  // Builds the name a pointer file's movie gets in the video folder: the
  // title stripped to letters, digits, space and _!@#$%^&-.,;+' and cut to 80
  // characters; when nothing is left, the pointer file's name up to its first
  // ".". The caller appends the counter and ".kqn".
  static QString TargetBaseName(const QString& title, const QString& pointer_path);

  // The path the name search tries in round `counter` (from 1): folder/base.kqn,
  // then folder/base2.kqn, folder/base3.kqn... Joined as text, so that a base
  // taken from a pointer file named ":x.kqm" names a file in the folder, not
  // one of the application's resources.
  static QString CandidatePath(const QString& folder, const QString& base_name, int counter);

  // True when url is an http or https URL whose host is the service domain
  // or lies inside it (case-insensitive).
  static bool IsServiceUrl(const QString& url, const QString& service_domain);

 signals:
  // Emitted exactly once per run, from the opening thread. Success: the null
  // string and the three results (see ReleaseResults). Failure: the text to
  // show ("Aborted" when cancelled) and three null pointers; whatever the
  // pipeline had made is freed before the signal.
  void InitializationComplete(QString error_message, DDModuleWrapper* ddmodule, MovieFile* movie_file,
                              MovieMetadata* metadata);
  // An InitializationStep. kStepConnectionRetry comes from the movie file's
  // download thread.
  void ProgressNotification(int initialization_step);

 protected:
  void run() override;

 private slots:
  // Direct connection: runs on the movie file's download thread.
  void HandleDownloadError();

 private:
  friend class MovieManagerThreadTestPeer;

  // Each step returns the error text, null on success, and has freed what it
  // made when it fails.
  QString OpenPointerFile(MovieFile** movie_file, MovieMetadata** metadata);
  QString OpenMovieFile(const QString& path, const QString& type, MovieFile** movie_file,
                        MovieMetadata** metadata);
  // Waits, in steps of kWaitStepMs, until the file has its headers. A local
  // file (one read from disk, not being downloaded) that lacks them is a
  // partly downloaded file and fails at once.
  QString WaitForMovieFile(MovieFile* movie_file, bool is_local, const QString& sid);
  // Waits, looking at the cancel flag every kStartPollMs, until a movie that
  // downloads has its first moments on disk as well as its headers:
  // playback begins with a seek to 0, which a file that cannot ask for a
  // time range answers only with what has arrived. Null when they are
  // there; the download's own text when it ended for good first.
  QString WaitForMovieStart(MovieFile* movie_file);
  // The name search: the first candidate path in the video folder that is
  // free, or an existing file with the docid (then *existing_file and
  // *existing_metadata are set and the path is that file's).
  QString FindTargetFile(const QString& base_name, const QString& docid, MovieFile** existing_file,
                         MovieMetadata** existing_metadata);
  QString StartMovieDownload(const QString& url, const QString& target, MovieFile** movie_file,
                        MovieMetadata** metadata);
  DDModuleWrapper* LoadDDModule();
  // A failed movie file's own text; never empty, so that a failure is never
  // taken for success.
  static QString FailureText(MovieFile* movie_file);
  // Deletes each object a given pointer points to and nulls the pointer, in
  // the order metadata, movie file, module.
  static void FreeResults(MovieMetadata** metadata, MovieFile** movie_file, DDModuleWrapper** ddmodule);

  static constexpr unsigned kWaitStepMs = 200;  // between looks at the cancel flag
  static constexpr unsigned kStartPollMs = 100;  // between looks at the movie's start

  const QString path_;
  const QString type_;
  const QString video_directory_;
  QString ddmodule_path_;  // set before start()
  // Written by the GUI thread, read by the opening thread between waits.
  std::atomic<bool> cancelled_ = false;

  // A successful run's results until a receiver takes them. Written by the
  // opening thread before it emits, read by the GUI thread; the mutex orders
  // the two.
  std::mutex results_mutex_;
  DDModuleWrapper* held_ddmodule_ = nullptr;
  MovieFile* held_movie_file_ = nullptr;
  MovieMetadata* held_metadata_ = nullptr;
};
