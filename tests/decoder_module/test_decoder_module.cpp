// The decoder module, driven through its host, against the ffmpeg tool's own
// decode of the same movies.
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "common/ddmodule_wrapper.h"
#include "tests/support/movie_fixture.h"

using movie_fixture::FourCC;
using movie_fixture::kAudioChunkId;
using movie_fixture::kVideoChunkId;

namespace {

QString ModulePath() { return QStringLiteral(ZORVAN_BUILD_DIR "/bin/dd-macosx.x86.zll.4"); }

// Decodes every packet and concatenates the outputs; fails on any packet that
// gives nothing.
bool DecodeAll(DecoderInterface* decoder, const QList<QByteArray>& packets, int chunk_id,
               QByteArray* out, int* failures = nullptr) {
  // out is cleared first, so it ends up holding only the outputs of this call. A failed packet
  // adds nothing and does not stop the loop, so later packets still decode.
  out->clear();
  int failed = 0;
  for (const QByteArray& packet : packets) {
    if (!decoder->Decode(chunk_id, packet.constData(), static_cast<int>(packet.size()))) {
      ++failed;
      continue;
    }
    out->append(decoder->GetDecodedFrame(), decoder->GetDecodedFrameSize());
  }
  // The count is written even when it is zero. Callers that pass no pointer rely on the return
  // value alone.
  if (failures != nullptr) *failures = failed;
  return failed == 0;
}

// A video decoder set up as the player does; tell_size gives it the movie's
// picture size.
DecoderInterface* MakeVideoDecoder(DDModuleWrapper* module, const movie_fixture::Movie& movie,
                                   int pixel_format, int codec_id = 0, bool tell_size = true) {
  // A codec_id of 0 means the movie's own tag. So this helper cannot ask for codec 0; the
  // silent-stream test calls CreateDecoder directly for that.
  DecoderInterface* decoder = module->CreateDecoder(codec_id != 0 ? codec_id : movie.video_tag);
  if (decoder == nullptr) return nullptr;
  // The order matches the player: output format, then the size options, then Initialize with the
  // first packet. Any refusal gives nullptr.
  decoder->SetOutputFormat(pixel_format);
  if (tell_size && (!decoder->SetOption(kDDOptionPictureWidth, movie.width) ||
                    !decoder->SetOption(kDDOptionPictureHeight, movie.height)))
    return nullptr;
  // The movie must have at least one video packet; its first one is the initialisation data.
  const QByteArray& first = movie.video.first();
  if (!decoder->Initialize(codec_id != 0 ? codec_id : movie.video_tag, kVideoChunkId,
                           first.constData(), static_cast<int>(first.size())))
    return nullptr;
  return decoder;
}

}  // namespace

class TestDecoderModule : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void videoI420EqualsFfmpeg_data();
  void videoI420EqualsFfmpeg();
  void video32BitMatchesFfmpegBottomUp();
  void audioEqualsFfmpeg();
  void handlerCodesMapCaseInsensitively_data();
  void handlerCodesMapCaseInsensitively();
  void everyRiffTagMapsAsLibavformatDoes();
  void divxWithoutStartCodesIsMsMpeg4V3();
  void refusedCodecsGiveNoDecoder_data();
  void refusedCodecsGiveNoDecoder();
  void silentStreamForNoSound();
  void corruptPacketsGiveFalse_data();
  void corruptPacketsGiveFalse();
  void pictureSizeChangeIsReported_data();
  void pictureSizeChangeIsReported();
  void streamsKeepTheirOwnOutput_data();
  void streamsKeepTheirOwnOutput();
  void outputFormatsAreChecked();
  void closedStreamsAreReused();
  void loadDefaultLooksBesideTheExecutable();

 private:
  QTemporaryDir dir_;
  QString movie_path_;
  movie_fixture::Movie movie_;
  // 256 x 144: a size the decoder lays out as packed I420 by itself, handed
  // out without a copy.
  QString packed_path_;
  movie_fixture::Movie packed_;
  std::unique_ptr<DDModuleWrapper> module_;
};

