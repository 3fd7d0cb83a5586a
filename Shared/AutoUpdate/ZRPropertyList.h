// The update folder's "response.plist": an XML property list holding one
// dictionary of strings and integers. Any thread; nothing kept.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ZRPropertyList {

// The XML text of a dictionary: QString values become <string>, integral
// numbers <integer>, bools <true/>/<false/>; others are written as strings.
QByteArray dataFromDictionary(const QVariantMap& dictionary);

// The dictionary of a property list whose top object is a dictionary of
// strings, integers and bools; none for anything else. Bounded by the size
// of the text.
std::optional<QVariantMap> dictionaryFromData(const QByteArray& data);

// Written atomically; false when it could not be written.
bool writeToFile(const QVariantMap& dictionary, const QString& path);
// None when the file is missing, larger than 1 MB or not such a list.
std::optional<QVariantMap> dictionaryWithContentsOfFile(const QString& path);

}  // namespace ZRPropertyList
