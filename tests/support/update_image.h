// Update images as the maker packs them, for tests of the privileged helper:
// a tar archive of an application folder, signed by the maker's key.
#pragma once

#include <QDir>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>

#include "tests/support/root_scratch.h"
#include "tests/support/update_offer.h"

namespace update_image {

// Makes `image`, a tar archive of what `fill` puts in the fresh folder
// `content` (given to the test user first, as the user packs it), with the
// members of `more_members` (Python's tarfile statements on the open archive
// `t`) added; answers its signature by `key` in hex, empty on failure.
inline QString Pack(const QString& content, const QString& image, const std::function<void(const QString&)>& fill,
                    const UpdateSigningKey& key, const QString& more_members = QString()) {
  QDir(content).removeRecursively();
  QDir().mkpath(content);
  fill(content);
  root_scratch::GiveToUser(content);
  QProcess tar;
  tar.setWorkingDirectory(content);
  tar.start(QStringLiteral("tar"), QStringList{QStringLiteral("-c"), QStringLiteral("-f"), image} +
                                       QDir(content).entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
  if (!tar.waitForFinished(120000) || tar.exitCode() != 0) return QString();
  if (!more_members.isEmpty() &&
      QProcess::execute(QStringLiteral("python3"),
                        {QStringLiteral("-c"),
                         QStringLiteral("import sys, tarfile\nwith tarfile.open(sys.argv[1], 'a') as t:\n    ") +
                             more_members,
                         image}) != 0) {
    return QString();
  }
  const QByteArray signature = key.SignFile(image);
  return signature.isEmpty() ? QString() : QString::fromLatin1(signature.toHex());
}

// An application folder of this product at `version`, with the update key
// `public_key` (a PEM file) when given, and `extra` bytes of filler in
// share/ so that the image is at least that large.
inline std::function<void(const QString&)> AppOfVersion(const QString& version, const QString& public_key = QString(),
                                                       qsizetype extra = 0) {
  return [version, public_key, extra](const QString& content) {
    const QString app = content + QStringLiteral("/zorvan-video-player");
    root_scratch::RootScratch::FillApp(app, version, public_key);
    if (extra > 0) {
      test_files::WriteFile(app + QStringLiteral("/share/zorvan-video-player/filler"), QByteArray(extra, 'z'));
    }
  };
}

}  // namespace update_image