void TestDecoderModule::initTestCase() {
  QVERIFY(dir_.isValid());
  QString error;
  // Not a multiple of 16, and with chroma planes of odd size (49 x 31):
  // catches row padding and chroma rounding.
  movie_path_ = dir_.filePath(QStringLiteral("movie.avi"));
  // Two seconds at 98 x 62. The checks below pin down the demuxed shape the later tests index
  // into, such as the 50 video packets.
  QVERIFY2(movie_fixture::MakeMovie(movie_path_, 98, 62, 2.0, &error), qPrintable(error));
  QVERIFY2(movie_fixture::Demux(movie_path_, &movie_, &error), qPrintable(error));
  QCOMPARE(movie_.video_tag, FourCC("divx"));
  QCOMPARE(movie_.audio_tag, 0x55);
  QCOMPARE(movie_.video.size(), 50);
  QCOMPARE(movie_.width, 98);
  QCOMPARE(movie_.height, 62);
  packed_path_ = dir_.filePath(QStringLiteral("packed.avi"));
  QVERIFY2(movie_fixture::MakeMovie(packed_path_, 256, 144, 2.0, &error), qPrintable(error));
  QVERIFY2(movie_fixture::Demux(packed_path_, &packed_, &error), qPrintable(error));
  // One module instance is shared by the tests that do not load their own.
  module_.reset(DDModuleWrapper::Load(ModulePath()));
  QVERIFY(module_ != nullptr);
}

void TestDecoderModule::videoI420EqualsFfmpeg_data() {
  QTest::addColumn<bool>("packed");
  QTest::newRow("98 x 62, copied") << false;
  QTest::newRow("256 x 144, the decoder's own picture") << true;
}

