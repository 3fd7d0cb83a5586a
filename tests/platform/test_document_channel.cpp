// The open-documents channel between a second start and the running player.
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/document_channel.h"

namespace {

// Runs the blocking hand-over on a worker thread so this thread's event loop
// can serve the channel meanwhile.
bool HandOver(const QStringList& paths) {
  bool result = false;
  QThread* client = QThread::create([&] { result = platform::HandDocumentsToRunningInstance(paths, 5000); });
  client->start();
  while (!client->wait(10)) QCoreApplication::processEvents();
  delete client;
  return result;
}

// Whether a user other than the owner may reach `path`: every folder from
// it up to the root lets others search it. A private TMPDIR made by mktemp
// (mode 0700) does not.
bool OthersCanReach(const QString& path) {
  for (QFileInfo folder(path);; folder = QFileInfo(folder.absolutePath())) {
    struct stat info;
    if (::stat(QFile::encodeName(folder.absoluteFilePath()).constData(), &info) != 0) return false;
    if ((info.st_mode & S_IXOTH) == 0) return false;
    if (folder.isRoot()) return true;
  }
}

// Leaves a socket file with nobody listening, as a player that died does.
bool MakeStaleSocket(const QString& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(path);
  std::memcpy(address.sun_path, name.constData(), name.size());
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return bound && QFileInfo::exists(path);
}

}  // namespace

class DocumentChannelTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    runtime_.reset(new QTemporaryDir);
    qputenv("XDG_RUNTIME_DIR", runtime_->path().toLocal8Bit());
  }

  void SocketIsPerUser() {
    QCOMPARE(platform::DocumentChannelPath(), runtime_->filePath(QStringLiteral("zorvan-video-player.socket")));
    qunsetenv("XDG_RUNTIME_DIR");
    QCOMPARE(platform::DocumentChannelPath(),
             QDir(QDir::tempPath()).filePath(QStringLiteral("zorvan-video-player-%1.socket").arg(getuid())));
    qputenv("XDG_RUNTIME_DIR", runtime_->path().toLocal8Bit());

    platform::DocumentChannel channel;
    QVERIFY(channel.Listen());
    const QFileInfo socket(platform::DocumentChannelPath());
    QVERIFY(socket.exists());
    QCOMPARE(socket.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                     QFile::WriteOther | QFile::ExeOther),
             QFileDevice::Permissions());
  }

  void HandsPathsOverInOrder() {
    platform::DocumentChannel channel;
    QVERIFY(channel.Listen());
    QSignalSpy received(&channel, &platform::DocumentChannel::DocumentsReceived);
    const QStringList paths{QStringLiteral("/m/a.kqn"), QString::fromUtf8("/m/line\nbreak \u00e9\u6f22.kqm"),
                            QStringLiteral("/m/c.avi")};
    QVERIFY(HandOver(paths));
    QCOMPARE(received.size(), 1);
    QCOMPARE(received[0][0].toStringList(), paths);
    // The channel keeps serving.
    QVERIFY(HandOver({QStringLiteral("/m/d.kqn")}));
    QCOMPARE(received.size(), 2);
  }

  void NobodyListening() {
    QVERIFY(!HandOver({QStringLiteral("/m/a.kqn")}));
    QVERIFY(MakeStaleSocket(platform::DocumentChannelPath()));
    QVERIFY(!HandOver({QStringLiteral("/m/a.kqn")}));
  }

  // A socket left by a player that died is replaced; one that answers is not.
  void ListenReplacesOnlyStaleSockets() {
    QVERIFY(MakeStaleSocket(platform::DocumentChannelPath()));
    platform::DocumentChannel first;
    QVERIFY(first.Listen());
    platform::DocumentChannel second;
    QVERIFY(!second.Listen());
    QSignalSpy received(&first, &platform::DocumentChannel::DocumentsReceived);
    QVERIFY(HandOver({QStringLiteral("/m/a.kqn")}));
    QCOMPARE(received.size(), 1);
  }

  // Malformed messages are dropped without being handed on or buffered.
  void DropsMalformedMessages_data() {
    QTest::addColumn<QByteArray>("message");
    QByteArray oversized(4, '\0');
    qToBigEndian<quint32>(platform::kMaxDocumentMessage + 1, oversized.data());
    QTest::newRow("count over the limit") << oversized;
    QByteArray huge(4, '\xff');
    QTest::newRow("count of 4 GiB") << huge;
    QByteArray unterminated(4, '\0');
    qToBigEndian<quint32>(3, unterminated.data());
    unterminated += "abc";
    QTest::newRow("path without terminator") << unterminated;
  }
  void DropsMalformedMessages() {
    QFETCH(QByteArray, message);
    platform::DocumentChannel channel;
    QVERIFY(channel.Listen());
    QSignalSpy received(&channel, &platform::DocumentChannel::DocumentsReceived);
    QLocalSocket socket;
    socket.connectToServer(platform::DocumentChannelPath());
    QVERIFY(socket.waitForConnected(2000));
    socket.write(message);
    socket.flush();
    QTRY_COMPARE(socket.state(), QLocalSocket::UnconnectedState);
    QCOMPARE(received.size(), 0);
    QVERIFY(HandOver({QStringLiteral("/m/a.kqn")}));
    QCOMPARE(received.size(), 1);
  }

  // In a shared temporary folder another user can take the socket's name
  // first; the paths must not go to that user's program.
  void RefusesServerOfAnotherUser() {
    if (getuid() != 0) QSKIP("needs root to run a server as another user");
    if (!OthersCanReach(QFileInfo(runtime_->path()).absolutePath())) {
      QSKIP("the temporary folder is closed to other users");
    }
    QVERIFY(QFile::setPermissions(runtime_->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadOther | QFile::WriteOther | QFile::ExeOther));
    const QByteArray path = QFile::encodeName(platform::DocumentChannelPath());
    int report[2];
    QCOMPARE(pipe(report), 0);
    const pid_t child = fork();
    if (child == 0) {
      // Another user's server: reports how many bytes it was sent.
      close(report[0]);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
      const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::memcpy(address.sun_path, path.constData(), path.size());
      if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 1) != 0) _exit(3);
      chmod(path.constData(), 0777);
      if (write(report[1], "L", 1) != 1) _exit(4);
      const int peer = accept(fd, nullptr, nullptr);
      char buffer[4096];
      ssize_t total = 0;
      ssize_t n;
      while ((n = read(peer, buffer, sizeof(buffer))) > 0) total += n;
      const char got = total > 0 ? 'Y' : 'N';
      if (write(report[1], &got, 1) != 1) _exit(5);
      _exit(0);
    }
    close(report[1]);
    char ready = 0;
    QCOMPARE(read(report[0], &ready, 1), ssize_t(1));
    QCOMPARE(ready, 'L');
    QVERIFY(!platform::HandDocumentsToRunningInstance({QStringLiteral("/secret/a.kqn")}, 2000));
    char got = 0;
    QCOMPARE(read(report[0], &got, 1), ssize_t(1));
    close(report[0]);
    int status = 0;
    waitpid(child, &status, 0);
    QCOMPARE(got, 'N');
  }

 private:
  std::unique_ptr<QTemporaryDir> runtime_;
};

QTEST_GUILESS_MAIN(DocumentChannelTest)
#include "test_document_channel.moc"
