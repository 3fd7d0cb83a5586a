/*
 * Converts a flat dictionary to and from XML property-list text and files. The writer emits plist,
 * then dict, then alternating key and typed value elements; the reader accepts only that same
 * shape and rejects any other element, any nesting and any trailing content. The file functions
 * wrap these with an atomic QSaveFile write and a size-capped read.
 */
#include "Shared/AutoUpdate/ZRPropertyList.h"

#include <QFile>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace ZRPropertyList {

namespace {
constexpr qint64 kMaximumFileSize = 1 << 20;  // bytes; a stored reply is a few hundred
}

QByteArray dataFromDictionary(const QVariantMap& dictionary) {
  QByteArray data;
  QXmlStreamWriter xml(&data);
  xml.setAutoFormatting(true);
  xml.setAutoFormattingIndent(-1);  // tabs
  xml.writeStartDocument();
  xml.writeStartElement(QStringLiteral("plist"));
  xml.writeAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
  xml.writeStartElement(QStringLiteral("dict"));
  for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
    xml.writeTextElement(QStringLiteral("key"), it.key());
    const QVariant& value = it.value();
    // Types not listed fall through to default, so a double 1.5 is written as <string>1.5</string>
    // and read back as a string.
    switch (value.typeId()) {
      case QMetaType::Bool:
        xml.writeEmptyElement(value.toBool() ? QStringLiteral("true") : QStringLiteral("false"));
        break;
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Long:
        xml.writeTextElement(QStringLiteral("integer"), value.toString());
        break;
      default:
        xml.writeTextElement(QStringLiteral("string"), value.toString());
    }
  }
  xml.writeEndElement();
  xml.writeEndElement();
  xml.writeEndDocument();
  return data;
}

std::optional<QVariantMap> dictionaryFromData(const QByteArray& data) {
  QXmlStreamReader xml(data);
  // No entity of a DTD is expanded: only the five predefined ones exist.
  auto next_element = [&xml]() -> bool {
    while (!xml.atEnd()) {
      const auto token = xml.readNext();
      if (token == QXmlStreamReader::StartElement) return true;
      if (token == QXmlStreamReader::EndElement) return false;
    }
    return false;
  };
  if (!next_element() || xml.name() != QLatin1String("plist")) return std::nullopt;
  if (!next_element() || xml.name() != QLatin1String("dict")) return std::nullopt;
  QVariantMap dictionary;
  while (next_element()) {
    // Entries must alternate key and value: a value element with no key before it rejects the
    // whole list.
    if (xml.name() != QLatin1String("key")) return std::nullopt;
    // readElementText leaves the reader on </key>, so the next next_element() lands on the value.
    const QString key = xml.readElementText();
    if (xml.hasError() || !next_element()) return std::nullopt;
    const auto type = xml.name();
    if (type == QLatin1String("string")) {
      // A repeated key overwrites the earlier value, so the last one wins.
      dictionary.insert(key, xml.readElementText());
    } else if (type == QLatin1String("integer")) {
      bool ok = false;
      // Surrounding whitespace is allowed: " 42 " gives 42, while "4x" rejects the whole
      // dictionary.
      const qint64 number = xml.readElementText().trimmed().toLongLong(&ok);
      if (!ok) return std::nullopt;
      dictionary.insert(key, number);
    } else if (type == QLatin1String("true") || type == QLatin1String("false")) {
      dictionary.insert(key, type == QLatin1String("true"));
      // Consumes the empty element's end tag, so the loop resumes at the next key.
      xml.skipCurrentElement();
    } else {
      return std::nullopt;
    }
    if (xml.hasError()) return std::nullopt;
  }
  // After </dict>: only </plist> and the end of the document may follow.
  if (xml.hasError() || xml.name() != QLatin1String("dict")) return std::nullopt;
  // A second element after </dict>, such as another <dict>, rejects the list.
  if (next_element()) return std::nullopt;
  while (!xml.atEnd()) xml.readNext();
  if (xml.error() != QXmlStreamReader::NoError) return std::nullopt;
  return dictionary;
}

bool writeToFile(const QVariantMap& dictionary, const QString& path) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  const QByteArray data = dataFromDictionary(dictionary);
  // A short write cancels, so any earlier file at path is left as it was.
  if (file.write(data) != data.size()) {
    file.cancelWriting();
    return false;
  }
  return file.commit();
}

std::optional<QVariantMap> dictionaryWithContentsOfFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  // Reads at most one byte past the limit: a 1048577-byte file yields 1048577 bytes and is
  // rejected without reading further.
  const QByteArray data = file.read(kMaximumFileSize + 1);
  if (data.size() > kMaximumFileSize) return std::nullopt;
  return dictionaryFromData(data);
}

}  // namespace ZRPropertyList