void TestDecoderModule::videoI420EqualsFfmpeg() {
  QFETCH(bool, packed);
  const movie_fixture::Movie& movie = packed ? packed_ : movie_;
  QByteArray reference;
  QString error;
  // passthrough keeps one output frame per input frame, so frame n of the raw reference lines up
  // with packet n.
  QVERIFY2(movie_fixture::RunFfmpeg({"-i", packed ? packed_path_ : movie_path_, "-map", "0:v",
                                     "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                                     "yuv420p", "-"},
                                    &reference, &error),
           qPrintable(error));
  DecoderInterface* decoder = MakeVideoDecoder(module_.get(), movie, kPixelFormatI420);
  QVERIFY(decoder != nullptr);
  const int frame_bytes = DDPictureByteSize(kPixelFormatI420, movie.width, movie.height);
  // 98 * 62 luma bytes plus two chroma planes of 49 * 31 each: 6076 + 3038 = 9114 bytes per
  // picture.
  if (!packed) QCOMPARE(frame_bytes, 98 * 62 + 2 * 49 * 31);

  int frame = 0;
  const char* previous_pointer = nullptr;
  for (const QByteArray& packet : movie.video) {
    QVERIFY(decoder->Decode(kVideoChunkId, packet.constData(), static_cast<int>(packet.size())));
    // Handed out without a copy: each picture is a buffer of its own.
    if (previous_pointer != nullptr && packed)
      QVERIFY(decoder->GetDecodedFrame() != previous_pointer);
    QVERIFY(DDHoldsPictureOfSize(decoder, kPixelFormatI420, movie.width, movie.height));
    // The status packs the width above the low 16 bits and the height below them. For 98 x 62 that
    // is (98 << 16) | 62 = 6422590.
    QCOMPARE(decoder->GetStatus(), (movie.width << 16) | movie.height);
    const QByteArray picture(decoder->GetDecodedFrame(), decoder->GetDecodedFrameSize());
    QVERIFY2(picture == reference.mid(qsizetype{frame} * frame_bytes, frame_bytes),
             qPrintable(QStringLiteral("frame %1 differs").arg(frame)));
    previous_pointer = decoder->GetDecodedFrame();
    ++frame;
  }
  // Matching the total length shows the tool produced no more pictures than the module.
  QCOMPARE(qsizetype{frame} * frame_bytes, reference.size());
}

void TestDecoderModule::video32BitMatchesFfmpegBottomUp() {
  QByteArray reference;
  QString error;
  QVERIFY2(movie_fixture::RunFfmpeg({"-i", movie_path_, "-map", "0:v", "-fps_mode", "passthrough",
                                     "-f", "rawvideo", "-pix_fmt", "bgra", "-"},
                                    &reference, &error),
           qPrintable(error));
  DecoderInterface* decoder = MakeVideoDecoder(module_.get(), movie_, kPixelFormat32Bit);
  QVERIFY(decoder != nullptr);
  // 98 pixels of 4 bytes make a row of 392 bytes, so a frame is 392 * 62 = 24304 bytes.
  const int width = 98, height = 62, row = width * 4, frame_bytes = row * height;
  QCOMPARE(reference.size(), qsizetype{frame_bytes} * movie_.video.size());

  int worst = 0;
  for (int frame = 0; frame < movie_.video.size(); ++frame) {
    const QByteArray& packet = movie_.video[frame];
    QVERIFY(decoder->Decode(kVideoChunkId, packet.constData(), static_cast<int>(packet.size())));
    // Every other picture is never asked for (converted only on demand):
    // the next one asked for is still its own.
    if (frame % 2 == 0 && frame + 1 < movie_.video.size()) continue;
    QVERIFY(DDHoldsPictureOfSize(decoder, kPixelFormat32Bit, width, height));
    const auto* ours = reinterpret_cast<const unsigned char*>(decoder->GetDecodedFrame());
    const auto* theirs =
        reinterpret_cast<const unsigned char*>(reference.constData()) + qsizetype{frame} * frame_bytes;
    for (int y = 0; y < height; ++y) {
      // Our rows run bottom-up, the tool's top-down.
      const unsigned char* a = ours + (height - 1 - y) * row;
      const unsigned char* b = theirs + y * row;
      for (int x = 0; x < width; ++x) {
        QCOMPARE(a[4 * x + 3], static_cast<unsigned char>(0xFF));  // opaque
        for (int c = 0; c < 3; ++c) {
          // Only the first three bytes of each pixel are compared, with a tolerance of 2 levels.
          const int d = qAbs(int{a[4 * x + c]} - int{b[4 * x + c]});
          // Prints only while worst is still within tolerance. The first difference above 2 raises
          // worst, so at most one offending value is printed.
          if (d > 2 && worst <= 2)
            qDebug("frame %d x %d y %d c %d: %d vs %d", frame, x, y, c, a[4 * x + c], b[4 * x + c]);
          worst = qMax(worst, d);
        }
      }
    }
  }
  QVERIFY2(worst <= 2, qPrintable(QStringLiteral("largest difference %1 levels").arg(worst)));
}

void TestDecoderModule::audioEqualsFfmpeg() {
  QByteArray reference;
  QString error;
  QVERIFY2(movie_fixture::RunFfmpeg({"-i", movie_path_, "-map", "0:a", "-f", "s16le", "-"}, &reference,
                                    &error),
           qPrintable(error));
  DecoderInterface* decoder = module_->CreateDecoder(movie_.audio_tag);
  QVERIFY(decoder != nullptr);
  // The render thread initialises audio decoders with four zeros.
  QVERIFY(decoder->Initialize(0, 0, nullptr, 0));
  QByteArray samples;
  int failures = 0;
  // The boolean result is ignored; the failure count is checked instead.
  DecodeAll(decoder, movie_.audio, kAudioChunkId, &samples, &failures);
  QCOMPARE(failures, 0);
  // Audio status packs the sample rate above the low 8 bits and the channel count in them: 44100
  // Hz stereo.
  QCOMPARE(decoder->GetStatus(), (44100 << 8) | 2);
  QCOMPARE(samples.size(), reference.size());
  QVERIFY(samples == reference);
  // One MP3 frame per packet: 1152 stereo samples of two bytes.
  QVERIFY(decoder->Decode(kAudioChunkId, movie_.audio[5].constData(),
                          static_cast<int>(movie_.audio[5].size())));
  // 1152 * 2 * 2 = 4608 bytes for this one packet.
  QCOMPARE(decoder->GetDecodedFrameSize(), 1152 * 2 * 2);
}

void TestDecoderModule::handlerCodesMapCaseInsensitively_data() {
  QTest::addColumn<QByteArray>("tag");
  // Spellings that differ only in letter case, plus other handler codes. Each must give the same
  // pictures as the movie's own tag.
  for (const char* tag : {"divx", "DIVX", "DivX", "xvid", "XVID", "DX50", "dx50", "FMP4", "fmp4"})
    QTest::newRow(tag) << QByteArray(tag);
}

void TestDecoderModule::handlerCodesMapCaseInsensitively() {
  QFETCH(QByteArray, tag);
  QByteArray expected;
  {
    // The reference decoder is made with the movie's own tag, and its output for the first 13
    // packets is the expected bytes.
    DecoderInterface* reference = MakeVideoDecoder(module_.get(), movie_, kPixelFormatI420);
    QVERIFY(reference != nullptr);
    QVERIFY(DecodeAll(reference, movie_.video.mid(0, 13), kVideoChunkId, &expected));
  }
  DecoderInterface* decoder =
      MakeVideoDecoder(module_.get(), movie_, kPixelFormatI420, FourCC(tag.constData()));
  QVERIFY(decoder != nullptr);
  QByteArray pictures;
  QVERIFY(DecodeAll(decoder, movie_.video.mid(0, 13), kVideoChunkId, &pictures));
  QVERIFY(pictures == expected);
}

void TestDecoderModule::everyRiffTagMapsAsLibavformatDoes() {
  // The module carries libavformat's RIFF tables, written out when it is
  // built. For every tag of those tables, and the tag in other letter
  // cases, it must take the codec libavformat's own lookup picks: a decoder
  // for the codecs it decodes, a refusal for every other.
  struct Entry {  // the layout of libavformat's tables
    AVCodecID id;
    unsigned tag;
  };
  // Changes each of the four bytes on its own; non-letters are kept. Mode 2 swaps the case, so the
  // bytes "DivX" become "dIVx".
  const auto map_case = [](unsigned tag, int how) {  // 0 upper, 1 lower, 2 swapped
    unsigned out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      unsigned c = (tag >> shift) & 0xFFu;
      const bool lower = c >= 'a' && c <= 'z';
      const bool upper = c >= 'A' && c <= 'Z';
      if ((how == 0 || how == 2) && lower) c -= 'a' - 'A';
      else if ((how == 1 || how == 2) && upper) c += 'a' - 'A';
      // c stays within one byte, so shifting it back never touches the other bytes.
      out |= c << shift;
    }
    return out;
  };
  const auto decodes = [](AVCodecID id) {
    return id == AV_CODEC_ID_MPEG4 || id == AV_CODEC_ID_MSMPEG4V3 || id == AV_CODEC_ID_MSMPEG4V2 ||
           id == AV_CODEC_ID_MSMPEG4V1 || id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2;
  };
  // av_codec_get_id takes a list of tables ended by nullptr.
  const AVCodecTag* const video[] = {avformat_get_riff_video_tags(), nullptr};
  const AVCodecTag* const audio[] = {avformat_get_riff_audio_tags(), nullptr};
  int accepted = 0;
  int refused = 0;
  for (const AVCodecTag* table : {video[0], audio[0]}) {
    // Walks the table through Entry, stopping at the AV_CODEC_ID_NONE entry that ends it.
    for (auto* entry = reinterpret_cast<const Entry*>(table); entry->id != AV_CODEC_ID_NONE; ++entry) {
      for (const unsigned tag : {entry->tag, map_case(entry->tag, 0), map_case(entry->tag, 1),
                                 map_case(entry->tag, 2)}) {
        if (tag == 0 || tag > 0x7FFFFFFFu) continue;  // no codec id the movie file can give
        // Tags up to 16 bits are wave format tags, the rest handler codes.
        const AVCodecID id = av_codec_get_id(tag <= 0xFFFFu ? audio : video, tag);
        // A decoder is expected only for the codecs in decodes that this libavcodec build can also
        // decode.
        const bool expected = decodes(id) && avcodec_find_decoder(id) != nullptr;
        bool unsupported = false;
        DecoderInterface* decoder = module_->CreateDecoder(static_cast<int>(tag), &unsupported);
        QVERIFY2((decoder != nullptr) == expected,
                 qPrintable(QStringLiteral("tag 0x%1, libavformat's codec %2")
                                .arg(tag, 8, 16, QLatin1Char('0'))
                                .arg(static_cast<int>(id))));
        if (decoder != nullptr) {
          ++accepted;
          // Each accepted decoder is given back at once, because hundreds of tags would otherwise
          // exceed the 256 streams one module instance holds.
          QVERIFY(module_->DeleteDecoder(decoder));
        } else {
          ++refused;
          // A refusal must flag the codec as unsupported rather than as a broken module.
          QVERIFY(unsupported);
        }
      }
    }
  }
  // Lower bounds, so a table walk that stopped early fails the test.
  QVERIFY(accepted > 60);
  QVERIFY(refused > 400);
}

