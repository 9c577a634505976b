#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "platform/LocalSocket.h"
#include "support/Patience.h"

namespace dravo {
namespace {

// The far end of one connection as the server accepted it.
LocalSocket* acceptOne(LocalServer& server) {
    LocalSocket* accepted = nullptr;
    EXPECT_TRUE(QTest::qWaitFor([&] { return (accepted = server.nextPendingConnection()) != nullptr; }, vantor::test::patienceMs));
    return accepted;
}

// Reads everything `socket` gets until its peer closes.
struct Collector {
    explicit Collector(LocalSocket* socket) {
        QObject::connect(socket, &LocalSocket::readyRead, socket, [this, socket] { bytes += socket->readAll(); });
        QObject::connect(socket, &LocalSocket::disconnected, socket, [this] { ended = true; });
    }
    QByteArray bytes;
    bool ended = false;
};

QByteArray pattern(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 251) & 0xff);
    return bytes;
}

// Whatever is written arrives whole and in order, also when it is far more
// than the socket holds at once (the rest goes as the peer reads), and a
// close asked for after a write waits until the write is out.
TEST(LocalSocket, WritesArriveWholeBothWaysAndACloseWaitsForThem) {
    QTemporaryDir dir;
    LocalServer server;
    ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("s")))) << server.errorString().toStdString();
    for (const qsizetype size : {qsizetype(1), qsizetype(64 * 1024), qsizetype(5 * 1024 * 1024)}) {
        SCOPED_TRACE(size);
        const QByteArray sent = pattern(size);
        LocalSocket client;
        ASSERT_TRUE(client.connectToServer(dir.filePath(QStringLiteral("s")), 5000));
        std::unique_ptr<LocalSocket> far(acceptOne(server));
        ASSERT_TRUE(far);
        Collector atServer(far.get());
        Collector atClient(&client);

        client.write(sent);
        client.disconnectFromServer();
        ASSERT_TRUE(QTest::qWaitFor([&] { return atServer.ended; }, vantor::test::patienceMs));
        EXPECT_EQ(atServer.bytes.size(), sent.size());
        EXPECT_TRUE(atServer.bytes == sent);
        EXPECT_FALSE(client.isConnected());
        EXPECT_FALSE(far->isConnected());

        // The other way, with the blocking helpers a second start uses (the
        // writer's event loop does not run meanwhile: what fits at once).
        if (size > 64 * 1024) continue;
        LocalSocket second;
        ASSERT_TRUE(second.connectToServer(dir.filePath(QStringLiteral("s")), 5000));
        std::unique_ptr<LocalSocket> secondFar(acceptOne(server));
        ASSERT_TRUE(secondFar);
        secondFar->write(sent);
        secondFar->disconnectFromServer();
        QByteArray got;
        while (got.size() < sent.size() && second.waitForReadyRead(30000)) got += second.readAll();
        got += second.readAll();
        EXPECT_TRUE(got == sent) << got.size();
    }
}

TEST(LocalSocket, LinesAreTakenOneAtATimeAndCutAtTheLimit) {
    QTemporaryDir dir;
    LocalServer server;
    ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("s"))));
    LocalSocket client;
    ASSERT_TRUE(client.connectToServer(dir.filePath(QStringLiteral("s")), 5000));
    std::unique_ptr<LocalSocket> far(acceptOne(server));
    ASSERT_TRUE(far);
    client.write("first\nsecond line\nrest");
    ASSERT_TRUE(client.waitForBytesWritten(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return far->bytesAvailable() == 22; }, vantor::test::patienceMs));
    EXPECT_TRUE(far->canReadLine());
    EXPECT_EQ(far->readLine(100), "first\n");
    EXPECT_EQ(far->readLine(4), "seco");
    EXPECT_EQ(far->readLine(100), "nd line\n");
    EXPECT_FALSE(far->canReadLine());
    EXPECT_EQ(far->readLine(100), "rest");
    EXPECT_EQ(far->bytesAvailable(), 0);
}

// A peer that went away ends the connection (no SIGPIPE, no crash), and an
// abort drops what was not sent.
TEST(LocalSocket, PeerThatLeftEndsTheConnection) {
    QTemporaryDir dir;
    LocalServer server;
    ASSERT_TRUE(server.listen(dir.filePath(QStringLiteral("s"))));
    LocalSocket client;
    ASSERT_TRUE(client.connectToServer(dir.filePath(QStringLiteral("s")), 5000));
    Collector atClient(&client);
    LocalSocket* far = acceptOne(server);
    ASSERT_TRUE(far);
    far->abort();
    delete far;
    const QByteArray chunk = pattern(1024 * 1024);
    for (int i = 0; i < 8 && client.isConnected(); ++i) client.write(chunk);
    ASSERT_TRUE(QTest::qWaitFor([&] { return atClient.ended; }, vantor::test::patienceMs));
    EXPECT_FALSE(client.isConnected());
    client.write("more");  // a closed socket takes nothing and says nothing
    EXPECT_FALSE(client.waitForReadyRead(10));
}

// Only its user can connect: the socket file has no rights for group or
// others from the moment it listens; a path that is taken or too long is a
// clear error; closing removes the file.
TEST(LocalServer, SocketFileIsPrivateAndGoesWithTheServer) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s"));
    auto server = std::make_unique<LocalServer>();
    ASSERT_TRUE(server->listen(path));
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0077, 0u);

    LocalServer second;
    EXPECT_FALSE(second.listen(path));
    EXPECT_FALSE(second.errorString().isEmpty());
    LocalServer tooLong;
    EXPECT_FALSE(tooLong.listen(dir.filePath(QString(200, QLatin1Char('x')))));
    EXPECT_FALSE(tooLong.errorString().isEmpty());

    // A connection nobody took yet goes with the server; its peer sees the end.
    LocalSocket client;
    ASSERT_TRUE(client.connectToServer(path, 5000));
    Collector atClient(&client);
    server.reset();
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_TRUE(QTest::qWaitFor([&] { return atClient.ended; }, vantor::test::patienceMs));

    LocalSocket late;
    EXPECT_FALSE(late.connectToServer(path, 1000));
    // A file left by a server that ended is removed on request.
    QFile stale(path);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    EXPECT_FALSE(late.connectToServer(path, 1000));
    EXPECT_TRUE(LocalServer::removeServer(path));
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(LocalServer::removeServer(path));
}

}  // namespace
}  // namespace dravo
