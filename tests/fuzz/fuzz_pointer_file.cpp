// Reads arbitrary bytes as a ".kqm" pointer file, as the opening thread does
// before any download starts: the text, the check of its "url" against the
// service domain, and the name its movie gets in the video folder. Whatever
// the title or the pointer file's own name holds, that name must stay one
// plain file inside the folder, and an accepted URL must name a host of the
// service.

#include <QBuffer>
#include <QByteArray>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <cstdint>

#include "player/movie_metadata.h"
#include "player/moviemanagerthread.h"

namespace {

const QString kServiceDomain = QStringLiteral("video.zorvan.example");
const QString kVideoFolder = QStringLiteral("/home/user/Videos");

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

// The pointer file's own name, made from the text's last line: a file name
// holds anything but "/" and NUL.
QString PointerPath(const QByteArray& bytes) {
  QString name = QString::fromUtf8(bytes.mid(bytes.lastIndexOf('\n') + 1));
  name.remove(QLatin1Char('/'));
  name.remove(QChar(0));
  return QStringLiteral("/home/user/Downloads/") + name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  MovieMetadata metadata;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    metadata.Parse(&buffer);
  }

  const QString url = metadata.values.value(QStringLiteral("url"));
  if (MovieManagerThread::IsServiceUrl(url, kServiceDomain)) {
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    const QString host = parsed.host().toLower();
    Check(scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    Check(host == kServiceDomain || host.endsWith(QLatin1Char('.') + kServiceDomain));
  }

  const QString title = metadata.values.value(QStringLiteral("title"));
  const QString base = MovieManagerThread::TargetBaseName(title, PointerPath(bytes));
  Check(!base.contains(QLatin1Char('/')) && !base.contains(QChar(0)));
  // A longer name comes from the pointer file's own name, without its
  // leading dots.
  QString pointer_name = QFileInfo(PointerPath(bytes)).fileName();
  while (pointer_name.startsWith(QLatin1Char('.'))) pointer_name.remove(0, 1);
  Check(base.size() <= 80 || pointer_name.startsWith(base));
  for (int counter : {1, 2, 12}) {
    const QFileInfo candidate(MovieManagerThread::CandidatePath(kVideoFolder, base, counter));
    Check(candidate.absolutePath() == kVideoFolder);
    Check(candidate.fileName().startsWith(base) && candidate.fileName().endsWith(QStringLiteral(".kqn")));
  }

  // The text as the metadata chunk stores it reads back without harm.
  QByteArray text = metadata.ToText();
  QBuffer again(&text);
  again.open(QIODevice::ReadOnly);
  MovieMetadata reread;
  reread.Parse(&again);
  return 0;
}
