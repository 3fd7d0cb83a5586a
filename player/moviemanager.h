// Stand-in for the movie manager until the real one (with its opening thread)
// is merged: the same interface, opening local movie files on the GUI thread
// from the event loop. Replaced wholesale by the real class.
#pragma once

#include <QObject>
#include <QString>

class DDModuleWrapper;
class MovieFile;
class MovieMetadata;

class MovieManager : public QObject {
  Q_OBJECT

 public:
  MovieManager(const QString& path, const QString& type);
  explicit MovieManager(const QString& path);
  ~MovieManager() override;

  void Start();
  void DeleteDDModule();

  DDModuleWrapper* GetDDModule() const { return ddmodule_; }
  MovieFile* GetMovieFile() const { return movie_file_; }
  MovieMetadata* GetMetadata() const { return metadata_; }

 signals:
  void InitializationComplete(QString error_message);
  void ProgressNotification(int initialization_step);

 private:
  void Open();

  QString path_;
  QString type_;
  DDModuleWrapper* ddmodule_ = nullptr;
  MovieFile* movie_file_ = nullptr;
  MovieMetadata* metadata_ = nullptr;
};
