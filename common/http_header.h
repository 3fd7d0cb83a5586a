// HTTP request and response headers as the download layer hands them around:
// ordered key/value lists with case-insensitive keys. A request header is
// made by its caller (usually CreateRequestHeader), handed to a
// DownloadThread and deleted by the caller after the request has ended.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

class HttpHeader {
 public:
  // The first value of `key` (case-insensitive); empty when absent.
  QString value(const QString& key) const;
  bool hasKey(const QString& key) const;
  // Replaces every value of `key` with one value, kept at the first one's
  // place (appended when absent).
  void setValue(const QString& key, const QString& value);
  void addValue(const QString& key, const QString& value);
  void removeAllValues(const QString& key);
  void removeValue(const QString& key) { removeAllValues(key); }
  const QList<QPair<QString, QString>>& values() const { return values_; }

 private:
  QList<QPair<QString, QString>> values_;
};

class HttpRequestHeader : public HttpHeader {
 public:
  HttpRequestHeader() = default;
  HttpRequestHeader(const QString& method, const QString& path, int major_version = 1,
                    int minor_version = 1);

  void setRequest(const QString& method, const QString& path, int major_version = 1,
                  int minor_version = 1);
  const QString& method() const { return method_; }
  // Path, query and fragment as sent on the request line ("/a/b?c=d").
  const QString& path() const { return path_; }
  int majorVersion() const { return major_version_; }
  int minorVersion() const { return minor_version_; }

 private:
  QString method_ = QStringLiteral("GET");
  QString path_ = QStringLiteral("/");
  int major_version_ = 1;
  int minor_version_ = 1;
};

class HttpResponseHeader : public HttpHeader {
 public:
  bool isValid() const { return status_code_ > 0; }
  int statusCode() const { return status_code_; }
  const QString& reasonPhrase() const { return reason_phrase_; }
  void setStatusLine(int code, const QString& reason_phrase);

 private:
  int status_code_ = 0;  // 0: no response yet
  QString reason_phrase_;
};
