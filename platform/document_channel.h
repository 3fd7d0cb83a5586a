// The open-documents channel: a second start of the player with files hands
// them to the player already running for the same user, over a local socket
// that only this user can reach. The running player listens with a
// DocumentChannel; the second start calls HandDocumentsToRunningInstance.
//
// Socket: $XDG_RUNTIME_DIR/zorvan-video-player.socket, or, without a runtime
// folder, <temp>/zorvan-video-player-<uid>.socket. Both ends check that the
// peer runs as the same user.
//
// Message (client to server): a 4-byte big-endian byte count, then that many
// bytes: the paths in the file-name encoding, each ended by a NUL byte. The
// server answers one byte 'k' once it has handed the paths on.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;
class QLocalSocket;

namespace platform {

// Path of the channel's socket for the current user.
QString DocumentChannelPath();

// Largest message the server accepts.
constexpr int kMaxDocumentMessage = 1 << 20;  // bytes

// Sends the paths to the running player and waits for its answer, at most
// timeout_ms. Returns true when the running player took them. Needs no
// application object; any thread.
bool HandDocumentsToRunningInstance(const QStringList& paths, int timeout_ms = 5000);

// The running player's end. Lives on the thread that creates it (the main
// thread); DocumentsReceived is emitted there.
class DocumentChannel : public QObject {
  Q_OBJECT

 public:
  explicit DocumentChannel(QObject* parent = nullptr);
  ~DocumentChannel() override;

  // Starts listening; a stale socket left by a player that died is replaced.
  // Returns false when another player already listens or the socket cannot be
  // made.
  bool Listen();

 signals:
  // The paths of one message, in the order sent.
  void DocumentsReceived(const QStringList& paths);

 private:
  void HandleNewConnection();
  void HandleReadyRead(QLocalSocket* socket);

  QLocalServer* server_ = nullptr;
};

}  // namespace platform
