// The opening pipeline: MovieManager and MovieManagerThread on real movie
// files made by tools/fixture_maker.py, the real decoder module, and a
// silent loopback server for a pointer file's download.
#include <QDir>
#include <QtEndian>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <mutex>

#include "common/thread_reaper.h"
#include "moviefileparser/avi/avifile.h"
#include "player/moviemanager.h"
#include "player/moviemanagerthread.h"
#include "tests/support/blank_movie_file.h"
#include "tests/support/loopback_deployment.h"
#include "tests/support/posted_events.h"
#include "tests/support/run_program.h"

class MovieManagerThreadTestPeer {
 public:
  static QString Wait(MovieManagerThread* thread, MovieFile* file, bool is_local) {
    return thread->WaitForMovieFile(file, is_local, QString());
  }
  static QString FindTarget(MovieManagerThread* thread, const QString& base, const QString& docid,
                            MovieFile** file, MovieMetadata** metadata) {
    return thread->FindTargetFile(base, docid, file, metadata);
  }
};

class MovieManagerTestPeer {
 public:
  static MovieManagerThread* Thread(MovieManager* manager) { return manager->thread_; }
};

namespace {

// Made once in main(), before any thread runs (ThreadSanitizer forbids
// forking afterwards).
struct Fixtures {
  QTemporaryDir dir;
  QString movie;     // 1 s ".kqn", metadata title "Test movie", docid "abc"
  QString plain;     // the ffmpeg tool's own ".avi", no metadata chunk
  QString cut;       // movie cut to 5000 bytes, inside its headers
  QString bad_meta;  // movie whose metadata chunk announces 2 MB
};
Fixtures* fixtures = nullptr;

bool MakeFixtures() {
  fixtures = new Fixtures;
  QDir dir(fixtures->dir.path());
  fixtures->movie = dir.filePath("movie.kqn");
  fixtures->plain = dir.filePath("plain.avi");
  fixtures->cut = dir.filePath("cut.kqn");
  fixtures->bad_meta = dir.filePath("bad_meta.kqn");
  if (!RunFixtureMaker({"make", "--seconds", "1", fixtures->movie, "--meta", "title=Test movie", "docid=abc",
                        "description=from the movie file"}) ||
      !RunFixtureMaker({"plain-avi", "--seconds", "1", fixtures->plain}) ||
      !RunFixtureMaker({"truncate", "--bytes", "5000", fixtures->movie, fixtures->cut})) {
    return false;
  }
  // The metadata chunk is the file's last chunk: announce more text than a
  // metadata chunk may hold.
  QFile file(fixtures->movie);
  if (!file.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = file.readAll();
  const qsizetype at = bytes.lastIndexOf("ZMET");
  if (at < 0) return false;
  qToLittleEndian<quint32>(2u << 20, bytes.data() + at + 4);
  QFile out(fixtures->bad_meta);
  return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// The deployment values the player reads: the service lives on loopback.
bool WriteDeployment() {
  return loopback_deployment::Use(QDir(fixtures->dir.path()).filePath("deployment.ini"));
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy of the fixture movie whose metadata chunk holds exactly `values`
// (and the version line of the current text form).
void CopyMovie(const QString& to, QHash<QString, QString> values) {
  values.insert(QStringLiteral("kqm_version"), QStringLiteral("1"));
  QVERIFY(QFile::copy(fixtures->movie, to));
  QVERIFY(QFile::setPermissions(to, QFile::ReadOwner | QFile::WriteOwner));
  AVIFile file(to);
  QCOMPARE(file.Initialize(), int(MovieFile::OK));
  MovieMetadata metadata;
  metadata.values = values;
  QCOMPARE(file.SaveMetadata(metadata), int(MovieFile::OK));
}

// A movie file whose set-up answers a scripted list of statuses (the last one
// repeats) and a fixed message. on_initialize runs on every call.
class ScriptedMovieFile : public BlankMovieFile {
 public:
  ScriptedMovieFile(QList<int> statuses, QString message)
      : BlankMovieFile(QStringLiteral("scripted.kqn")), statuses_(std::move(statuses)), message_(std::move(message)) {}

  using MovieFile::Initialize;
  int Initialize(const QString&) override {
    const int call = calls++;
    if (on_initialize) on_initialize(call);
    return statuses_.at(qMin<qsizetype>(call, statuses_.size() - 1));
  }
  QString GetErrorMessage() override { return message_; }

  int calls = 0;
  std::function<void(int)> on_initialize;

 private:
  QList<int> statuses_;
  QString message_;
};

// What a MovieManager reported.
struct ManagerOutcome {
  bool finished = false;
  QString text;
  QList<int> steps;
};

// What a MovieManagerThread emitted, captured on its own thread; the test
// reads a copy taken under the same lock.
struct ThreadOutcome {
  struct Values {
    int completions = 0;
    QString text;
    DDModuleWrapper* ddmodule = nullptr;
    QPointer<MovieFile> movie_file;
    MovieMetadata* metadata = nullptr;
    QList<int> steps;
  };

  void Attach(MovieManagerThread* thread) {
    QObject::connect(
        thread, &MovieManagerThread::InitializationComplete, thread,
        [this](QString text_, DDModuleWrapper* module_, MovieFile* file_, MovieMetadata* metadata_) {
          std::lock_guard lock(mutex);
          ++values.completions;
          values.text = text_;
          values.ddmodule = module_;
          values.movie_file = file_;
          values.metadata = metadata_;
        },
        Qt::DirectConnection);
    QObject::connect(
        thread, &MovieManagerThread::ProgressNotification, thread,
        [this](int step) {
          std::lock_guard lock(mutex);
          values.steps.append(step);
        },
        Qt::DirectConnection);
  }
  Values Get() {
    std::lock_guard lock(mutex);
    return values;
  }

 private:
  std::mutex mutex;
  Values values;  // mutex
};

const char* const kModulePath = DD_MODULE_PATH;

}  // namespace

class TestMovieManager : public QObject {
  Q_OBJECT

  QTemporaryDir* videos_ = nullptr;  // the video folder of one test
  QTcpServer silent_server_;         // accepts and never answers

  // Joined as text: QDir::filePath would take ":x.kqn" for a resource path.
  QString Videos(const QString& name) const { return videos_->path() + QLatin1Char('/') + name; }

  QString SilentUrl(const QString& name) const {
    return QStringLiteral("http://127.0.0.1:%1/%2").arg(silent_server_.serverPort()).arg(name);
  }

  // A pointer file in the test's folder (not the video folder).
  QString WritePointer(const QString& name, const QByteArray& text) {
    const QString path = QDir(fixtures->dir.path()).filePath(name);
    WriteFile(path, text);
    return path;
  }

  static void RunToEnd(MovieManager* manager, ManagerOutcome* outcome) {
    QObject::connect(manager, &MovieManager::InitializationComplete, manager, [outcome](QString text) {
      outcome->finished = true;
      outcome->text = text;
    });
    QObject::connect(manager, &MovieManager::ProgressNotification, manager,
                     [outcome](int step) { outcome->steps.append(step); });
    manager->SetDDModulePath(QString::fromUtf8(kModulePath));
    manager->Start();
    QTRY_VERIFY_WITH_TIMEOUT(outcome->finished, 30000);
  }

 private slots:
  void initTestCase() { QVERIFY(silent_server_.listen(QHostAddress::LocalHost)); }

  void init() {
    videos_ = new QTemporaryDir;
    QVERIFY(videos_->isValid());
  }
  // Openings let go by a deleted manager end before their folder goes.
  void cleanup() {
    QVERIFY(ThreadReaper::Instance()->Drain(QDeadlineTimer(30000)));
    delete videos_;
    videos_ = nullptr;
  }

  // Runs first: loading another module file unloads the one loaded before,
  // and what the decoder libraries allocated when they were loaded would then
  // show as leaks.
  void reportsMissingDecoderModule() {
    MovieManager manager(fixtures->movie, QString(), videos_->path());
    ManagerOutcome outcome;
    QObject::connect(&manager, &MovieManager::InitializationComplete, &manager, [&outcome](QString t) {
      outcome.finished = true;
      outcome.text = t;
    });
    manager.SetDDModulePath(QDir(fixtures->dir.path()).filePath("no-module"));
    manager.Start();
    QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 30000);
    QCOMPARE(outcome.text, kErrorLoadDDModule);
    QCOMPARE(manager.GetDDModule(), nullptr);
    QCOMPARE(manager.GetMovieFile(), nullptr);
    QCOMPARE(manager.GetMetadata(), nullptr);
  }

  // Local movies open with the module, the file and the file's metadata, and
  // the success text is the null string.
  void opensLocalMovie_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("docid");
    QTest::newRow("kqn") << fixtures->movie << QString() << "abc";
    QTest::newRow("avi without metadata") << fixtures->plain << QString() << QString();
    QTest::newRow("capital extension") << QStringLiteral("MOVIE.KQN") << QString() << "abc";
    QTest::newRow("kqm name, type kqn") << QStringLiteral("movie.kqm") << QStringLiteral("kqn") << "abc";
  }
  void opensLocalMovie() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QString, docid);
    if (QFileInfo(path).isRelative()) {
      path = Videos(path);
      QVERIFY(QFile::copy(fixtures->movie, path));
    }
    MovieManager manager(path, type, videos_->path());
    ManagerOutcome outcome;
    RunToEnd(&manager, &outcome);
    QVERIFY2(outcome.text.isNull(), qPrintable(outcome.text));
    QVERIFY(outcome.steps.isEmpty());
    QVERIFY(manager.GetDDModule() != nullptr);
    QVERIFY(manager.GetMovieFile() != nullptr);
    QVERIFY(manager.GetMetadata() != nullptr);
    QCOMPARE(manager.GetMovieFile()->GetWidth(), 320);
    QCOMPARE(manager.GetMetadata()->values.value("docid"), docid);
    // A partly downloaded file would resume within the deployment's domain.
    QCOMPARE(manager.GetMovieFile()->GetServiceDomain(), QStringLiteral("127.0.0.1"));
    // The module is a working instance: it makes a decoder for the movie.
    QVERIFY(manager.GetDDModule()->CreateDecoder(manager.GetMovieFile()->GetVideoCodec()) != nullptr);