void TestDecoderModule::divxWithoutStartCodesIsMsMpeg4V3() {
  // DivX 3 movies: an MS-MPEG4 v3 bitstream under the handler "divx".
  // (The file is written as "DIV3"; the decoder is asked for "divx".)
  const QString path = dir_.filePath(QStringLiteral("divx3.avi"));
  QString error;
  // A one-second 96 x 64 movie written with the msmpeg4 encoder and stored under the "DIV3"
  // handler.
  QVERIFY2(movie_fixture::MakeMovie(path, 96, 64, 1.0, &error, QStringLiteral("DIV3"),
                                    QStringLiteral("msmpeg4")),
           qPrintable(error));
  movie_fixture::Movie movie;
  QVERIFY2(movie_fixture::Demux(path, &movie, &error), qPrintable(error));
  QByteArray reference;
  // -c:v before -i forces ffmpeg's msmpeg4 decoder on the input, giving the reference the module
  // must match byte for byte.
  QVERIFY2(movie_fixture::RunFfmpeg({"-c:v", "msmpeg4", "-i", path, "-map", "0:v", "-fps_mode",
                                     "passthrough", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-"},
                                    &reference, &error),
           qPrintable(error));
  DecoderInterface* decoder =
      MakeVideoDecoder(module_.get(), movie, kPixelFormatI420, FourCC("divx"));
  QVERIFY(decoder != nullptr);
  QByteArray pictures;
  QVERIFY(DecodeAll(decoder, movie.video, kVideoChunkId, &pictures));
  QCOMPARE(pictures.size(), reference.size());
  QVERIFY(pictures == reference);
  // Its bitstream carries no picture size: without being told one, the
  // stream cannot be set up.
  QVERIFY(MakeVideoDecoder(module_.get(), movie, kPixelFormatI420, FourCC("divx"), false) ==
          nullptr);
}

void TestDecoderModule::refusedCodecsGiveNoDecoder_data() {
  QTest::addColumn<int>("codec");
  QTest::newRow("H264") << FourCC("H264");
  QTest::newRow("unknown code") << FourCC("zzzz");
  QTest::newRow("PCM tag") << 1;
  QTest::newRow("AC-3 tag") << 0x2000;
  QTest::newRow("unknown tag") << 0x1234;
  // A negative codec id is refused like any unknown code.
  QTest::newRow("negative") << -5;
}

void TestDecoderModule::refusedCodecsGiveNoDecoder() {
  QFETCH(int, codec);
  // The count before the call shows that a refused codec takes no stream place.
  const int before = module_->GetDecoderCount();
  bool unsupported = false;
  QCOMPARE(module_->CreateDecoder(codec, &unsupported), nullptr);
  QVERIFY(unsupported);  // the movie's codec, not a broken module
  QCOMPARE(module_->GetDecoderCount(), before);
  // The module still works afterwards.
  QVERIFY(MakeVideoDecoder(module_.get(), movie_, kPixelFormatI420) != nullptr);
  // One more stream proves the module still hands out decoders after refusals.
  QCOMPARE(module_->GetDecoderCount(), before + 1);
}

void TestDecoderModule::silentStreamForNoSound() {
  // Asked for when a movie has no audio stream (codec 0).
  DecoderInterface* decoder = module_->CreateDecoder(0);
  QVERIFY(decoder != nullptr);
  QVERIFY(decoder->Initialize(0, 0, nullptr, 0));
  const QByteArray& packet = movie_.audio.first();
  // The silent stream never gives output, even for a real sound packet, and takes no video format.
  QVERIFY(!decoder->Decode(kAudioChunkId, packet.constData(), static_cast<int>(packet.size())));
  QCOMPARE(decoder->GetDecodedFrameSize(), 0);
  QVERIFY(decoder->GetDecodedFrame() == nullptr);
  QVERIFY(!decoder->SetOutputFormat(kPixelFormatI420));
}

void TestDecoderModule::corruptPacketsGiveFalse_data() {
  QTest::addColumn<bool>("video");
  QTest::addColumn<QByteArray>("packet");
  const QByteArray key = movie_.video.first();
  QByteArray flipped = key;
  // Starting at offset 30, every seventh byte is altered, leaving the first 30 bytes as they were.
  for (qsizetype i = 30; i < flipped.size(); i += 7) flipped[i] = static_cast<char>(flipped[i] ^ 0x5A);
  QByteArray noise(4000, '\0');
  for (qsizetype i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) % 251);
  QTest::newRow("video: empty") << true << QByteArray();
  // A start code with no picture data after it.
  QTest::newRow("video: start code only") << true << QByteArray("\x00\x00\x01\xB6", 4);
  QTest::newRow("video: key frame cut to 20 bytes") << true << key.left(20);
  QTest::newRow("video: key frame cut in half") << true << key.left(key.size() / 2);
  QTest::newRow("video: key frame with flipped bits") << true << flipped;
  QTest::newRow("video: noise") << true << noise;
  QTest::newRow("audio: empty") << false << QByteArray();
  QTest::newRow("audio: three bytes") << false << QByteArray("\xFF\xFB\x90", 3);
  QTest::newRow("audio: noise") << false << noise.left(417);
}

