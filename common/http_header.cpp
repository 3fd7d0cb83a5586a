/*
 * Implements the header list: each lookup scans values_ in insertion order and compares keys
 * case-insensitively, so the first matching entry wins. setValue folds every duplicate into the
 * first entry's place, while addValue always appends. The request and response classes only store
 * the fields of their first line.
 */
#include "common/http_header.h"

QString HttpHeader::value(const QString& key) const {
  for (const auto& pair : values_) {
    if (pair.first.compare(key, Qt::CaseInsensitive) == 0) return pair.second;
  }
  return QString();
}

bool HttpHeader::hasKey(const QString& key) const {
  for (const auto& pair : values_) {
    if (pair.first.compare(key, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

void HttpHeader::setValue(const QString& key, const QString& value) {
  // Example: [("Accept","a"), ("X","1"), ("accept","b")] with setValue("ACCEPT","c") becomes
  // [("Accept","c"), ("X","1")]. The kept entry keeps its original key spelling.
  for (qsizetype i = 0; i < values_.size(); ++i) {
    if (values_[i].first.compare(key, Qt::CaseInsensitive) == 0) {
      values_[i].second = value;
      // Walking backwards means removing an entry never shifts an entry that is still to be
      // checked.
      for (qsizetype j = values_.size() - 1; j > i; --j) {
        if (values_[j].first.compare(key, Qt::CaseInsensitive) == 0) values_.removeAt(j);
      }
      return;
    }
  }
  values_.append({key, value});
}

void HttpHeader::addValue(const QString& key, const QString& value) {
  values_.append({key, value});
}

void HttpHeader::removeAllValues(const QString& key) {
  values_.removeIf(
      [&key](const auto& pair) { return pair.first.compare(key, Qt::CaseInsensitive) == 0; });
}

HttpRequestHeader::HttpRequestHeader(const QString& method, const QString& path,
                                     int major_version, int minor_version) {
  setRequest(method, path, major_version, minor_version);
}

void HttpRequestHeader::setRequest(const QString& method, const QString& path,
                                   int major_version, int minor_version) {
  method_ = method;
  path_ = path;
  major_version_ = major_version;
  minor_version_ = minor_version;
}

void HttpResponseHeader::setStatusLine(int code, const QString& reason_phrase) {
  status_code_ = code;
  reason_phrase_ = reason_phrase;
}
