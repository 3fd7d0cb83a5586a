// Several decoders of one module instance driven from four threads at once,
// as the render thread, the audio callback, the thumbnail thread and the GUI
// thread do: every output must equal a decode on one thread.
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/ddmodule_wrapper.h"
#include "tests/support/movie_fixture.h"

using movie_fixture::kAudioChunkId;
using movie_fixture::kVideoChunkId;

namespace {

struct Job {
  bool video = true;
  int pixel_format = kPixelFormatI420;
  int first_packet = 0;  // a key frame; thumbnails start from one
};

DecoderInterface* MakeDecoder(DDModuleWrapper* module, const movie_fixture::Movie& movie,
                              const Job& job) {
  if (!job.video) {
    DecoderInterface* decoder = module->CreateDecoder(movie.audio_tag);
    return decoder != nullptr && decoder->Initialize(0, 0, nullptr, 0) ? decoder : nullptr;
  }
  DecoderInterface* decoder = module->CreateDecoder(movie.video_tag);
  if (decoder == nullptr) return nullptr;
  decoder->SetOutputFormat(job.pixel_format);
  decoder->SetOption(kDDOptionPictureWidth, movie.width);
  decoder->SetOption(kDDOptionPictureHeight, movie.height);
  const QByteArray& first = movie.video[job.first_packet];
  return decoder->Initialize(movie.video_tag, kVideoChunkId, first.constData(),
                             static_cast<int>(first.size()))
             ? decoder
             : nullptr;
}

// Every output of one pass over the job's packets.
QList<QByteArray> RunJob(DecoderInterface* decoder, const movie_fixture::Movie& movie,
                         const Job& job) {
  QList<QByteArray> outputs;
  const QList<QByteArray>& packets = job.video ? movie.video : movie.audio;
  for (qsizetype i = job.first_packet; i < packets.size(); ++i) {
    const bool ok = decoder->Decode(job.video ? kVideoChunkId : kAudioChunkId, packets[i].constData(),
                                    static_cast<int>(packets[i].size()));
    outputs.append(ok ? QByteArray(decoder->GetDecodedFrame(), decoder->GetDecodedFrameSize())
                      : QByteArray());
  }
  return outputs;
}

}  // namespace

class TestDecoderThreads : public QObject {
  Q_OBJECT

 public:
  // Runs the ffmpeg tool before the test framework starts its watchdog
  // thread: ThreadSanitizer does not support forking a multi-threaded process.
  bool MakeFixture() {
    if (!dir_.isValid()) return false;
    const QString path = dir_.filePath(QStringLiteral("movie.avi"));
    QString error;
    if (!movie_fixture::MakeMovie(path, 256, 144, 2.0, &error) ||
        !movie_fixture::Demux(path, &movie_, &error)) {
      qWarning("%s", qPrintable(error));
      return false;
    }
    return true;
  }

 private slots:
  void fourThreadsDecodeAsOne();

 private:
  QTemporaryDir dir_;
  movie_fixture::Movie movie_;
};

void TestDecoderThreads::fourThreadsDecodeAsOne() {
  const movie_fixture::Movie& movie = movie_;
  QVERIFY(!movie.video.isEmpty() && !movie.audio.isEmpty());

  const QList<Job> jobs = {
      {true, kPixelFormatI420, 0},    // playback
      {false, 0, 0},                  // sound
      {true, kPixelFormat32Bit, 12},  // thumbnails, from the second key frame
      {true, kPixelFormat32Bit, 0},   // the properties dialog's preview
  };

  QList<QList<QByteArray>> expected;
  {
    std::unique_ptr<DDModuleWrapper> module(
        DDModuleWrapper::Load(QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4")));
    QVERIFY(module != nullptr);
    for (const Job& job : jobs) {
      DecoderInterface* decoder = MakeDecoder(module.get(), movie, job);
      QVERIFY(decoder != nullptr);
      expected.append(RunJob(decoder, movie, job));
      QVERIFY(!expected.last().contains(QByteArray()));
    }
  }

  std::unique_ptr<DDModuleWrapper> module(
      DDModuleWrapper::Load(QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4")));
  QVERIFY(module != nullptr);
  QList<DecoderInterface*> decoders;
  for (const Job& job : jobs) {
    decoders.append(MakeDecoder(module.get(), movie, job));
    QVERIFY(decoders.last() != nullptr);
  }
  std::atomic<int> mismatches{0};
  // std::thread: its join is visible to ThreadSanitizer.
  std::vector<std::thread> threads;
  for (int i = 0; i < jobs.size(); ++i) {
    threads.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        // Each round starts again from the job's key frame, as a seek does.
        if (RunJob(decoders[i], movie, jobs[i]) != expected[i]) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  QCOMPARE(mismatches.load(), 0);
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  TestDecoderThreads test;
  if (!test.MakeFixture()) return 1;
  return QTest::qExec(&test, argc, argv);
}
#include "test_decoder_threads.moc"
