// The thumbnail cache and its thread on movies made by the fixture maker whose
// every frame shows its own number, decoded by the real decoder module: what
// is queued, in which order it is decoded, what is kept, how the thread backs
// off, how a thread is let go without a wait when the movie changes, and a
// movie that is still downloading.
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <functional>
#include <memory>

#include "common/ddmodule_wrapper.h"
#include "common/thread_reaper.h"
#include "moviefileparser/avi/avifile.h"
#include "moviefileparser/moviefile.h"
#include "player/thumbnail_client_interface.h"
#include "player/thumbnaildict.h"
#include "tests/support/run_program.h"
#include "tests/support/frame_code.h"
#include "tests/support/gated_movie_file.h"
#include "tests/support/test_service_client.h"
#include "tests/support/thumbnail_thread_hold.h"
#include "tests/support/wait.h"

namespace {

constexpr int kGop = 12;  // frames between key frames
constexpr int kW = 64;    // px of the thumbnails asked for
constexpr int kH = 48;

QString ModulePath() { return QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4"); }

// A client that counts what the cache tells it and can look at every arrival.
class Client : public ThumbnailClientInterface {
 public:
  void DropThumbnails() override { ++drops; }
  void ThumbnailAvailable(int context) override {
    ++available[context];
    if (on_available) on_available();
  }
  int drops = 0;
  int available[4] = {0, 0, 0, 0};
  std::function<void()> on_available;
};

// A loaded movie with its own module, as the player keeps one per movie.
struct Loaded {
  std::unique_ptr<DDModuleWrapper> module;
  std::unique_ptr<MovieFile> file;
  DecoderInterface* decoder = nullptr;
};

}  // namespace

class TestThumbnailDict : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    movie_path_ = dir_.filePath("code.kqn");
    QVERIFY(RunFixtureMaker({"make", movie_path_, "--pattern", "framecode", "--seconds", "10", "--size",
                             "320x240", "--gop", QString::number(kGop), "--qscale", "3", "--no-audio"}));
    // The same numbers at 10 frames a second: another picture at most times.
    slow_path_ = dir_.filePath("slow.kqn");
    QVERIFY(RunFixtureMaker({"make", slow_path_, "--pattern", "framecode", "--seconds", "6", "--size",
                             "160x120", "--fps", "10", "--gop", "5", "--qscale", "3", "--no-audio"}));
  }

  void init() {
    client_ = Client();
    preview_ = Client();
  }

  // Clients outlive the cache, as the main window arranges. The movies and
  // modules go once no thread that was let go uses them any more.
  void cleanup() {
    dict_.reset();
    QVERIFY(ThreadReaper::Instance()->Drain(QDeadlineTimer(kWaitForMs)));
    gated_.reset();
    slow_ = Loaded();
    movie_ = Loaded();
  }

  // Images arrive under their request's context, show the frame at (exact)
  // or the key frame before (restricted) the time, and are shared.
  void imagesArriveAndAreShared() {
    Start();
    Client& grid = client_;
    Client& preview = preview_;
    dict_->RegisterClient(1, &grid);
    dict_->RegisterClient(2, &preview);
    dict_->QueueRequest(2000, kW, kH, false, 1);
    dict_->QueueRequest(2100, kW, kH, true, 2);
    dict_->QueueRequest(7777, kW, kH, false, 2);
    dict_->FlushRequests();
    QTRY_COMPARE(grid.available[1] + preview.available[2], 3);
    QCOMPARE(grid.available[2] + preview.available[1], 0);

    const struct { qint64 time; bool key; int frame; } expected[] = {
        {2000, false, 50}, {2100, true, 48}, {7777, false, 194}};
    for (const auto& e : expected) {
      qint64 time = -1;
      QImage* image = nullptr;
      QVERIFY(!dict_->AddClient(&grid, e.time, kW, kH, e.key, &time, &image));
      QVERIFY(image != nullptr);
      QCOMPARE(image->size(), QSize(kW, kH));
      QCOMPARE(frame_code::Read(*image), e.frame);
      QCOMPARE(time, e.time);
      QImage* again = nullptr;
      QVERIFY(!dict_->AddClient(&preview, e.time, kW, kH, e.key, &time, &again));
      QCOMPARE(again, image);
    }
    // Another size or mode is another image; a cached one is not queued again.
    qint64 time = -1;
    QImage* image = nullptr;
    QVERIFY(dict_->AddClient(&grid, 2000, kW, kH, true, &time, &image));
    QVERIFY(image == nullptr);
    dict_->QueueRequest(2000, kW, kH, false, 1);
    QVERIFY(dict_->pending().isEmpty());
  }

  void pendingBatchIsSortedAndDeduplicated() {
    ThumbnailDict dict;
    dict.QueueRequest(3000, kW, kH, true, 1);
    dict.QueueRequest(9000, kW, kH, true, 1);
    dict.QueueRequest(3000, 2 * kW, 2 * kH, false, 2);  // same time: dropped
    dict.QueueRequest(6000, kW, kH, true, 3);
    dict.QueueRequest(-5, kW, kH, true, 0);
    QCOMPARE(dict.pending().size(), 4);
    QCOMPARE(dict.pending()[0].time, 9000);
    QCOMPARE(dict.pending()[1].time, 6000);
    QCOMPARE(dict.pending()[1].contexts, 1 << 3);
    QCOMPARE(dict.pending()[2].time, 3000);
    QCOMPARE(dict.pending()[2].width, kW);
    QCOMPARE(dict.pending()[3].time, -5);
    dict.FlushRequests();
    QVERIFY(dict.pending().isEmpty());
    QCOMPARE(dict.QueuedCount(), 4);
    dict.CancelRequests();
    QCOMPARE(dict.QueuedCount(), 0);
  }

  // Newest batch first, smallest time of a batch first.
  void decodingOrder() {
    dict_ = std::make_unique<ThumbnailDict>();
    for (qint64 t : {9000, 3000, 6000}) dict_->QueueRequest(t, kW, kH, true, 1);
    dict_->FlushRequests();
    for (qint64 t : {5000, 1000}) dict_->QueueRequest(t, kW, kH, true, 1);
    dict_->FlushRequests();
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    QList<qint64> order;
    client.on_available = [&] {
      for (qint64 t : {1000, 3000, 5000, 6000, 9000}) {
        if (!order.contains(t) && dict_->HasImage(t, kW, kH, true)) order.append(t);
      }
    };
    Load(movie_path_, &movie_);
    dict_->SetMovie(movie_.file.get(), movie_.decoder);  // the thread starts on the queue
    QTRY_COMPARE(order.size(), 5);
    QCOMPARE(order, (QList<qint64>{1000, 5000, 3000, 6000, 9000}));
  }

  // Clear drops every client's thumbnails; an image still held stays valid
  // for its holder while the cache forgets it.
  void clearKeepsHeldImagesForTheirHolders() {
    Start();
    Client& client = client_;
    dict_->RegisterClient(3, &client);
    dict_->QueueRequest(4000, kW, kH, false, 3);
    dict_->QueueRequest(4040, kW, kH, false, 3);
    dict_->FlushRequests();
    QTRY_COMPARE(client.available[3], 2);
    qint64 time = 0;
    QImage* held = nullptr;
    QImage* released = nullptr;
    QVERIFY(!dict_->AddClient(&client, 4000, kW, kH, false, &time, &held));
    QVERIFY(!dict_->AddClient(&client, 4040, kW, kH, false, &time, &released));
    dict_->Release(&client, released);
    dict_->Release(&client, nullptr);  // ignored
    dict_->Release(this, held);        // not a holder of it: ignored
    dict_->Clear();
    QCOMPARE(client.drops, 1);
    QCOMPARE(frame_code::Read(*held), 100);
    QImage* image = nullptr;
    QVERIFY(dict_->AddClient(&client, 4000, kW, kH, false, &time, &image));
    QVERIFY(image == nullptr);
  }

  // The thread's own nice value is the lowest priority.
  void threadRunsAtTheLowestPriority() {
    Start();
    QTRY_VERIFY(dict_->thread()->thread_id() != 0);
    errno = 0;
    QCOMPARE(getpriority(PRIO_PROCESS, static_cast<id_t>(dict_->thread()->thread_id())), 19);
  }

  // Times not downloaded go back to the queue until the thread has tried
  // them all, then it backs off; a new batch or a stop ends the back-off at
  // once, long before its 60 s.
  void backOffEndsOnANewBatchAndOnStop() {
    Load(movie_path_, &movie_);
    gated_ = std::make_unique<GatedMovieFile>(movie_.file.get());
    gated_->SetSegments({0, 1000});
    dict_ = std::make_unique<ThumbnailDict>();
    dict_->set_backoff_ms(60000);
    dict_->SetMovie(gated_.get(), movie_.decoder);
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    for (qint64 t : {3000, 5000, 8000}) dict_->QueueRequest(t, kW, kH, true, 1);
    dict_->FlushRequests();
    QTRY_COMPARE(dict_->thread()->backoffs(), 1);
    QCOMPARE(client.available[1], 0);

    // The parts arrive, and a new batch wakes the thread.
    gated_->SetSegments({0, 10000});
    dict_->QueueRequest(500, kW, kH, true, 1);
    dict_->FlushRequests();
    QTRY_COMPARE(client.available[1], 4);
    QCOMPARE(dict_->thread()->backoffs(), 1);

    gated_->SetSegments({0, 1000});
    dict_->QueueRequest(9000, kW, kH, true, 1);
    dict_->FlushRequests();
    QTRY_COMPARE(dict_->thread()->backoffs(), 2);
    dict_->SetMovie(nullptr, nullptr);
    QVERIFY(dict_->thread() == nullptr);
    // The stop ends the back-off: the thread ends and is deleted.
    QTRY_COMPARE(ThreadReaper::Instance()->retired_count(), 0);
  }

  // The thread held in a decode, as a debugger or a starved CPU would hold
  // it: a new movie, no movie or the cache's end never waits for it. The
  // held thread keeps its movie and module (what frees them waits in the
  // reaper), a new movie's thumbnails come from a thread of its own
  // meanwhile, and what the held thread still makes is not stored.
  void threadIsLetGoWithoutAWait_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("another movie") << QStringLiteral("another movie");
    QTest::newRow("no movie") << QStringLiteral("no movie");
    QTest::newRow("the cache goes") << QStringLiteral("the cache goes");
  }
  void threadIsLetGoWithoutAWait() {
    QFETCH(QString, change);
    Start();
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    ThumbnailThreadHold hold;
    dict_->QueueRequest(2000, kW, kH, false, 1);
    dict_->FlushRequests();
    QTRY_VERIFY(hold.holding());
    const int held = hold.held_thread();
    QCOMPARE(held, dict_->thread()->thread_id());

    MovieFile* first = movie_.file.get();
    if (change == QLatin1String("another movie")) {
      Load(slow_path_, &slow_);
      dict_->SetMovie(slow_.file.get(), slow_.decoder);
    } else if (change == QLatin1String("no movie")) {
      dict_->SetMovie(nullptr, nullptr);
    } else {
      dict_.reset();
    }
    QVERIFY(hold.holding());
    QCOMPARE(ThreadReaper::Instance()->retired_count(), 1);
    QVERIFY(ThreadReaper::Instance()->InUse(first));
    bool first_freed = false;
    ThreadReaper::Instance()->WhenUnused(first, [this, &first_freed] {
      movie_ = Loaded();
      first_freed = true;
    });
    QVERIFY(!first_freed);

    if (dict_ != nullptr && dict_->thread() != nullptr) {
      QVERIFY(dict_->thread()->thread_id() != held);
      dict_->QueueRequest(3850, kW, kH, false, 1);
      dict_->FlushRequests();
      QTRY_VERIFY(dict_->HasImage(3850, kW, kH, false));
      QVERIFY(hold.holding());
    }

    hold.Release();
    QTRY_VERIFY(first_freed);
    QCOMPARE(ThreadReaper::Instance()->retired_count(), 0);
    QVERIFY(!hold.gave_up());
    // The held request's picture, of the first movie, arrived before the
    // thread ended and was dropped.
    if (dict_ != nullptr) QVERIFY(!dict_->HasImage(2000, kW, kH, false));
  }

  // The thread may be kept off the processor while it holds its queue's
  // mutex (it takes and puts back requests under it), so the cache never
  // waits for that mutex: a batch or a cancel that finds it taken reaches
  // the queue once it is free, in the order given, and letting the thread go
  // takes no lock at all.
  void queueHeldByTheThreadIsNotWaitedFor() {
    Start();
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    const std::shared_ptr<ThumbnailQueue> queue = dict_->queue();

    queue->mutex.lock();
    dict_->QueueRequest(2000, kW, kH, false, 1);
    dict_->FlushRequests();
    QCOMPARE(dict_->pending().size(), 1);
    queue->mutex.unlock();
    QTRY_COMPARE(client.available[1], 1);

    queue->mutex.lock();
    dict_->QueueRequest(5000, kW, kH, false, 1);
    dict_->FlushRequests();
    dict_->CancelRequests();
    dict_->QueueRequest(7000, kW, kH, false, 1);
    dict_->FlushRequests();
    queue->mutex.unlock();
    QTRY_COMPARE(client.available[1], 2);
    QVERIFY(dict_->HasImage(7000, kW, kH, false));
    QVERIFY(!dict_->HasImage(5000, kW, kH, false));

    queue->mutex.lock();
    dict_->SetMovie(nullptr, nullptr);
    QVERIFY(dict_->thread() == nullptr);
    queue->mutex.unlock();
    QTRY_COMPARE(ThreadReaper::Instance()->retired_count(), 0);
  }

  // A new movie while the thread decodes the old one: nothing of the old
  // movie is stored under the new.
  void retargetWhileDecoding() {
    Start();
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    for (qint64 t = 100; t < 9000; t += 150) dict_->QueueRequest(t, kW, kH, false, 1);
    dict_->FlushRequests();
    QTRY_VERIFY(client.available[1] >= 1);

    Load(slow_path_, &slow_);
    dict_->SetMovie(slow_.file.get(), slow_.decoder);
    QCOMPARE(client.drops, 1);
    QCOMPARE(dict_->QueuedCount(), 0);
    const int before = client.available[1];
    for (qint64 t : {1000, 3850, 5500}) dict_->QueueRequest(t, kW, kH, false, 1);
    dict_->FlushRequests();
    QTRY_COMPARE(client.available[1], before + 3);
    for (qint64 t = 100; t < 9000; t += 150) {
      qint64 time = 0;
      QImage* image = nullptr;
      if (dict_->AddClient(&client, t, kW, kH, false, &time, &image)) continue;
      QVERIFY2(t == 1000 || t == 3850 || t == 5500, qPrintable(QString::number(t)));
      QCOMPARE(frame_code::Read(*image), static_cast<int>(t / 100));
      dict_->Release(&client, image);
    }
  }

  // Closing while the thread decodes returns promptly; what the thread had
  // sent is freed with the cache (the leak check at exit sees the rest).
  void destroyedWhileDecoding() {
    Start();
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    for (qint64 t = 40; t < 9900; t += 80) dict_->QueueRequest(t, kW, kH, false, 1);
    dict_->FlushRequests();
    QTRY_VERIFY(client.available[1] >= 2);
    dict_.reset();
    QCOMPARE(client.drops, 1);
  }

  // A movie that is still downloading: thumbnails of parts that have not
  // arrived wait in the queue and come when their part does.
  void missingPartsFillInWhenTheyArrive() {
    TestServiceClient service;
    QVERIFY2(service.StartVideoService(), qPrintable(service.error()));
    QVERIFY(service.Post("/_video/movie", QJsonObject{{"docid", "1"}, {"path", movie_path_}}));
    // The first answer stops for a while after a part of the movie.
    const qint64 size = QFileInfo(movie_path_).size();
    QVERIFY(service.Post("/_video/faults",
                         QJsonObject{{"faults", QJsonArray{QJsonObject{{"stall_after", int(size / 3)},
                                                                       {"stall_s", 5}}}}}));
    QTemporaryDir videos;
    auto* file = new AVIFile(service.Url("http", "/videodownload?docid=1"), videos.filePath("m.kqn"));
    movie_.file.reset(file);
    file->SetServiceDomain(QStringLiteral("127.0.0.1"));
    file->SetRetryDelays(10, 40);
    file->SetDownloadTimeout(500);
    QCOMPARE(file->InitializeWithTimeout(30000), int(MovieFile::OK));
    movie_.module.reset(DDModuleWrapper::Load(ModulePath()));
    QVERIFY(movie_.module);
    movie_.decoder = movie_.module->CreateDecoder(file->GetVideoCodec());
    dict_ = std::make_unique<ThumbnailDict>();
    dict_->set_backoff_ms(100);
    dict_->SetMovie(file, movie_.decoder);
    Client& client = client_;
    dict_->RegisterClient(1, &client);
    const QList<qint64> times{500, 2500, 4500, 6500, 8500, 9500};
    for (qint64 t : times) dict_->QueueRequest(t, kW, kH, true, 1);
    QVERIFY(!file->IsTimeDownloaded(9500));
    dict_->FlushRequests();
    QTRY_VERIFY_WITH_TIMEOUT(file->IsComplete(), 30000);
    QTRY_COMPARE(client.available[1], int(times.size()));
    for (qint64 t : times) {
      qint64 time = 0;
      QImage* image = nullptr;
      QVERIFY(!dict_->AddClient(&client, t, kW, kH, true, &time, &image));
      QCOMPARE(frame_code::Read(*image), static_cast<int>(t / 40 / kGop * kGop));
    }
    dict_.reset();
  }

 private:
  void Load(const QString& path, Loaded* loaded) {
    loaded->module.reset(DDModuleWrapper::Load(ModulePath()));
    loaded->file.reset(MovieFile::CreateMovieFileByExtension(path));
    if (!loaded->module || !loaded->file || loaded->file->Initialize() != MovieFile::OK) {
      qFatal("cannot load %s", qPrintable(path));
    }
    loaded->decoder = loaded->module->CreateDecoder(loaded->file->GetVideoCodec());
  }
  // A cache on the 25-frame movie.
  void Start() {
    Load(movie_path_, &movie_);
    dict_ = std::make_unique<ThumbnailDict>();
    dict_->SetMovie(movie_.file.get(), movie_.decoder);
  }

  QTemporaryDir dir_;
  Client client_;
  Client preview_;
  QString movie_path_;
  QString slow_path_;
  Loaded movie_;
  Loaded slow_;
  std::unique_ptr<GatedMovieFile> gated_;
  std::unique_ptr<ThumbnailDict> dict_;
};

QTEST_GUILESS_MAIN(TestThumbnailDict)
#include "test_thumbnail_dict.moc"
