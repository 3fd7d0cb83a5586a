#include "platform/document_channel.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

// A client that has not sent its whole message by then is dropped.
constexpr int kClientTimeout = 5000;  // ms

bool PeerIsSameUser(const QLocalSocket& socket) {
  const qintptr fd = socket.socketDescriptor();
  if (fd < 0) return false;
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return false;
  }
  return credentials.uid == getuid();
}

QByteArray EncodeMessage(const QStringList& paths) {
  QByteArray body;
  for (const QString& path : paths) {
    body += QFile::encodeName(path);
    body += '\0';
  }
  QByteArray message(4, '\0');
  qToBigEndian<quint32>(static_cast<quint32>(body.size()), message.data());
  return message + body;
}

// Reads one message off the socket's buffer; false while it is incomplete.
// Sets *bad when the message can never be valid.
bool TakeMessage(QLocalSocket* socket, QStringList* paths, bool* bad) {
  if (socket->bytesAvailable() < 4) return false;
  char header[4];
  socket->peek(header, 4);
  const quint32 length = qFromBigEndian<quint32>(header);
  if (length > static_cast<quint32>(kMaxDocumentMessage)) {
    *bad = true;
    return false;
  }
  if (socket->bytesAvailable() < 4 + static_cast<qint64>(length)) return false;
  socket->read(4);
  const QByteArray body = socket->read(length);
  if (!body.isEmpty() && !body.endsWith('\0')) {
    *bad = true;
    return false;
  }
  for (const QByteArray& name : body.split('\0')) {
    if (!name.isEmpty()) paths->append(QFile::decodeName(name));
  }
  return true;
}

}  // namespace

QString DocumentChannelPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
    return QDir(runtime).filePath(QStringLiteral("zorvan-video-player.socket"));
  }
  return QDir(QDir::tempPath())
      .filePath(QStringLiteral("zorvan-video-player-%1.socket").arg(static_cast<qulonglong>(getuid())));
}

bool HandDocumentsToRunningInstance(const QStringList& paths, int timeout_ms) {
  QElapsedTimer clock;
  clock.start();
  auto left = [&] { return static_cast<int>(std::max<qint64>(0, timeout_ms - clock.elapsed())); };

  QLocalSocket socket;
  socket.connectToServer(DocumentChannelPath());
  if (!socket.waitForConnected(left())) return false;
  // Only a player of this user may see the paths (another user can squat the
  // name in a shared temporary folder).
  if (!PeerIsSameUser(socket)) {
    socket.abort();
    return false;
  }
  socket.write(EncodeMessage(paths));
  while (socket.bytesToWrite() > 0) {
    if (!socket.waitForBytesWritten(left())) return false;
  }
  while (socket.bytesAvailable() < 1) {
    if (!socket.waitForReadyRead(left())) return false;
  }
  char answer = 0;
  return socket.getChar(&answer) && answer == 'k';
}

DocumentChannel::DocumentChannel(QObject* parent) : QObject(parent) {}

DocumentChannel::~DocumentChannel() = default;

bool DocumentChannel::Listen() {
  if (server_ != nullptr) return server_->isListening();
  const QString path = DocumentChannelPath();
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server_, &QLocalServer::newConnection, this, &DocumentChannel::HandleNewConnection);
  // With access options the server is bound elsewhere and renamed over the
  // path, which would silently take the channel from a running player: ask
  // first. A socket file that nobody answers on was left by a player that died.
  QLocalSocket probe;
  probe.connectToServer(path);
  if (probe.waitForConnected(1000)) return false;
  QLocalServer::removeServer(path);
  return server_->listen(path);
}

void DocumentChannel::HandleNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!PeerIsSameUser(*socket)) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { HandleReadyRead(socket); });
    QPointer<QLocalSocket> guard(socket);
    QTimer::singleShot(kClientTimeout, socket, [guard] {
      if (guard) guard->abort();
    });
    HandleReadyRead(socket);
  }
}

void DocumentChannel::HandleReadyRead(QLocalSocket* socket) {
  QStringList paths;
  bool bad = false;
  if (!TakeMessage(socket, &paths, &bad)) {
    if (bad) socket->abort();
    return;
  }
  disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
  // Answer first: the sender may exit at once, while the handler may run a
  // while (it can show an alert).
  socket->write("k", 1);
  socket->flush();
  socket->disconnectFromServer();
  emit DocumentsReceived(paths);
}

}  // namespace platform
