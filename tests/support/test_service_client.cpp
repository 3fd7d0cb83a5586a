/*
 * Runs tools/test_service.py under python3 through SpawnedProcess, takes the listener ports from
 * the first line it prints, and talks to it over plain HTTP on 127.0.0.1. Start must succeed
 * first: Port, Url and every request read ports_, which stays empty until then. A test scripts
 * answers by posting JSON to the service's /_control paths, and reads what the service received
 * from the JSON-lines logs that it writes into the temporary folder dir_. StartUpdateService and
 * StartVideoService only add a plugin argument to Start; the video variant also writes a
 * deployment file into dir_ first.
 */
#include "tests/support/test_service_client.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>

#include "tests/support/loopback_deployment.h"

#if defined(__SANITIZE_THREAD__)
// Tests start tools from a process that already has threads; where one is
// started with fork, the child only execs, so ThreadSanitizer's objection
// does not apply.
extern "C" const char* __tsan_default_options() { return "die_after_fork=0"; }
#endif

namespace {
// How long a request to the service may take at most, ms: only a broken
// service takes long, but one busy machine's Python may take seconds.
constexpr int kRequestBoundMs = 60000;

// A file of the checkout's tools/ folder.
QString ToolPath(const QString& name) {
  // The environment variable is taken first; the compile-time ZORVAN_SOURCE_DIR is used only when
  // that is empty or unset, and with neither the result is "/tools/NAME".
  QString root = qEnvironmentVariable("ZORVAN_SOURCE_DIR");
#ifdef ZORVAN_SOURCE_DIR
  if (root.isEmpty()) root = QStringLiteral(ZORVAN_SOURCE_DIR);
#endif
  return root + QStringLiteral("/tools/") + name;
}
}  // namespace

// Runs before any member is destroyed, so the service has ended before dir_ removes the folder
// holding its logs.
TestServiceClient::~TestServiceClient() { process_.Stop(3000); }

bool TestServiceClient::Start(const QStringList& extra_args, int timeout_ms) {
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder");
    return false;
  }
  if (!process_.Start(QStringLiteral("python3"),
                      QStringList{ToolPath(QStringLiteral("test_service.py")), QStringLiteral("--dir"), dir_.path()} +
                          extra_args)) {
    error_ = QStringLiteral("python3 did not start");
    return false;
  }
  QByteArray line;
  // ReadLine also returns false as soon as the service's output ends, so a service that exits
  // early fails here at once rather than after timeout_ms.
  if (!process_.ReadLine(&line, timeout_ms)) {
    error_ = QStringLiteral("the test service printed no ports");
    return false;
  }
  // The line must be a single JSON object from listener name to port, such as {"http": 41234}; it
  // is kept whole in ports_.
  const QJsonDocument doc = QJsonDocument::fromJson(line);
  if (!doc.isObject()) {
    error_ = QStringLiteral("the test service's first line is not JSON");
    return false;
  }
  ports_ = doc.object();
  return true;
}

// A missing key converts to 0, so an unknown listener name, or a service that never started, gives
// port 0.
int TestServiceClient::Port(const QString& name) const { return ports_.value(name).toInt(); }

QString TestServiceClient::Url(const QString& name, const QString& path) const {
  const QString scheme =
      name.startsWith(QStringLiteral("https")) ? QStringLiteral("https") : QStringLiteral("http");
  return QStringLiteral("%1://127.0.0.1:%2%3").arg(scheme).arg(Port(name)).arg(path);
}

QJsonArray TestServiceClient::ReadLog(const QString& name) const {
  QJsonArray records;
  QFile file(dir_.filePath(name));
  // A log that does not exist yet, before any request or after ClearLogs, reads as an empty array;
  // each line is parsed on its own, and one that is not a JSON object is skipped.
  if (!file.open(QIODevice::ReadOnly)) return records;
  while (!file.atEnd()) {
    const QJsonDocument doc = QJsonDocument::fromJson(file.readLine());
    if (doc.isObject()) records.append(doc.object());
  }
  return records;
}

QJsonArray TestServiceClient::Requests() const {
  return ReadLog(QStringLiteral("requests.jsonl"));
}

QJsonArray TestServiceClient::ProxyRequests() const {
  return ReadLog(QStringLiteral("proxy.jsonl"));
}

QJsonArray TestServiceClient::RequestsWhere(const std::function<bool(const QString& path)>& keep) const {
  QJsonArray kept;
  for (const auto& value : Requests()) {
    if (keep(value.toObject().value(QStringLiteral("path")).toString())) kept.append(value);
  }
  return kept;
}

QJsonArray TestServiceClient::RequestsTo(const QString& prefix) const {
  return RequestsWhere([&](const QString& path) { return path.startsWith(prefix); });
}