    // The module goes on its own; the movie stays.
    manager.DeleteDDModule();
    QCOMPARE(manager.GetDDModule(), nullptr);
    manager.DeleteDDModule();
    QVERIFY(manager.GetMovieFile() != nullptr);
    QVERIFY(manager.GetMetadata() != nullptr);
  }

  // Every failure is a non-empty text, nothing is handed over, and no
  // download was started.
  void reportsFailure_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("pointer");  // written to `path` when not empty
    QTest::addColumn<QString>("text");

    const QString dir = QDir(fixtures->dir.path()).absolutePath();
    QTest::newRow("no pointer file") << dir + "/missing.kqm" << QString() << QByteArray() << kErrorFileOpen;
    QTest::newRow("pointer file is a folder") << dir + "/folder.kqm" << QString() << QByteArray() << kErrorFileOpen;
    QTest::newRow("url of another host")
        << dir + "/other.kqm" << QString()
        << QByteArray("kqm_version:1\nurl:http://example.com/movie.kqn\ntitle:Other\n") << kErrorFileInvalid;
    QTest::newRow("no url") << dir + "/nourl.KQM" << QString() << QByteArray("kqm_version:1\ntitle:No url\n")
                            << kErrorFileInvalid;
    QTest::newRow("host that only ends with the domain")
        << dir + "/suffix.kqm" << QString() << QByteArray("kqm_version:1\nurl:http://evil127.0.0.1/movie.kqn\n")
        << kErrorFileInvalid;
    // A movie read as a pointer file: its bytes are no valid URL.
    QTest::newRow("movie typed kqm") << fixtures->movie << QStringLiteral("kqm") << QByteArray() << kErrorFileInvalid;
    QTest::newRow("unknown extension") << dir + "/movie.mp4" << QString() << QByteArray()
                                       << kErrorFileTypeUnsupported;
    QTest::newRow("unknown type") << fixtures->movie << QStringLiteral("mp4") << QByteArray()
                                  << kErrorFileTypeUnsupported;
    // The movie file's own texts.
    QTest::newRow("missing movie") << dir + "/missing.kqn" << QString() << QByteArray() << "File not found.";
    QTest::newRow("movie cut inside its headers") << fixtures->cut << QString() << QByteArray()
                                                  << "The file is not complete. Please try redownloading it.";
    QTest::newRow("metadata chunk too large") << fixtures->bad_meta << QString() << QByteArray()
                                              << "This file's metadata is corrupt.";
  }
  void reportsFailure() {
    QFETCH(QString, path);
    QFETCH(QString, type);
    QFETCH(QByteArray, pointer);
    QFETCH(QString, text);
    if (!pointer.isEmpty()) WriteFile(path, pointer);
    if (path.endsWith("folder.kqm")) QVERIFY(QDir().mkpath(path));

    MovieManager manager(path, type, videos_->path());
    ManagerOutcome outcome;
    QObject::connect(&manager, &MovieManager::InitializationComplete, &manager, [&outcome](QString t) {
      outcome.finished = true;
      outcome.text = t;
    });
    QObject::connect(&manager, &MovieManager::ProgressNotification, &manager,
                     [&outcome](int step) { outcome.steps.append(step); });
    manager.SetDDModulePath(QString::fromUtf8(kModulePath));
    manager.Start();
    QTRY_VERIFY_WITH_TIMEOUT(outcome.finished, 30000);
    QCOMPARE(outcome.text, text);
    QVERIFY(!outcome.text.isEmpty());
    QVERIFY(outcome.steps.isEmpty());
    QCOMPARE(manager.GetDDModule(), nullptr);
    QCOMPARE(manager.GetMovieFile(), nullptr);
    QCOMPARE(manager.GetMetadata(), nullptr);
    QVERIFY(QDir(videos_->path()).isEmpty());
  }

  // The waits of the pipeline, on files that answer what a real file answers
  // only rarely.
  void waitsForMovieFile_data() {
    QTest::addColumn<QList<int>>("statuses");
    QTest::addColumn<bool>("local");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");  // the null string: success
    const QString disk = QStringLiteral("Could not save file to the hard disk. The disk may be full.");
    QTest::newRow("ready") << QList<int>{MovieFile::OK} << true << QString() << QString();
    QTest::newRow("downloading, then ready")
        << QList<int>{MovieFile::DATA_NOT_READY, MovieFile::DATA_NOT_READY, MovieFile::DATA_NOT_READY,
                      MovieFile::DATA_NOT_READY, MovieFile::DATA_NOT_READY, MovieFile::OK}
        << false << QString() << QString();
    QTest::newRow("local file without its headers")
        << QList<int>{MovieFile::DATA_NOT_READY} << true << QString() << kErrorPartialDownload;
    QTest::newRow("end of stream") << QList<int>{MovieFile::END_OF_STREAM} << true << QString() << kErrorUnknown;
    QTest::newRow("failure with its text") << QList<int>{MovieFile::IO_ERROR} << false << disk << disk;
    // A failure must never read as success, nor show an empty alert.
    QTest::newRow("failure with a null text")
        << QList<int>{MovieFile::SERVER_ERROR} << false << QString() << kErrorUnknown;
    QTest::newRow("failure with an empty text")
        << QList<int>{MovieFile::INVALID_DATA} << true << QString("") << kErrorUnknown;
  }
  void waitsForMovieFile() {
    QFETCH(QList<int>, statuses);
    QFETCH(bool, local);
    QFETCH(QString, message);
    QFETCH(QString, text);
    MovieManagerThread thread(QStringLiteral("unused.kqn"), QString(), videos_->path());
    ScriptedMovieFile file(statuses, message);
    const QString result = MovieManagerThreadTestPeer::Wait(&thread, &file, local);
    QCOMPARE(result.isNull(), text.isNull());
    QCOMPARE(result, text);
    if (statuses.size() > 1) QCOMPARE(file.calls, statuses.size());
  }

  // A cancel during a download's wait ends it at the next round; a cancel
  // that comes first ends it before the file is asked at all.
  void waitEndsOnCancel() {
    MovieManagerThread thread(QStringLiteral("unused.kqn"), QString(), videos_->path());
    {
      ScriptedMovieFile file({MovieFile::DATA_NOT_READY}, QString());
      file.on_initialize = [&thread](int call) {
        if (call == 3) thread.Cancel();
      };
      QCOMPARE(MovieManagerThreadTestPeer::Wait(&thread, &file, false), kErrorAborted);
      QVERIFY(file.calls > 3);
    }
    {
      ScriptedMovieFile file({MovieFile::OK}, QString());
      QCOMPARE(MovieManagerThreadTestPeer::Wait(&thread, &file, true), kErrorAborted);
      QCOMPARE(file.calls, 0);
    }
  }

  void targetBaseName_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("base");
    QTest::newRow("colon and slash go, spaces stay")
        << "Part one: the start / the end" << "/x/p.kqm" << "Part one the start  the end";
    QTest::newRow("every allowed character") << "aZ09_!@#$%^&-.,;+' x" << "/x/p.kqm" << "aZ09_!@#$%^&-.,;+' x";
    // Never a hidden file: leading full stops go.
    QTest::newRow("path and shell characters") << "../../etc/passwd`$(x)|*?\"<>\\" << "/x/p.kqm"
                                               << "etcpasswd$x";
    QTest::newRow("dots and slashes only: pointer file's name") << "./../..." << "/x/p.kqm" << "p";
    QTest::newRow("dots inside stay") << "...a.b." << "/x/p.kqm" << "a.b.";
    QTest::newRow("hidden pointer file") << "" << "/x/.secret.movie.kqm" << "secret";
    QTest::newRow("pointer file named only by its extension") << "" << "/x/.kqm" << "kqm";
    QTest::newRow("letters outside ASCII") << QString::fromUtf8("Café Über") << "/x/p.kqm" << "Caf ber";
    QTest::newRow("100 characters cut to 80") << QString(100, 'a') << "/x/p.kqm" << QString(80, 'a');
    QTest::newRow("cut after stripping") << QString(50, ':') + QString(90, 'b') << "/x/p.kqm" << QString(80, 'b');
    QTest::newRow("no title: pointer file's name") << QString() << "/x/my.movie.kqm" << "my";
    QTest::newRow("nothing allowed: pointer file's name") << "::://" << "/x/other.kqm" << "other";
  }
  void targetBaseName() {
    QFETCH(QString, title);
    QFETCH(QString, pointer);
    QFETCH(QString, base);
    QCOMPARE(MovieManagerThread::TargetBaseName(title, pointer), base);
  }

  void serviceUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("the domain") << "http://video.zorvan.example/m.kqn" << true;
    QTest::newRow("inside the domain, https") << "https://dl.video.zorvan.example:8443/m.kqn?id=1" << true;
    QTest::newRow("case") << "HTTP://Dl.VIDEO.Zorvan.Example/m.kqn" << true;
    QTest::newRow("another host") << "http://example.com/m.kqn" << false;
    QTest::newRow("name that only ends with the domain") << "http://evilvideo.zorvan.example/m.kqn" << false;
    QTest::newRow("domain as a prefix") << "http://video.zorvan.example.evil.com/m.kqn" << false;
    QTest::newRow("domain in the user part") << "http://video.zorvan.example@evil.com/m.kqn" << false;
    QTest::newRow("domain in the path") << "http://evil.com/video.zorvan.example" << false;
    QTest::newRow("other scheme") << "ftp://video.zorvan.example/m.kqn" << false;
    QTest::newRow("file URL") << "file:///video.zorvan.example/m.kqn" << false;
    QTest::newRow("no URL") << QString() << false;
    QTest::newRow("not a URL") << "video.zorvan.example/m.kqn" << false;
  }
  void serviceUrl() {
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    QCOMPARE(MovieManagerThread::IsServiceUrl(url, QStringLiteral("video.zorvan.example")), accepted);
  }

  // The name search in the video folder: which files exist there, with which
  // "docid", and the name chosen for a pointer file of docid "abc" (or of no
  // docid). reused: an existing file is taken instead of a download.
  void findsTargetName_data() {
    // name=docid, name= (no docid), name! (cut inside its headers), name (not a movie)
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("docid");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("reused");
    QTest::newRow("free") << QStringList{} << "abc" << "T.kqn" << false;
    QTest::newRow("same docid") << QStringList{"T.kqn=abc"} << "abc" << "T.kqn" << true;
    QTest::newRow("other docid") << QStringList{"T.kqn=xyz"} << "abc" << "T2.kqn" << false;
    QTest::newRow("other docids twice") << QStringList{"T.kqn=xyz", "T2.kqn=uvw"} << "abc" << "T3.kqn" << false;
    QTest::newRow("same docid further on") << QStringList{"T.kqn=xyz", "T2.kqn=abc"} << "abc" << "T2.kqn" << true;
    QTest::newRow("both without docid") << QStringList{"T.kqn="} << QString() << "T.kqn" << true;
    QTest::newRow("file without docid") << QStringList{"T.kqn="} << "abc" << "T2.kqn" << false;
    QTest::newRow("not a movie") << QStringList{"T.kqn"} << "abc" << "T2.kqn" << false;
    QTest::newRow("partly downloaded file") << QStringList{"T.kqn!"} << "abc" << "T2.kqn" << false;
  }
  void findsTargetName() {
    QFETCH(QStringList, existing);
    QFETCH(QString, docid);
    QFETCH(QString, target);
    QFETCH(bool, reused);
    QHash<QString, QByteArray> before;
    for (const QString& entry : existing) {
      const QString name = entry.section('=', 0, 0).remove('!');
      if (entry.endsWith('!')) {
        QVERIFY(QFile::copy(fixtures->cut, Videos(name)));
      } else if (entry.contains('=')) {
        QHash<QString, QString> values{{"title", "T"}};
        if (!entry.section('=', 1).isEmpty()) values.insert("docid", entry.section('=', 1));
        CopyMovie(Videos(name), values);
      } else {
        WriteFile(Videos(name), "not a movie at all");
      }
      before.insert(name, ReadFile(Videos(name)));
    }

    MovieManagerThread thread(QStringLiteral("/x/p.kqm"), QString(), videos_->path());
    MovieFile* file = nullptr;
    MovieMetadata* metadata = nullptr;
    QCOMPARE(MovieManagerThreadTestPeer::FindTarget(&thread, "T", docid, &file, &metadata), Videos(target));
    QCOMPARE(file != nullptr, reused);
    QCOMPARE(metadata != nullptr, reused);
    if (reused) QCOMPARE(metadata->values.value("docid"), docid);
    delete metadata;
    delete file;
    // Files that were there are left as they were.
    for (auto it = before.cbegin(); it != before.cend(); ++it) QCOMPARE(ReadFile(Videos(it.key())), it.value());
  }

  // A name taken from a pointer file called ":x.kqm" is a file in the video
  // folder like any other, not a path into the application's resources: the
  // search sees the movie already there and steps past it.
  void nameStartingWithAColonStaysInTheFolder() {
    CopyMovie(Videos(":x.kqn"), {{"title", "T"}, {"docid", "xyz"}});
    MovieManagerThread thread(QStringLiteral("/x/:x.kqm"), QString(), videos_->path());
    const QString base = MovieManagerThread::TargetBaseName(QString(), QStringLiteral("/x/:x.kqm"));
    MovieFile* file = nullptr;
    MovieMetadata* metadata = nullptr;
    QCOMPARE(MovieManagerThreadTestPeer::FindTarget(&thread, base, "abc", &file, &metadata), Videos(":x2.kqn"));
    QVERIFY(file == nullptr && metadata == nullptr);
  }

  // A pointer file whose movie is in the video folder already opens that
  // file with its own metadata: no download, no progress.
  void reusesDownloadedMovie() {
    CopyMovie(Videos("Test movie.kqn"), {{"title", "Test movie"}, {"docid", "abc"}, {"description", "kept"}});
    const QString pointer = WritePointer(
        "reuse.kqm", ("kqm_version:1\nurl:" + SilentUrl("m.kqn") + "\ntitle:Test movie\ndocid:abc\n").toUtf8());
    MovieManager manager(pointer, QString(), videos_->path());
    ManagerOutcome outcome;
    RunToEnd(&manager, &outcome);
    QVERIFY2(outcome.text.isNull(), qPrintable(outcome.text));
    QVERIFY(outcome.steps.isEmpty());
    QCOMPARE(manager.GetMetadata()->values.value("description"), QString("kept"));
    QCOMPARE(manager.GetMovieFile()->GetWidth(), 320);
    QCOMPARE(manager.GetMovieFile()->GetServiceDomain(), QStringLiteral("127.0.0.1"));
    QCOMPARE(QDir(videos_->path()).entryList(QDir::Files), QStringList{"Test movie.kqn"});
  }

  // A cancel set before the run: each wait answers "Aborted", so a local
  // movie ends at its first wait, and a pointer file's name search skips
  // every existing file, even one with its docid, and the download made for
  // the first free name ends at its wait, after its progress step.
  void cancelledBeforeEachWait_data() {
    QTest::addColumn<bool>("pointer_file");
    QTest::addColumn<QList<int>>("steps");
    QTest::newRow("local movie") << false << QList<int>{};
    QTest::newRow("name search and download") << true << QList<int>{MovieManagerThread::kStepCreatingVideoFile};
  }
  void cancelledBeforeEachWait() {
    QFETCH(bool, pointer_file);
    QFETCH(QList<int>, steps);
    CopyMovie(Videos("Test movie.kqn"), {{"docid", "abc"}});
    CopyMovie(Videos("Test movie2.kqn"), {{"docid", "xyz"}});
    const QByteArray before = ReadFile(Videos("Test movie.kqn"));
    const QString path = pointer_file ? WritePointer("cancel.kqm", ("kqm_version:1\nurl:" + SilentUrl("m.kqn") +
                                                                    "\ntitle:Test movie\ndocid:abc\n")
                                                                       .toUtf8())
                                      : fixtures->movie;

    ThreadOutcome outcome;
    {
      MovieManagerThread thread(path, QString(), videos_->path());
      thread.SetDDModulePath(QString::fromUtf8(kModulePath));
      outcome.Attach(&thread);
      thread.Cancel();
      thread.start();
      QVERIFY(thread.wait(30000));
    }
    const ThreadOutcome::Values got = outcome.Get();
    QCOMPARE(got.completions, 1);
    QCOMPARE(got.text, kErrorAborted);
    QCOMPARE(got.ddmodule, nullptr);
    QVERIFY(got.movie_file.isNull());
    QCOMPARE(got.metadata, nullptr);
    QCOMPARE(got.steps, steps);
    QCOMPARE(ReadFile(Videos("Test movie.kqn")), before);
  }

  // Deleting the manager while its pointer file's download waits for the
  // movie's headers returns at once; the thread ends at its next round and is
  // deleted after, the "Aborted" result is never shown and the half-made
  // movie file is freed (the leak check).
  void deletedWhileDownloadWaits() {
    const QString pointer = WritePointer(
        "wait.kqm", ("kqm_version:1\nurl:" + SilentUrl("m.kqn") + "\ntitle:Waiting\ndocid:w1\n").toUtf8());
    auto* manager = new MovieManager(pointer, QString(), videos_->path());
    ManagerOutcome outcome;
    QObject::connect(manager, &MovieManager::InitializationComplete, manager, [&outcome](QString t) {
      outcome.finished = true;
      outcome.text = t;
    });
    QObject::connect(manager, &MovieManager::ProgressNotification, manager,
                     [&outcome](int step) { outcome.steps.append(step); });
    ThreadOutcome thread_outcome;
    thread_outcome.Attach(MovieManagerTestPeer::Thread(manager));
    manager->SetDDModulePath(QString::fromUtf8(kModulePath));
    manager->Start();
    QTRY_COMPARE_WITH_TIMEOUT(outcome.steps, QList<int>{MovieManagerThread::kStepCreatingVideoFile}, 30000);
    // Some rounds of the wait pass.
    QTest::qWait(500);
    delete manager;
    QTRY_COMPARE_WITH_TIMEOUT(ThreadReaper::Instance()->retired_count(), 0, 30000);
    const ThreadOutcome::Values got = thread_outcome.Get();
    QCOMPARE(got.completions, 1);
    QCOMPARE(got.text, kErrorAborted);
    QVERIFY(got.movie_file.isNull());
    // Nothing queued for the manager is delivered any more.
    QVERIFY(DeliverPostedEvents());
    QVERIFY(!outcome.finished);
  }

  // A success whose result never reached the manager (deleted first): the
  // thread frees the module, the movie file and the metadata.
  void resultNeverTakenIsFreed() {
    auto* manager = new MovieManager(fixtures->movie, QString(), videos_->path());
    bool delivered = false;
    QObject::connect(manager, &MovieManager::InitializationComplete, manager, [&delivered] { delivered = true; });
    MovieManagerThread* thread = MovieManagerTestPeer::Thread(manager);
    ThreadOutcome thread_outcome;
    thread_outcome.Attach(thread);
    manager->SetDDModulePath(QString::fromUtf8(kModulePath));
    manager->Start();
    QVERIFY(thread->wait(30000));  // no events processed: ThreadDone is still queued
    QVERIFY(thread_outcome.Get().text.isNull());
    QVERIFY(!thread_outcome.Get().movie_file.isNull());
    delete manager;
    QTRY_VERIFY_WITH_TIMEOUT(thread_outcome.Get().movie_file.isNull(), 30000);
    QVERIFY(!delivered);
  }

  // What reaches ThreadDone: "Aborted" is dropped, an empty text is a
  // failure that hands nothing over.
  void threadDoneTexts() {
    MovieManager manager(QStringLiteral("unused.kqn"), QString(), videos_->path());
    QList<QString> texts;
    QObject::connect(&manager, &MovieManager::InitializationComplete, &manager,
                     [&texts](QString t) { texts.append(t); });
    auto* metadata = new MovieMetadata;
    QVERIFY(QMetaObject::invokeMethod(&manager, "ThreadDone", Q_ARG(QString, kErrorAborted),
                                      Q_ARG(DDModuleWrapper*, nullptr), Q_ARG(MovieFile*, nullptr),
                                      Q_ARG(MovieMetadata*, nullptr)));
    QVERIFY(texts.isEmpty());
    QVERIFY(QMetaObject::invokeMethod(&manager, "ThreadDone", Q_ARG(QString, QString("")),
                                      Q_ARG(DDModuleWrapper*, nullptr), Q_ARG(MovieFile*, nullptr),
                                      Q_ARG(MovieMetadata*, nullptr)));
    QCOMPARE(texts.size(), 1);
    QVERIFY(!texts.at(0).isNull());
    QCOMPARE(manager.GetMetadata(), nullptr);
    // Success: the results change hands.
    QVERIFY(QMetaObject::invokeMethod(&manager, "ThreadDone", Q_ARG(QString, QString()),
                                      Q_ARG(DDModuleWrapper*, nullptr), Q_ARG(MovieFile*, nullptr),
                                      Q_ARG(MovieMetadata*, metadata)));
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts.at(1).isNull());
    QCOMPARE(manager.GetMetadata(), metadata);
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (!MakeFixtures() || !WriteDeployment()) return 1;
  TestMovieManager test;
  const int result = QTest::qExec(&test, argc, argv);
  delete fixtures;
  return result;
}

#include "test_movie_manager.moc"
