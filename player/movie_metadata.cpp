/*
 * Parses and writes the key/value text of a MovieMetadata. Parse reads a bounded span of the
 * device and splits it into lines. The first line that is not a comment is either a version line
 * or a legacy url, and the later "key:value" lines fill the table. ToText turns the table back
 * into that form, and Write puts it on the device.
 */
#include "player/movie_metadata.h"

#include <QIODevice>
#include <QRegularExpression>
#include <QStringList>

#include <cstdio>

namespace {

const QString kVersionKey = QStringLiteral("kqm_version");
const QString kVersionPrefix = QStringLiteral("kqm_version:");

const QRegularExpression& LineExpression() {
  // Keys hold letters and underscores only, so the key ends at the first colon: "title:a:b" gives
  // key "title" and value "a:b".
  static const QRegularExpression expression(QStringLiteral("^([a-zA-Z_]+):(.*)$"));
  return expression;
}

// Splits UTF-8 text into lines at "\n", dropping a "\r" before it; a final
// line without an end is kept.
QStringList SplitLines(const QByteArray& text) {
  QStringList lines;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = text.indexOf('\n', start);
    if (end < 0) end = text.size();
    qsizetype stop = end;
    if (stop > start && text.at(stop - 1) == '\r') --stop;
    lines.append(QString::fromUtf8(text.constData() + start, stop - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace

bool MovieMetadata::Parse(QIODevice* device) {
  values.clear();
  // read() sizes its buffer to the limit it is given: ask a file for what it
  // holds, not for the whole 1 MiB.
  qint64 limit = kMaxTextSize;
  // A device whose position lies past its end gives a negative span, which qBound clamps to 0.
  // Sequential devices have no known size and are read up to the limit.
  if (!device->isSequential()) limit = qBound<qint64>(0, device->size() - device->pos(), kMaxTextSize);
  const QByteArray text = device->read(limit);
  const QStringList lines = SplitLines(text);

  qsizetype i = 0;
  QString first;  // the first non-comment line; empty at the end of the text
  for (; i < lines.size(); ++i) {
    if (!lines.at(i).startsWith(QLatin1Char('#'))) {
      first = lines.at(i);
      ++i;
      break;
    }
  }

  QString version;
  if (first.startsWith(kVersionPrefix)) {
    version = first.mid(kVersionPrefix.size());
  }
  // An empty version after the prefix also falls back to the legacy form. When no line is left
  // once comments are skipped, the url is stored empty.
  if (version.isEmpty()) {
    values.insert(kVersionKey, QStringLiteral("0"));
    values.insert(QStringLiteral("url"), first);
    return true;
  }
  values.insert(kVersionKey, version);

  QString previous_key;
  QString previous_value;
  for (; i < lines.size(); ++i) {
    const QString& line = lines.at(i);
    if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
    const QRegularExpressionMatch match = LineExpression().match(line);
    if (!match.hasMatch()) {
      std::fprintf(stderr, "Invalid line in KQM file:\"%s\"\n", line.toLocal8Bit().constData());
      continue;
    }
    const QString key = match.captured(1);
    QString value = match.captured(2);
    // Only consecutive lines of one key join: "d:a" then "d:b" gives "a\nb". Comment and invalid
    // lines skip this bookkeeping, so they don't break a run, but any other key between the two
    // lines does, and the later line replaces the earlier value.
    if (key == previous_key) {
      value = previous_value + QLatin1Char('\n') + value;
    }
    values.insert(key, value);
    previous_key = key;
    previous_value = value;
  }
  return true;
}

QByteArray MovieMetadata::ToText() const {
  const QString version = values.value(kVersionKey);
  if (version == QLatin1String("0")) {
    return values.value(QStringLiteral("url")).toUtf8();
  }
  QString text = kVersionPrefix + version + QLatin1Char('\n');
  // QHash order is unspecified, so key order may differ from the parsed text. A multi-line value
  // is split into one line per piece, which Parse joins again.
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    if (it.key() == kVersionKey) continue;
    const QStringList pieces = it.value().split(QLatin1Char('\n'));
    for (const QString& piece : pieces) {
      text += it.key() + QLatin1Char(':') + piece + QLatin1Char('\n');
    }
  }
  return text.toUtf8();
}

int MovieMetadata::Write(QIODevice* device) const {
  const QByteArray text = ToText();
  const qint64 written = device->write(text);
  // A short write also counts as failure.
  if (written != text.size()) return -1;
  return static_cast<int>(written);
}