void TestDecoderModule::corruptPacketsGiveFalse() {
  QFETCH(bool, video);
  QFETCH(QByteArray, packet);
  DecoderInterface* decoder = video ? MakeVideoDecoder(module_.get(), movie_, kPixelFormatI420)
                                    : module_->CreateDecoder(movie_.audio_tag);
  QVERIFY(decoder != nullptr);
  const QList<QByteArray>& good = video ? movie_.video : movie_.audio;
  const int chunk = video ? kVideoChunkId : kAudioChunkId;
  // A good packet first, so that a failing decode must also drop its output.
  QVERIFY(decoder->Decode(chunk, good[0].constData(), static_cast<int>(good[0].size())));
  QVERIFY(!decoder->Decode(chunk, packet.constData(), static_cast<int>(packet.size())));
  // A failed decode must drop the previous good output, not keep handing it out.
  QCOMPARE(decoder->GetDecodedFrameSize(), 0);
  QVERIFY(decoder->GetDecodedFrame() == nullptr);
  // A null pointer with a non-zero size is refused too.
  QVERIFY(!decoder->Decode(chunk, nullptr, 100));
  // The stream recovers at the next key frame (video) or frame (audio).
  const QByteArray& next = good[12];
  QVERIFY(decoder->Decode(chunk, next.constData(), static_cast<int>(next.size())));
  QVERIFY(decoder->GetDecodedFrameSize() > 0);
}