QJsonArray TestServiceClient::TestedRequests() const {
  // Paths beginning "/_" are the control paths this client posts to itself, such as
  // /_control/override, so they are left out.
  return RequestsWhere([](const QString& path) { return !path.startsWith(QStringLiteral("/_")); });
}

void TestServiceClient::ClearLogs() {
  QFile::remove(dir_.filePath(QStringLiteral("requests.jsonl")));
  QFile::remove(dir_.filePath(QStringLiteral("proxy.jsonl")));
}

bool TestServiceClient::Request(const QByteArray& method, const QString& path,
                                const QByteArray& body, int* status,
                                QByteArray* response_body) {
  QTcpSocket socket;
  socket.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(Port(QStringLiteral("http"))));
  if (!socket.waitForConnected(kRequestBoundMs)) return false;
  // "Connection: close" makes the service end the connection after its answer, which is how the
  // loop below knows the answer is complete; Content-Length is always sent, 0 for a GET.
  socket.write(method + ' ' + path.toUtf8() +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
  QByteArray answer;
  QDeadlineTimer deadline(kRequestBoundMs);
  // The service closes the connection after its answer.
  while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(static_cast<int>(deadline.remainingTime()));
    answer += socket.readAll();
  }
  // Collects bytes that arrived together with the close, after the last waitForReadyRead.
  answer += socket.readAll();
  const qsizetype split = answer.indexOf("\r\n\r\n");
  // For "HTTP/1.1 200 OK" the three characters from index 9 are "200"; the body is everything
  // after the first blank line.
  if (!answer.startsWith("HTTP/1.") || split < 0) return false;
  *status = answer.mid(9, 3).toInt();
  *response_body = answer.mid(split + 4);
  return true;
}

namespace {
// The JSON of a scripted answer; `key` and `value` name what it answers.
QByteArray AnswerScript(const QString& key, const QString& value, int status, const QByteArray& body,
                        const QList<QPair<QByteArray, QByteArray>>& headers, int times) {
  QJsonObject answer_script{{key, value},
                            {QStringLiteral("status"), status},
                            {QStringLiteral("body"), QString::fromUtf8(body)}};
  QJsonArray header_list;
  for (const auto& [name, text] : headers) {
    header_list.append(QJsonArray{QString::fromLatin1(name), QString::fromLatin1(text)});
  }
  answer_script.insert(QStringLiteral("headers"), header_list);
  // A negative count leaves "times" out, which the header describes as answering every matching
  // request until ResetOverrides.
  if (times >= 0) answer_script.insert(QStringLiteral("times"), times);
  return QJsonDocument(answer_script).toJson(QJsonDocument::Compact);
}
}  // namespace

bool TestServiceClient::Override(const QString& path, int status, const QByteArray& body,
                                 const QList<QPair<QByteArray, QByteArray>>& headers,
                                 int times) {
  return PostBytes(QStringLiteral("/_control/override"),
                   AnswerScript(QStringLiteral("path"), path, status, body, headers, times));
}

bool TestServiceClient::ProxyAnswer(const QString& method, int status, const QByteArray& body,
                                    const QList<QPair<QByteArray, QByteArray>>& headers, int times) {
  return PostBytes(QStringLiteral("/_control/proxy"),
                   AnswerScript(QStringLiteral("method"), method, status, body, headers, times));
}

bool TestServiceClient::ResetOverrides() { return PostBytes(QStringLiteral("/_control/reset"), QByteArray()); }

bool TestServiceClient::Get(const QString& path, int* status, QByteArray* body) {
  return Request("GET", path, QByteArray(), status, body);
}

bool TestServiceClient::Post(const QString& path, const QJsonObject& body) {
  return PostBytes(path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

bool TestServiceClient::PostBytes(const QString& path, const QByteArray& body) {
  int status = 0;
  QByteArray answer;
  // An answer other than 200 counts as failure, the same as no answer at all.
  return Request("POST", path, body, &status, &answer) && status == 200;
}

bool TestServiceClient::StartUpdateService() {
  return Start({QStringLiteral("--plugin"), ToolPath(QStringLiteral("update_service_plugin.py"))});
}

bool TestServiceClient::StartVideoService() {
  const QString deployment = dir_.filePath(QStringLiteral("deployment.ini"));
  // The deployment file sits in dir_, so it lasts exactly as long as the service; if it cannot be
  // written, the service is not started.
  if (!loopback_deployment::Use(deployment)) {
    error_ = QStringLiteral("cannot write ") + deployment;
    return false;
  }
  return Start({QStringLiteral("--plugin"), ToolPath(QStringLiteral("video_service_plugin.py"))});
}