void TestDecoderModule::pictureSizeChangeIsReported_data() {
  QTest::addColumn<int>("format");
  QTest::addColumn<bool>("told");
  QTest::newRow("I420, size told") << kPixelFormatI420 << true;
  QTest::newRow("32-bit, size told") << kPixelFormat32Bit << true;
  QTest::newRow("I420, size not told") << kPixelFormatI420 << false;
  QTest::newRow("32-bit, size not told") << kPixelFormat32Bit << false;
}

void TestDecoderModule::pictureSizeChangeIsReported() {
  // A stream whose pictures change size midway: the second half's pictures
  // are 64 x 48. A decoder told 98 x 62 refuses them; one not told reports
  // their own size, so that its caller can refuse them.
  QFETCH(int, format);
  QFETCH(bool, told);
  const QString path = dir_.filePath(QStringLiteral("small.avi"));
  QString error;
  // The small movie is made by the first row and reused by the other three.
  if (!QFile::exists(path))
    QVERIFY2(movie_fixture::MakeMovie(path, 64, 48, 1.0, &error), qPrintable(error));
  movie_fixture::Movie small;
  QVERIFY2(movie_fixture::Demux(path, &small, &error), qPrintable(error));

  // The decoder comes from the 98 x 62 movie; told decides whether the width and height options
  // are set.
  DecoderInterface* decoder = MakeVideoDecoder(module_.get(), movie_, format, 0, told);
  QVERIFY(decoder != nullptr);
  const QByteArray& a = movie_.video[0];
  QVERIFY(decoder->Decode(kVideoChunkId, a.constData(), static_cast<int>(a.size())));
  QVERIFY(DDHoldsPictureOfSize(decoder, format, 98, 62));
  const QByteArray& b = small.video[0];
  const bool decoded = decoder->Decode(kVideoChunkId, b.constData(), static_cast<int>(b.size()));
  // In both cases the 98 x 62 picture from the first packet is no longer held.
  QVERIFY(!DDHoldsPictureOfSize(decoder, format, 98, 62));
  if (told) {
    QVERIFY(!decoded);
    QCOMPARE(decoder->GetDecodedFrameSize(), 0);
    QVERIFY(decoder->GetDecodedFrame() == nullptr);
  } else {
    QVERIFY(decoded);
    QCOMPARE(decoder->GetDecodedFrameSize(), DDPictureByteSize(format, 64, 48));
    QCOMPARE(decoder->GetStatus(), (64 << 16) | 48);
    QVERIFY(DDHoldsPictureOfSize(decoder, format, 64, 48));
    // The swapped size 48 x 64 is refused, so the check compares width and height each on its own.
    QVERIFY(!DDHoldsPictureOfSize(decoder, format, 48, 64));
  }
}

void TestDecoderModule::streamsKeepTheirOwnOutput_data() {
  QTest::addColumn<bool>("packed");
  QTest::newRow("copied picture") << false;
  QTest::newRow("the decoder's own picture") << true;
}

void TestDecoderModule::streamsKeepTheirOwnOutput() {
  QFETCH(bool, packed);
  const movie_fixture::Movie& movie = packed ? packed_ : movie_;
  // Four streams in the same module: two in I420, one in 32-bit, one sound.
  DecoderInterface* first = MakeVideoDecoder(module_.get(), movie, kPixelFormatI420);
  DecoderInterface* second = MakeVideoDecoder(module_.get(), movie, kPixelFormatI420);
  DecoderInterface* third = MakeVideoDecoder(module_.get(), movie, kPixelFormat32Bit);
  DecoderInterface* sound = module_->CreateDecoder(movie.audio_tag);
  QVERIFY(first && second && third && sound);
  const QByteArray& key = movie.video[0];
  QVERIFY(first->Decode(kVideoChunkId, key.constData(), static_cast<int>(key.size())));
  const char* picture = first->GetDecodedFrame();
  // Both the address and a copy of the bytes are kept, to check after the other streams have
  // decoded.
  const QByteArray copy(picture, first->GetDecodedFrameSize());
  for (int i = 0; i < 12; ++i) {
    const QByteArray& v = movie.video[i];
    QVERIFY(second->Decode(kVideoChunkId, v.constData(), static_cast<int>(v.size())));
    QVERIFY(third->Decode(kVideoChunkId, v.constData(), static_cast<int>(v.size())));
    const QByteArray& s = movie.audio[i];
    QVERIFY(sound->Decode(kAudioChunkId, s.constData(), static_cast<int>(s.size())));
  }
  // Twelve decodes on the other streams neither moved nor overwrote the first stream's picture.
  QVERIFY(first->GetDecodedFrame() == picture);
  QVERIFY(QByteArray(picture, first->GetDecodedFrameSize()) == copy);
}

void TestDecoderModule::outputFormatsAreChecked() {
  DecoderInterface* video = module_->CreateDecoder(movie_.video_tag);
  DecoderInterface* sound = module_->CreateDecoder(movie_.audio_tag);
  QVERIFY(video && sound);
  QVERIFY(video->SetOutputFormat(kPixelFormat32Bit));
  QVERIFY(video->SetOutputFormat(kPixelFormatI420));
  // 3 is neither of the two pixel formats and is refused.
  QVERIFY(!video->SetOutputFormat(3));
  QVERIFY(!sound->SetOutputFormat(kPixelFormatI420));
  QVERIFY(!video->SetOption(3, 100));
  // Width 0 and height 16385 are refused, as is the unknown option 3.
  QVERIFY(!video->SetOption(kDDOptionPictureWidth, 0));
  QVERIFY(!video->SetOption(kDDOptionPictureHeight, 16385));
  // A sound stream takes no picture options.
  QVERIFY(!sound->SetOption(kDDOptionPictureWidth, 98));
  // The format asked for last holds, also after a refused one; a stream
  // that was never initialised sets itself up from its first packet.
  const QByteArray& key = movie_.video[0];
  QVERIFY(video->Decode(kVideoChunkId, key.constData(), static_cast<int>(key.size())));
  // I420 is the last format accepted, since the later 3 was refused, so the picture has I420's
  // size for 98 x 62.
  QCOMPARE(video->GetDecodedFrameSize(), DDPictureByteSize(kPixelFormatI420, 98, 62));
}

// A module instance holds at most 256 streams; decoders given back free
// their place, so short-lived decoders (one per picture) never run it out,
// and a stream kept open meanwhile keeps decoding.
void TestDecoderModule::closedStreamsAreReused() {
  // Its own module instance, so the count below is not affected by streams left in the shared
  // module_.
  std::unique_ptr<DDModuleWrapper> module(DDModuleWrapper::Load(ModulePath()));
  QVERIFY(module != nullptr);
  DecoderInterface* kept = MakeVideoDecoder(module.get(), movie_, kPixelFormatI420);
  QVERIFY(kept != nullptr);
  // 300 is more than the 256 places, so this only passes if given-back places are reused.
  for (int i = 0; i < 300; ++i) {
    DecoderInterface* brief = MakeVideoDecoder(module.get(), movie_, kPixelFormat32Bit);
    QVERIFY2(brief != nullptr, qPrintable(QString::number(i)));
    const QByteArray& key = movie_.video[0];
    QVERIFY(brief->Decode(kVideoChunkId, key.constData(), static_cast<int>(key.size())));
    QVERIFY(module->DeleteDecoder(brief));
  }
  // Only the kept stream is left.
  QCOMPARE(module->GetDecoderCount(), 1);
  const QByteArray& key = movie_.video[0];
  QVERIFY(kept->Decode(kVideoChunkId, key.constData(), static_cast<int>(key.size())));
  QCOMPARE(kept->GetDecodedFrameSize(), DDPictureByteSize(kPixelFormatI420, 98, 62));
}

void TestDecoderModule::loadDefaultLooksBesideTheExecutable() {
  // The test runs from build/<kind>/tests/, which holds no module.
  QCOMPARE(GetDDModuleFileName(), QStringLiteral("dd-macosx.x86.zll.4"));
  QCOMPARE(GetDDModulePath(), QCoreApplication::applicationDirPath() + "/dd-macosx.x86.zll.4");
  // The executable's directory holds no module, so the default load gives nullptr.
  QCOMPARE(DDModuleWrapper::LoadDefault(), nullptr);
  // A failed load remembers nothing: the real module loads at once after it.
  std::unique_ptr<DDModuleWrapper> again(DDModuleWrapper::Load(ModulePath()));
  QVERIFY(again != nullptr);
  QCOMPARE(again->GetModuleId(), Q_UINT64_C(0x5A4F525644440001));
}

QTEST_GUILESS_MAIN(TestDecoderModule)
#include "test_decoder_module.moc"
