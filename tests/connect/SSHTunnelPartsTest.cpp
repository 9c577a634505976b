// The SSH tunnel's parts that need no SSH server: ssh's arguments, the
// reading of its output, the password helper's socket and token, and the
// password question's way through keychain and dialog (with a stand-in ssh
// that asks the real helper).

#include <gtest/gtest.h>
#include <signal.h>

#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>

#include "ConnectTestSupport.h"
#include "askpass/AskpassProtocol.h"
#include "connect/SSHAskpassServer.h"
#include "connect/SSHOutputReader.h"
#include "connect/SSHPasswordAsker.h"
#include "connect/SSHTunnel.h"
#include "connect/SSHTunnelArguments.h"
#include "connect/SSHTunnelFiles.h"
#include "model/BookmarkJson.h"
#include "model/KeychainBridge.h"
#include "model/SessionSecrets.h"
#include "platform/InMemoryKeychain.h"
#include "support/Patience.h"

namespace dravo {
namespace {

// A complete and valid set from which each test changes the few fields it is about. The ports
// 40000 and 6379 come back in the expected forward.
SSHTunnelParameters baseParameters() {
    SSHTunnelParameters p;
    p.sshHost = QStringLiteral("bastion.example");
    p.sshPort = 2222;
    p.login = QStringLiteral("deploy");
    p.remoteHost = QStringLiteral("redis.internal");
    p.remotePort = 6379;
    p.localPort = 40000;
    return p;
}

// sshTunnelArguments returns either the list or a problem's text. A problem is recorded as a
// failure and gives an empty list, so the test goes on instead of ending in an exception from
// std::get.
QStringList argumentsOf(const SSHTunnelParameters& p) {
    auto args = sshTunnelArguments(p);
    if (auto* problem = std::get_if<QString>(&args)) {
        ADD_FAILURE() << problem->toStdString();
        return {};
    }
    return std::get<QStringList>(args);
}

// The value after an option, or empty when the option is missing.
QString valueOf(const QStringList& args, const QString& option) {
    // Finds the first occurrence only, so it suits options given once, such as "-L", and not the
    // repeated "-o".
    const auto at = args.indexOf(option);
    return at >= 0 && at + 1 < args.size() ? args[at + 1] : QString();
}

TEST(SSHTunnelArguments, OptionsComeBeforeTheHost) {
    auto p = baseParameters();
    p.identityFile = QStringLiteral("/home/u/.ssh/id_ed25519");
    p.configFile = QStringLiteral("/home/u/.ssh/config");
    const QStringList args = argumentsOf(p);
    // The order matters at the end: "--" closes the options, so the host after it cannot be read
    // as one. "-S none" with ControlMaster=no keeps ssh from sharing another session's connection,
    // and ExitOnForwardFailure=yes makes it end when the local port cannot be bound.
    const QStringList expected = {
        "-v", "-N", "-S", "none", "-o", "ControlMaster=no", "-o", "ExitOnForwardFailure=yes",
        "-o", "ConnectTimeout=10", "-o", "NumberOfPasswordPrompts=3", "-o", "ServerAliveInterval=30",
        "-F", "/home/u/.ssh/config", "-i", "/home/u/.ssh/id_ed25519", "-o", "StrictHostKeyChecking=accept-new",
        "-p", "2222", "-l", "deploy", "-L", "127.0.0.1:40000:redis.internal:6379", "--", "bastion.example"};
    EXPECT_EQ(args, expected);
}

// Port 0, a cleared login and a null identity file each mean "not set", which leaves the choice to
// ssh. An empty value after "-l" or "-i" would be passed on as a real one.
TEST(SSHTunnelArguments, OptionalPairsAreLeftOut) {
    auto p = baseParameters();
    p.sshPort = 0;
    p.login.clear();
    p.identityFile = QString();
    const QStringList args = argumentsOf(p);
    EXPECT_FALSE(args.contains("-p"));
    EXPECT_FALSE(args.contains("-l"));
    EXPECT_FALSE(args.contains("-i"));
    EXPECT_FALSE(args.contains("-F"));
    EXPECT_EQ(args.mid(args.size() - 2), (QStringList{"--", "bastion.example"}));
    // The user travels in "-l" and not as user@host.
    EXPECT_FALSE(args.join(' ').contains("@"));
}

// Colons separate the parts of a forward, so an IPv6 address needs brackets: "::1" becomes
// "[::1]". An address that already has them does not get a second pair.
TEST(SSHTunnelArguments, ForwardListensOnLoopbackOnlyWithIPv6InBrackets) {
    struct Case {
        const char* remote;
        const char* forward;
    };
    for (const Case c : {Case{"10.0.0.5", "127.0.0.1:40000:10.0.0.5:6379"},
                         Case{"::1", "127.0.0.1:40000:[::1]:6379"},
                         Case{"fe80::1%eth0", "127.0.0.1:40000:[fe80::1%eth0]:6379"},
                         Case{"[2001:db8::7]", "127.0.0.1:40000:[2001:db8::7]:6379"}}) {
        auto p = baseParameters();
        p.remoteHost = QString::fromUtf8(c.remote);
        EXPECT_EQ(valueOf(argumentsOf(p), "-L"), QString::fromUtf8(c.forward)) << c.remote;
    }
}

// An argument that starts with "-" could be taken as an option, and blanks or control characters
// could split a name. Port 0 is refused for Redis, where a port is required, while the same value
// for the SSH port just leaves "-p" out.
TEST(SSHTunnelArguments, NamesSshWouldMisreadAreRefused) {
    struct Case {
        const char* label;
        std::function<void(SSHTunnelParameters&)> set;
        const char* expectedText;
    };
    const std::vector<Case> cases = {
        {"host as an option", [](auto& p) { p.sshHost = "-oProxyCommand=touch /tmp/x"; }, "begins with \"-\""},
        {"user as an option", [](auto& p) { p.login = "-oProxyCommand=x"; }, "begins with \"-\""},
        {"redis host as an option", [](auto& p) { p.remoteHost = "-x"; }, "begins with \"-\""},
        {"host with a blank", [](auto& p) { p.sshHost = "bastion -p 1"; }, "white space or control"},
        {"host with a line break", [](auto& p) { p.sshHost = "bastion\nProxyCommand x"; }, "white space or control"},
        {"user with a tab", [](auto& p) { p.login = "a\tb"; }, "white space or control"},
        {"user with DEL", [](auto& p) { p.login = QStringLiteral("a") + QChar(0x7f); }, "white space or control"},
        {"redis host with NUL", [](auto& p) { p.remoteHost = QString("a") + QChar(0) + "b"; }, "white space or control"},
        {"empty host", [](auto& p) { p.sshHost.clear(); }, "SSH host is empty"},
        {"remote port 0", [](auto& p) { p.remotePort = 0; }, "Invalid port"},
        {"ssh port too large", [](auto& p) { p.sshPort = 70000; }, "Invalid SSH port"},
    };
    for (const auto& c : cases) {
        auto p = baseParameters();
        c.set(p);
        auto args = sshTunnelArguments(p);
        const auto* problem = std::get_if<QString>(&args);
        ASSERT_NE(problem, nullptr) << c.label;
        EXPECT_TRUE(problem->contains(QString::fromUtf8(c.expectedText))) << c.label << ": " << problem->toStdString();
        // One of the hosts holds a line break itself; the message must not carry it along, so that
        // it stays on one line.
        EXPECT_FALSE(problem->contains(QChar('\n'))) << c.label;
    }
}

// The refusals above concern control characters and blanks, so letters outside ASCII have to pass
// unchanged.
TEST(SSHTunnelArguments, UnicodeNamesGoAsTyped) {
    auto p = baseParameters();
    p.login = QStringLiteral("jos\u00e9");
    p.sshHost = QStringLiteral("b\u00e4stion.example");
    const QStringList args = argumentsOf(p);
    EXPECT_EQ(valueOf(args, "-l"), QStringLiteral("jos\u00e9"));
    EXPECT_EQ(args.last(), QStringLiteral("b\u00e4stion.example"));
}

using E = SSHOutputEvent;
using Events = std::vector<SSHOutputEvent>;

// A settings file that cannot be read offers the SSH preferences; the tunnel
// still gets the files that can be read.
TEST(SSHTunnelFiles, AnUnreadableSettingsFileOffersTheSSHSettings) {
    test::ScopedSettings settings;
    QTemporaryDir dir;
    const QString readable = dir.filePath(QStringLiteral("id_key"));
    // An empty file is enough, since what counts is that it can be opened. The two "gone" files
    // are not created at all.
    QFile key(readable);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();
    setSshConfigFileBookmark(settings.store(), Bookmark::fromFilePath(dir.filePath(QStringLiteral("gone_config"))));
    setAccessibleFileBookmarks(settings.store(), {Bookmark::fromFilePath(readable),
                                                  Bookmark::fromFilePath(dir.filePath(QStringLiteral("gone_include")))});

    // Collects alerts instead of showing them, with and without an action kept apart. The title
    // and the action hold just the latest ones, while the list keeps every alert that had an
    // action.
    struct ActionAlerts : AlertPresenter {
        void present(const Alert& alert, QObject*) override { plain.push_back(alert); }
        void presentWithAction(const Alert& alert, QObject*, const QString& title,
                               std::function<void()> run) override {
            withAction.push_back(alert);
            actionTitle = title;
            action = std::move(run);
        }
        std::vector<Alert> plain;
        std::vector<Alert> withAction;
        QString actionTitle;
        std::function<void()> action;
    } alerts;
    int opened = 0;
    // The opener is reached through a reference, so this assignment sets it for the code under
    // test as well. The lambda refers to the local counter.
    sshSettingsOpener() = [&] { ++opened; };

    SSHTunnelFiles files = SSHTunnelFiles::prepare(Bookmark::fromFilePath(readable), settings.store(), alerts);
    EXPECT_EQ(files.privateKeyPath, readable);
    // The key file is readable and is used, yet the missing settings file leaves this path empty
    // rather than naming a file ssh could not open.
    EXPECT_FALSE(files.configPath);
    EXPECT_TRUE(alerts.plain.empty());
    // Each alert names the file it could not read.
    ASSERT_EQ(alerts.withAction.size(), 2u);
    EXPECT_EQ(alerts.withAction[0].messageText,
              QStringLiteral("Failed to read the SSH config file \"%1\".").arg(dir.filePath(QStringLiteral("gone_config"))));
    EXPECT_EQ(alerts.withAction[1].messageText,
              QStringLiteral("Failed to read \"%1\", a file your SSH config file uses.")
                  .arg(dir.filePath(QStringLiteral("gone_include"))));
    EXPECT_EQ(alerts.actionTitle, QStringLiteral("View SSH Settings"));
    ASSERT_TRUE(alerts.action);
    alerts.action();
    EXPECT_EQ(opened, 1);
    // Cleared while the counter still exists, so that later code cannot call the lambda with a
    // dangling reference.
    sshSettingsOpener() = nullptr;
    alerts.action();  // no opener: nothing happens
    files.stopAccessing();
}

// A line gives no event, or the one it proves. The words alone do not decide: "Connection refused"
// after a channel's failed open means the forwarding failed, while the same words after "ssh:
// connect to host" give nothing.
TEST(SSHOutputReader, LinesOfOpenSSH) {
    struct Case {
        const char* line;
        Events events;
    };
    // Lines as OpenSSH 9.2 (Debian 12) prints them, and the texts of other builds.
    const std::vector<Case> cases = {
        {"debug1: Entering interactive session.", {E::connected}},
        {"debug1: mux_client_request_session: master session id: 2", {E::connected}},
        // Printed before the bind, so it proves nothing.
        {"debug1: Local forwarding listening on 127.0.0.1 port 40000.", {}},
        {"debug1: Connection established.", {E::waitingForAuth}},
        {"bind [127.0.0.1]:40000: Address already in use", {E::bindFailed}},
        {"bind: Address already in use", {E::bindFailed}},
        {"channel_setup_fwd_listener_tcpip: cannot listen to port: 40000", {E::bindFailed}},
        {"Could not request local forwarding.", {E::bindFailed}},
        {"Received disconnect from 10.0.0.1 port 22:2: Too many authentication failures", {E::tooManyAuthenticationFailures}},
        {"Connection to bastion closed by remote host.", {E::remoteClosed}},
        {"deploy@127.0.0.1: Permission denied (publickey).", {E::authFailed}},
        {"debug1: No more authentication methods to try.", {E::authFailed}},
        {"channel 2: open failed: connect failed: Connection refused", {E::forwardingFailed}},
        {"channel 2: open failed: administratively prohibited: open failed", {E::forwardingFailed}},
        {"ssh: connect to host 10.1.1.1 port 22: Connection timed out", {E::timedOut}},
        {"ssh: connect to host 10.1.1.1 port 22: Operation timed out", {E::timedOut}},
        {"Host key verification failed.", {E::hostKeyVerificationFailed}},
        {"ssh: connect to host 127.0.0.1 port 1: Connection refused", {}},
        {"debug1: Authentications that can continue: publickey", {}},
        // Which secret the server took.
        {"Authenticated to 127.0.0.1 ([127.0.0.1]:2222) using \"publickey\".", {E::keyAuthenticated}},
        {"debug1: Authentication succeeded (publickey).", {E::keyAuthenticated}},
        {"Authenticated to bastion ([10.0.0.1]:22) using \"password\".", {E::passwordAuthenticated}},
        {"Authenticated to bastion ([10.0.0.1]:22) using \"keyboard-interactive\".", {E::passwordAuthenticated}},
        {"debug1: Server accepts key: /keys/id ED25519 SHA256:x explicit", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(sshLineEvents(QString::fromUtf8(c.line)), c.events) << c.line;
}

// feed() returns the events of the lines that this chunk completed and keeps the rest for the next
// one. "debug1: Entering inter" gives nothing, and "active session." with its line end turns the
// two parts into one connected event.
TEST(SSHOutputReader, LinesArePutTogetherAcrossChunks) {
    SSHOutputReader reader;
    EXPECT_EQ(reader.feed("debug1: Entering inter"), Events{});
    // A line may end in "\r\n"; the carriage return does not spoil the match, and the log keeps
    // it. The start of the next line, "debug1: Conn", waits for the following chunk.
    EXPECT_EQ(reader.feed("active session.\r\ndebug1: Conn"), Events{E::connected});
    EXPECT_EQ(reader.feed("ection established.\n"), Events{E::waitingForAuth});
    // One byte at a time.
    Events seen;
    for (char c : QByteArray("u@h: Permission denied (publickey).\n")) {
        auto events = reader.feed(QByteArray(1, c));
        seen.insert(seen.end(), events.begin(), events.end());
    }
    EXPECT_EQ(seen, Events{E::authFailed});
    // A last line without its end counts once ssh has ended.
    EXPECT_EQ(reader.feed("Host key verification failed."), Events{});
    // ssh may end without a last line break. finish() reads what is still held back, which feed()
    // could not count yet.
    EXPECT_EQ(reader.finish(), Events{E::hostKeyVerificationFailed});
    EXPECT_TRUE(reader.log().startsWith("debug1: Entering interactive session.\r\n"));
}

// Callers may act on the first event, so the events must follow the order of the lines even when
// both arrive together.
TEST(SSHOutputReader, TwoFailuresInOneChunkComeInOrder) {
    SSHOutputReader reader;
    EXPECT_EQ(reader.feed("u@h: Permission denied (publickey).\nReceived disconnect: Too many authentication "
                          "failures\n"),
              (Events{E::authFailed, E::tooManyAuthenticationFailures}));
}

// Four chunks make one line of 4194304 characters. Whatever the reader drops of it, the line break
// must bring it back in step, so that the next line is still recognised.
TEST(SSHOutputReader, AnEndlessLineStaysBounded) {
    SSHOutputReader reader;
    const QByteArray chunk(1 << 20, 'x');
    for (int i = 0; i < 4; ++i) reader.feed(chunk);
    EXPECT_EQ(reader.feed("\nHost key verification failed.\n"), Events{E::hostKeyVerificationFailed});
}

TEST(SSHOutputReader, LogKeepsItsLastPartFromALineStart) {
    SSHOutputReader reader;
    // A tunnel that stands for long logs every connection it forwards.
    for (int i = 0; i < 20000; ++i)
        reader.feed(QByteArray("debug1: Connection to port 6000 forwarding to 127.0.0.1 port 6379 requested. #") +
                    QByteArray::number(i) + "\n");
    // About 1.67 million characters went in, so the log has been shortened by now.
    const QString log = reader.log();
    // The limit includes the marker line about the dropped part.
    EXPECT_LE(log.size(), SSHOutputReader::maxLogChars);
    // Shortening must not throw away nearly all of the history either.
    EXPECT_GT(log.size(), SSHOutputReader::maxLogChars / 2);
    // After the marker the text goes on at the start of a line, not in the middle of one.
    EXPECT_TRUE(log.startsWith(QStringLiteral("[earlier lines dropped]\ndebug1: Connection to port"))) << log.left(80).toStdString();
    EXPECT_TRUE(log.endsWith(QStringLiteral("requested. #19999\n")));
    // The reason of a failure is kept however long the log grew.
    reader.feed("Killed by signal 15.\n");
    // The closing statistics are no problem line, so the signal line before them stays the reason.
    reader.feed("Transferred: sent 2976, received 3084 bytes, in 1.5 seconds\n");
    EXPECT_EQ(reader.lastProblemLine(), QStringLiteral("Killed by signal 15."));
}

// The version line and the "debug1:" lines count as progress. Only the refused connection is a
// reason worth showing, and a later debug line does not replace it.
TEST(SSHOutputReader, LastProblemLineSkipsProgress) {
    SSHOutputReader reader;
    reader.feed("OpenSSH_9.2p1 Debian-2, OpenSSL 3.0.11 19 Sep 2023\n"
                "debug1: Connecting to 127.0.0.1 [127.0.0.1] port 1.\n");
    EXPECT_TRUE(reader.lastProblemLine().isEmpty());
    reader.feed("ssh: connect to host 127.0.0.1 port 1: Connection refused\n");
    reader.feed("debug1: exiting\n");
    EXPECT_EQ(reader.lastProblemLine(), QStringLiteral("ssh: connect to host 127.0.0.1 port 1: Connection refused"));
}

// Sends one request to the helper's socket as the helper would and returns the reply.
QByteArray ask(const QString& path, const QByteArray& request) {
    QLocalSocket socket;
    socket.connectToServer(path);
    // This text equals none of the expected replies, so a failed comparison shows at once that the
    // socket was not reached.
    if (!socket.waitForConnected(5000)) return "no connection";
    socket.write(request);
    socket.flush();
    QByteArray reply;
    // Stops at the line end or when the server hangs up. A dropped request therefore returns an
    // empty reply without waiting out the time.
    test::waitUntil([&] {
        reply += socket.readAll();
        return reply.endsWith('\n') || socket.state() == QLocalSocket::UnconnectedState;
    });
    // Bytes may have come in with the disconnect, after the last read in the loop.
    return reply + socket.readAll();
}

// Three lines: token, kind and the prompt in hex. Hex keeps a line break inside a prompt from
// ending its field early.
QByteArray request(const QByteArray& token, const char* kind, const std::string& prompt) {
    return token + "\n" + kind + "\n" + QByteArray::fromStdString(askpass::toHex(prompt)) + "\n";
}

TEST(SSHAskpassServer, OnlyTheRightTokenIsAnswered) {
    std::vector<QString> questions;
    SSHAskpassServer server([&](SSHAskpassServer::Kind, const QString& prompt, SSHAskpassServer::Reply reply) {
        questions.push_back(prompt);
        reply(QStringLiteral("p\u00e4ss\nword"));
    });
    ASSERT_TRUE(server.listen()) << server.errorText().toStdString();
    EXPECT_EQ(server.token().size(), 64);  // 256 bits, hex

    QByteArray wrong = server.token();
    // Changes one character and is sure to differ: an "a" becomes "b", and anything else becomes
    // "a".
    wrong[10] = wrong[10] == 'a' ? 'b' : 'a';
    EXPECT_EQ(ask(server.socketPath(), request(wrong, "secret", "Password: ")), "NO\n");
    // A correct beginning is not enough; a token that is one character short is refused like a
    // wrong one.
    EXPECT_EQ(ask(server.socketPath(), request(server.token().left(63), "secret", "Password: ")), "NO\n");
    EXPECT_EQ(ask(server.socketPath(), request("", "secret", "Password: ")), "NO\n");
    // The right token does not help an unknown kind.
    EXPECT_EQ(ask(server.socketPath(), request(server.token(), "other", "Password: ")), "NO\n");
    // None of the refused requests may reach the callback, because that is where the user would be
    // asked.
    EXPECT_TRUE(questions.empty());

    // The answer holds a line break and a letter of two bytes. In hex the whole reply remains a
    // single line.
    EXPECT_EQ(ask(server.socketPath(), request(server.token(), "secret", "Password: ")),
              "OK " + QByteArray::fromStdString(askpass::toHex("p\xc3\xa4ss\nword")) + "\n");
    EXPECT_EQ(questions, std::vector<QString>{QStringLiteral("Password: ")});

    // Only the user can reach the socket's folder.
    const QFileInfo folder(QFileInfo(server.socketPath()).path());
    // The mask leaves out the owner's bits and compares those of group and others with none set.
    EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
                                      QFile::WriteOther | QFile::ExeOther),
              QFile::Permissions());
}

TEST(SSHAskpassServer, OversizedRequestIsDropped) {
    bool asked = false;
    SSHAskpassServer server([&](auto, const QString&, SSHAskpassServer::Reply reply) {
        asked = true;
        reply(std::nullopt);
    });
    ASSERT_TRUE(server.listen());
    // No line break in it, and ten bytes above the limit: the server has to give up by size
    // instead of waiting for an end. An empty reply means that it hung up without an answer.
    EXPECT_EQ(ask(server.socketPath(), QByteArray(int(askpass::maxMessageBytes) + 10, 'a')), "");
    EXPECT_FALSE(asked);
}

TEST(KeychainBridge, ForwardsToTheKeychain) {
    InMemoryKeychain keychain;
    KeychainBridge bridge(keychain);
    EXPECT_EQ(bridge.get("SSH:/k"), std::nullopt);
    EXPECT_EQ(bridge.lastResultCode(), KeychainStatus::itemNotFound);
    EXPECT_TRUE(bridge.set("one", "SSH:/k"));
    // Setting a key again replaces its text; the size of 1 below shows that no second item was
    // made.
    EXPECT_TRUE(bridge.set("two", "SSH:/k"));
    EXPECT_EQ(bridge.get("SSH:/k"), QString("two"));
    EXPECT_EQ(keychain.size(), 1);
    // The length is passed along because the data starts with a zero byte, which would otherwise
    // end it.
    EXPECT_TRUE(bridge.setData(QByteArray("\x00\xff", 2), "bytes"));
    EXPECT_EQ(bridge.getData("bytes"), QByteArray("\x00\xff", 2));
    EXPECT_TRUE(bridge.remove("SSH:/k"));
    EXPECT_FALSE(bridge.remove("SSH:/k"));
    keychain.setWritesFail(true);
    EXPECT_FALSE(bridge.set("three", "SSH:/k"));
    EXPECT_NE(bridge.lastResultCode(), KeychainStatus::success);
}

TEST(KeychainBridge, FlagsClearAndTheSettingsLinuxHasNot) {
    InMemoryKeychain keychain;
    // Stored directly in the keychain and not through the bridge, so bridge.clear() has to leave
    // it in place.
    keychain.set("other", "kept");
    KeychainBridge bridge(keychain);
    EXPECT_FALSE(bridge.accessGroup());
    EXPECT_FALSE(bridge.synchronizable());
    bridge.setAccessGroup(QStringLiteral("group"));
    bridge.setSynchronizable(true);
    EXPECT_EQ(bridge.accessGroup(), QStringLiteral("group"));
    EXPECT_TRUE(bridge.synchronizable());

    // A missing flag and one stored as false are different results: no value against false.
    EXPECT_EQ(bridge.getBool("flag"), std::nullopt);
    EXPECT_TRUE(bridge.setBool(true, "flag"));
    EXPECT_EQ(bridge.getBool("flag"), true);
    EXPECT_TRUE(bridge.setBool(false, "flag"));
    EXPECT_EQ(bridge.getBool("flag"), false);
    EXPECT_TRUE(bridge.set("text", "SSH:/k"));
    EXPECT_EQ(bridge.getBool("SSH:/k"), std::nullopt);  // not a flag

    EXPECT_TRUE(bridge.clear());
    EXPECT_EQ(bridge.get("flag"), std::nullopt);
    EXPECT_EQ(bridge.get("SSH:/k"), std::nullopt);
    EXPECT_EQ(keychain.get("other"), QString("kept"));
    EXPECT_TRUE(bridge.clear());  // nothing left
}

// A stand-in for ssh: asks the real helper the way ssh does (prompt as its
// argument, answer on its output), writes what it got to a file, and then
// says the session stands.
// A keyring that does not give what it holds for its next reads: a read it
// does not answer in time, or a locked keyring whose unlock was dismissed,
// which answers "no such item". Writes can be refused as well.
class WithholdingKeychain : public InMemoryKeychain {
  public:
    // noSuchItem reports the same status as an item that really is missing, so the caller cannot
    // tell the two apart. notAnswered reports an error of its own.
    enum class Read { given, notAnswered, noSuchItem };

    // Counts reads, not time. After withhold(Read::notAnswered, 1) the next read fails and the one
    // after it gives the stored text again.
    void withhold(Read how, int reads) {
        how_ = how;
        withheldReads_ = reads;
    }
    // withheld_ is set anew by each read, because lastStatus() and lastErrorText() have to
    // describe the latest operation. The stored item is left as it is.
    std::optional<QString> readItem(const QString& key) override {
        withheld_ = how_ != Read::given && withheldReads_ > 0;
        if (!withheld_) return InMemoryKeychain::readItem(key);
        --withheldReads_;
        return std::nullopt;
    }
    // A write ends the effect of an earlier withheld read, so the status asked for next is the
    // write's own.
    bool writeItem(const QString& key, const QString& text) override {
        withheld_ = false;
        return InMemoryKeychain::writeItem(key, text);
    }
    bool removeItem(const QString& key) override {
        withheld_ = false;
        return InMemoryKeychain::removeItem(key);
    }
    KeychainStatus lastStatus() const override {
        if (!withheld_) return InMemoryKeychain::lastStatus();
        return how_ == Read::notAnswered ? KeychainStatus::otherError : KeychainStatus::itemNotFound;
    }
    QString lastErrorText() const override {
        if (!withheld_) return InMemoryKeychain::lastErrorText();
        return how_ == Read::notAnswered ? QStringLiteral("Did not receive a reply.") : QStringLiteral("No such item.");
    }

  private:
    Read how_ = Read::given;
    int withheldReads_ = 0;
    // True while the latest operation was a withheld read; reads, writes and removals all set it.
    bool withheld_ = false;
};

// Runs the tunnel with the real password helper but a shell script in place of ssh. The dialog and
// the notice are replaced by functions that record what they are given. These settings and the
// environment variables belong to the whole process, so TearDown has to undo them before the next
// test.
class FakeSsh : public ::testing::Test {
  protected:
    void SetUp() override {
        // Nothing typed in an earlier test is this run's.
        SessionSecrets::shared().clear();
        setSSHNoticeTeller([this](const QString& message, const QString& reason) {
            notices.push_back(message + QStringLiteral(" | ") + reason);
        });
        SSHTunnel::setAskpassProgram(QStringLiteral(DRAVO_ASKPASS_PROGRAM));
        script_ = dir_.filePath("ssh");
        // For the prompt "Enter passphrase for key '/keys/id': " the script cuts up to the first
        // quote and from the last one, which leaves /keys/id, and reports it as the accepted key.
        // Another prompt counts as a password. The final exec keeps the process id, and an ignored
        // TERM stays ignored, which the release test relies on.
        QFile file(script_);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // After its questions it says, as ssh does, which key or password
        // the server took.
        file.write("#!/bin/sh\n"
                   "key=''; method=publickey\n"
                   "for prompt in \"$PROMPT1\" \"$PROMPT2\"; do\n"
                   "  [ -n \"$prompt\" ] || continue\n"
                   "  case \"$prompt\" in\n"
                   "    \"Enter passphrase for key '\"*) key=${prompt#*\\'}; key=${key%\\'*}; method=publickey;;\n"
                   "    *) method=password;;\n"
                   "  esac\n"
                   "  if answer=$(\"$SSH_ASKPASS\" \"$prompt\"); then echo \"answer:$answer\" >> \"$OUT\";\n"
                   "  else echo 'no answer' >> \"$OUT\"; fi\n"
                   "done\n"
                   "[ -z \"$key\" ] || echo \"debug1: Server accepts key: $key ED25519 SHA256:none explicit\" >&2\n"
                   "echo \"Authenticated to bastion ([127.0.0.1]:22) using \\\"$method\\\".\" >&2\n"
                   "echo 'debug1: Entering interactive session.' >&2\n"
                   "[ -z \"$IGNORE_TERM\" ] || trap '' TERM\n"
                   "exec sleep 60\n");
        file.close();
        // The file must be closed first so that its text is on disk, and it needs the owner's
        // execute bit to be started as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        SSHTunnel::setSshProgram(script_);
        qputenv("OUT", dir_.filePath("answers").toUtf8());
        // Answers at once with whatever dialogAnswer holds at that moment, so a test can change
        // the answer between two runs.
        setSSHPasswordAsker([this](const QString& question, SSHPasswordAnswer answer) {
            asked.push_back(question);
            answer(dialogAnswer);
        });
    }
    // The installed functions refer to the fixture, which is destroyed after this, so they must go
    // now.
    void TearDown() override {
        setSSHPasswordAsker(nullptr);
        setSSHNoticeTeller(nullptr);
        SSHTunnel::setSshProgram(QStringLiteral("/usr/bin/ssh"));
        qunsetenv("OUT");
        qunsetenv("PROMPT1");
        qunsetenv("PROMPT2");
        qunsetenv("IGNORE_TERM");
    }

    // Records what the tunnel reports. connectedPort stays 0 until a connection stands, and the
    // failures keep their order. Questions and refused keychain writes go on to the functions that
    // SetUp replaced.
    class Delegate : public SSHTunnelDelegate {
      public:
        void sshTunnelConnected(SSHTunnel&, quint16 port) override { connectedPort = port; }
        void sshTunnelBindFailed(SSHTunnel&) override { failures.push_back("bind"); }
        void sshTunnelRemoteClosed(SSHTunnel&) override { failures.push_back("remoteClosed"); }
        void sshTunnelTooManyAuthenticationFailures(SSHTunnel&) override { failures.push_back("tooMany"); }
        void sshTunnelTimedOut(SSHTunnel&) override { failures.push_back("timedOut"); }
        void sshTunnelAuthFailed(SSHTunnel&) override { failures.push_back("auth"); }
        void sshTunnelHostKeyVerificationFailed(SSHTunnel&) override { failures.push_back("hostKey"); }
        void passwordForQuery(const QString& question, std::function<void(std::optional<QString>)> answer) override {
            askSSHPassword(question, std::move(answer));
        }
        void sshTunnelKeychainWriteFailed(SSHTunnel&, const QString& error) override {
            keychainFailures++;
            tellSSHPassphraseNotKept(error);
        }
        quint16 connectedPort = 0;
        std::vector<std::string> failures;
        int keychainFailures = 0;
    };

    // Runs a tunnel whose ssh asks the given questions; returns the answers ssh got.
    QStringList run(const QString& prompt1, const QString& prompt2 = QString(), SSHTunnel::Options options = {}) {
        // An empty prompt is skipped by the script, so run(QString()) makes an ssh that connects
        // without asking.
        qputenv("PROMPT1", prompt1.toUtf8());
        qputenv("PROMPT2", prompt2.toUtf8());
        // The script appends to this file; an earlier run's answers would otherwise be returned
        // again.
        QFile::remove(dir_.filePath("answers"));
        // Options that name a host are taken as they are. Otherwise a plain connection without a
        // keychain item is filled in.
        if (options.sshHost.isEmpty()) {
            options.sshHost = QStringLiteral("bastion");
            options.remoteHost = QStringLiteral("redis");
            options.remotePort = 6379;
        }
        auto made = SSHTunnel::make(options, keychain);
        EXPECT_TRUE(std::holds_alternative<std::shared_ptr<SSHTunnel>>(made));
        tunnel = std::get<std::shared_ptr<SSHTunnel>>(made);
        // Set before connect(), so that no report can come before there is someone to receive it.
        tunnel->setDelegate(delegate);
        tunnel->connect();
        // Ends at the first connection or failure, whichever comes first, so a tunnel that fails
        // does not use up the time.
        EXPECT_TRUE(test::waitUntil([&] { return delegate->connectedPort != 0 || !delegate->failures.empty(); }, vantor::test::patienceMs));
        QFile file(dir_.filePath("answers"));
        // No file means that ssh asked nothing or did not start.
        if (!file.open(QIODevice::ReadOnly)) return {};
        // An empty answer is still written as "answer:", so skipping empty parts drops only the
        // end after the last line break.
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    QTemporaryDir dir_;
    QString script_;
    WithholdingKeychain keychain;
    std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
    // Declared after the keychain and the delegate and so destroyed before them; the tunnel does
    // not outlive what it was given.
    std::shared_ptr<SSHTunnel> tunnel;
    std::vector<QString> asked;
    // No value stands for Cancel, and an empty text for OK without typing.
    std::optional<QString> dialogAnswer = QStringLiteral("typed");
    std::vector<QString> notices;
};

// The same question twice in one session tells that the first answer was refused. The stored
// phrase is therefore tried once, and the user's answer then replaces it in the keychain.
TEST_F(FakeSsh, PassphraseFromTheKeychainOnceThenTheDialogWhoseAnswerIsStored) {
    keychain.set("SSH:/keys/id", "stored phrase");
    const QString question = QStringLiteral("Enter passphrase for key '/keys/id': ");
    EXPECT_EQ(run(question, question), (QStringList{"answer:stored phrase", "answer:typed"}));
    EXPECT_EQ(asked, std::vector<QString>{question});
    EXPECT_EQ(keychain.get("SSH:/keys/id"), QString("typed"));
    EXPECT_TRUE(tunnel->passphraseRequested());
    EXPECT_NE(delegate->connectedPort, 0);
}

// With Cancel the helper fails, which the script logs as "no answer". The item that was there
// before is gone afterwards.
TEST_F(FakeSsh, CancelledPassphraseIsNotKept) {
    keychain.set("SSH:/keys/id", "");
    dialogAnswer = std::nullopt;
    EXPECT_EQ(run("Enter passphrase for key '/keys/id': "), QStringList{"no answer"});
    EXPECT_FALSE(keychain.contains("SSH:/keys/id"));
}

// What a key's passphrase question does to its keychain item ("SSH:" + key
// path) and to the passphrase kept for the run, by what the keyring gave
// and what the user answered.
struct PassphraseCase {
    const char* name;
    // How the keyring treats the tunnel's read of the item.
    WithholdingKeychain::Read read;
    bool writesFail;
    // No value means that the key has no item at the start.
    std::optional<QString> stored;
    // ssh asks twice when the first answer was wrong.
    int questions;
    std::optional<QString> answer;
    // One entry for each question of ssh, whether the keychain or the user answered it.
    QStringList sshGot;
    std::optional<QString> itemAfter;
    // The question names the keyring's failure.
    bool keyringNamed;
    // The typed passphrase serves the next tunnel of the key without a question.
    bool keptForTheRun;
    int notices;
};

TEST_F(FakeSsh, PassphraseItemIsChangedOnlyWhenTheKeyringGaveItAndSshRefusedIt) {
    using Read = WithholdingKeychain::Read;
    const QString question = QStringLiteral("Enter passphrase for key '/keys/id': ");
    const QString saved = QStringLiteral("saved phrase");
    const std::vector<PassphraseCase> cases = {
        {"read not answered, Cancel", Read::notAnswered, false, saved, 1, std::nullopt, {"no answer"}, saved, true,
         false, 0},
        {"locked keyring answers no such item, Cancel", Read::noSuchItem, false, saved, 1, std::nullopt,
         {"no answer"}, saved, false, false, 0},
        {"read not answered, typed", Read::notAnswered, false, saved, 1, QStringLiteral("typed"), {"answer:typed"},
         saved, true, true, 1},
        {"nothing saved, write refused", Read::given, true, std::nullopt, 1, QStringLiteral("typed"),
         {"answer:typed"}, std::nullopt, false, true, 1},
        {"saved one refused by ssh, Cancel", Read::given, false, QStringLiteral("wrong"), 2, std::nullopt,
         {"answer:wrong", "no answer"}, std::nullopt, false, false, 0},
    };
    for (const PassphraseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Forgets both the passphrases kept for the run and that the notice was told, so each case
        // starts as a new run would.
        SessionSecrets::shared().clear();
        keychain.setWritesFail(false);
        keychain.remove("SSH:/keys/id");
        if (c.stored) keychain.set("SSH:/keys/id", *c.stored);
        // Refused only from here on, because removing and setting the item above has to work.
        keychain.setWritesFail(c.writesFail);
        // Covers one read, the tunnel's own. The get() further down then sees what is really
        // stored.
        keychain.withhold(c.read, 1);
        asked.clear();
        notices.clear();
        dialogAnswer = c.answer;
        // A used delegate still holds its port, which would end the wait in run() before the new
        // tunnel has connected.
        delegate = std::make_shared<Delegate>();

        EXPECT_EQ(run(question, c.questions == 2 ? question : QString()), c.sshGot);
        // The user is asked once in each case. Where ssh asks twice, the saved phrase answers the
        // first question.
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].startsWith(QStringLiteral("The keyring could not be read: Did not receive a reply.")),
                  c.keyringNamed)
            << asked[0].toStdString();
        EXPECT_TRUE(asked[0].endsWith(question)) << asked[0].toStdString();
        keychain.setWritesFail(false);
        EXPECT_EQ(keychain.get("SSH:/keys/id"), c.itemAfter);
        // The notice may come after the connection. With none expected the wait ends at once, and
        // the exact count is checked next.
        EXPECT_TRUE(test::waitUntil([&] { return int(notices.size()) >= c.notices; }));
        ASSERT_EQ(int(notices.size()), c.notices);
        if (c.notices)
            EXPECT_TRUE(notices[0].startsWith("Failed to save the SSH key passphrase in the keychain. | "))
                << notices[0].toStdString();
        tunnel.reset();

        // The next connect through the same key file.
        if (c.itemAfter) keychain.withhold(c.read, 1);
        delegate = std::make_shared<Delegate>();
        // Cancel from now on, so a needless question would show up as "no answer" instead of
        // passing for the kept text.
        dialogAnswer = std::nullopt;
        const QStringList next = run(question);
        if (c.keptForTheRun) {
            EXPECT_EQ(next, QStringList{"answer:typed"});
            EXPECT_EQ(asked.size(), 1u) << "asked again";
        }
        // The kept passphrase may have been used without reading the keyring, which would leave a
        // withheld read waiting for the check below.
        keychain.withhold(Read::given, 0);
        // Writes are allowed again by now, yet serving a kept passphrase must not change the item:
        // after "write refused" it is still missing.
        EXPECT_EQ(keychain.get("SSH:/keys/id"), c.itemAfter);
        EXPECT_EQ(int(notices.size()), c.notices) << "said again";
        tunnel.reset();
    }
}

// Each key file's passphrase the keyring refuses is used, but the refusal is
// told once for the run, as a notice that asks nothing.
TEST_F(FakeSsh, RefusedPassphraseWritesAreToldOncePerRun) {
    keychain.setWritesFail(true);
    EXPECT_EQ(run("Enter passphrase for key '/keys/id': "), QStringList{"answer:typed"});
    EXPECT_TRUE(test::waitUntil([&] { return delegate->keychainFailures == 1; }));
    tunnel.reset();
    // The new delegate counts from zero. Its count of 1 below shows that the second refusal was
    // reported too, although the user saw a single notice.
    delegate = std::make_shared<Delegate>();
    dialogAnswer = QStringLiteral("other typed");
    EXPECT_EQ(run("Enter passphrase for key '/keys/other': "), QStringList{"answer:other typed"});
    EXPECT_TRUE(test::waitUntil([&] { return delegate->keychainFailures == 1; }));
    EXPECT_EQ(asked.size(), 2u);
    ASSERT_EQ(notices.size(), 1u);
    // Passphrases are kept by the path of the key, so the two do not overwrite each other.
    EXPECT_EQ(SessionSecrets::shared().passphrase("/keys/id"), QStringLiteral("typed"));
    EXPECT_EQ(SessionSecrets::shared().passphrase("/keys/other"), QStringLiteral("other typed"));
}

TEST_F(FakeSsh, EmptyAnswerIsAnAnswer) {
    // A value that holds an empty text, unlike std::nullopt. The helper succeeds with an empty
    // line, and ssh gets "answer:" rather than "no answer".
    dialogAnswer = QString();
    EXPECT_EQ(run("deploy@bastion's password: "), QStringList{"answer:"});
}

TEST_F(FakeSsh, PasswordFromTheConnectionsKeychainItem) {
    keychain.set("Dravo SSH 1", "ssh secret");
    SSHTunnel::Options options;
    options.sshHost = "bastion";
    options.remoteHost = "redis";
    options.remotePort = 6379;
    // Both settings are needed: one says that a password was saved, the other names its item.
    options.passwordInKeychain = true;
    options.keychainAccount = "Dravo SSH 1";
    EXPECT_EQ(run("deploy@bastion's password: ", QString(), options), QStringList{"answer:ssh secret"});
    EXPECT_TRUE(asked.empty());
}

// The connection's settings name an SSH password item that the keyring does
// not give (removed, or a locked keyring whose unlock was dismissed): the
// question says the saved password could not be read, never asks as if none
// was saved.
TEST_F(FakeSsh, NamedPasswordItemTheKeyringDoesNotGiveIsSaidInTheQuestion) {
    SSHTunnel::Options options;
    options.sshHost = "bastion";
    options.remoteHost = "redis";
    options.remotePort = 6379;
    options.passwordInKeychain = true;
    // No item of this name is put into the keychain, so the read finds nothing although the
    // settings promise one.
    options.keychainAccount = "Dravo SSH 1";
    EXPECT_EQ(run("deploy@bastion's password: ", QString(), options), QStringList{"answer:typed"});
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asked[0].startsWith("The SSH password saved for this connection could not be read from the keyring: "
                                    "The keyring did not give the saved item"))
        << asked[0].toStdString();
    EXPECT_TRUE(asked[0].endsWith("deploy@bastion's password: ")) << asked[0].toStdString();
    // The typed password is not written in place of the item that was not given.
    EXPECT_EQ(keychain.size(), 0);
}

// An SSH password typed because the keyring did not give the saved one
// serves the connection's next tunnel for the run; one ssh refuses is asked
// for again.
TEST_F(FakeSsh, SSHPasswordTypedForAConnectionServesItsNextTunnel) {
    SSHTunnel::Options options;
    options.sshHost = "bastion";
    options.remoteHost = "redis";
    options.remotePort = 6379;
    options.passwordInKeychain = true;
    options.keychainAccount = "Dravo SSH 1";
    // Typed SSH passwords are kept under this id, which is how the second tunnel finds the first
    // one's answer.
    options.connectionId = "1";
    const QString question = QStringLiteral("deploy@bastion's password: ");
    EXPECT_EQ(run(question, QString(), options), QStringList{"answer:typed"});
    EXPECT_EQ(asked.size(), 1u);
    tunnel.reset();

    delegate = std::make_shared<Delegate>();
    dialogAnswer = QStringLiteral("typed again");
    // The first question gets the kept "typed". The repeated question means that ssh refused it,
    // so the user is asked again, which makes two questions over both runs.
    EXPECT_EQ(run(question, question, options), (QStringList{"answer:typed", "answer:typed again"}));
    EXPECT_EQ(asked.size(), 2u) << "the typed password was not used, or not asked for again once refused";
    EXPECT_EQ(keychain.size(), 0);
}

// No item is named in the options, so the question comes through without a note about the keyring
// in front.
TEST_F(FakeSsh, PasswordWithoutKeychainItemGoesToTheDialogAndIsNotStored) {
    EXPECT_EQ(run("deploy@bastion's password: "), QStringList{"answer:typed"});
    EXPECT_EQ(asked, std::vector<QString>{"deploy@bastion's password: "});
    EXPECT_EQ(keychain.size(), 0);
}

TEST_F(FakeSsh, FailedKeychainWriteIsReported) {
    keychain.setWritesFail(true);
    EXPECT_EQ(run("Enter passphrase for key '/keys/id': "), QStringList{"answer:typed"});
    EXPECT_TRUE(test::waitUntil([&] { return delegate->keychainFailures == 1; }));
}

TEST_F(FakeSsh, NothingSecretInArguments) {
    keychain.set("SSH:/keys/id", "stored phrase");
    run("Enter passphrase for key '/keys/id': ");
    // Arguments of a running program can be seen in the system's process list, so the passphrase
    // may reach ssh only through the helper.
    for (const QString& arg : tunnel->launchArguments()) EXPECT_FALSE(arg.contains("stored phrase"));
}

TEST_F(FakeSsh, SshThatCannotStartEndsInAnError) {
    SSHTunnel::setSshProgram(dir_.filePath("no-such-ssh"));
    run(QString());
    // A program that cannot be started is reported like a connection closed by the other side; the
    // log and the reason tell them apart.
    EXPECT_EQ(delegate->failures, std::vector<std::string>{"remoteClosed"});
    ASSERT_TRUE(tunnel->sshLogs());
    EXPECT_TRUE(tunnel->sshLogs()->contains("Could not start")) << tunnel->sshLogs()->toStdString();
    ASSERT_TRUE(tunnel->failureReason());
    EXPECT_TRUE(tunnel->failureReason()->startsWith("Could not start")) << tunnel->failureReason()->toStdString();
}

TEST_F(FakeSsh, DisconnectEndsSshAndReportsNothing) {
    run(QString());
    ASSERT_NE(delegate->connectedPort, 0);
    // Proves that there was a process to end; the id goes back to 0 once it has ended.
    const qint64 pid = tunnel->processId();
    ASSERT_GT(pid, 0);
    tunnel->disconnect();
    EXPECT_TRUE(test::waitUntil([&] { return tunnel->processId() == 0; }));
    // Leaves time for a late report to arrive. The end of ssh was asked for, so it must not be
    // counted as a failure.
    test::spin(50);
    EXPECT_TRUE(delegate->failures.empty());
    // A tunnel runs ssh once.
    tunnel->connect();
    EXPECT_EQ(tunnel->processId(), 0);
}

// Releasing a tunnel never waits for ssh to end: one that ignores SIGTERM
// still runs when the tunnel is gone, and is killed a little later.
TEST_F(FakeSsh, ReleasedTunnelNeverWaitsForSsh) {
    qputenv("IGNORE_TERM", "1");
    run(QString());
    ASSERT_NE(delegate->connectedPort, 0);
    const qint64 pid = tunnel->processId();
    ASSERT_GT(pid, 0);
    // Turns null when the tunnel is destroyed and does not keep it alive.
    QPointer<SSHTunnel> gone(tunnel.get());
    auto heldProcesses = [] {
        return qApp->findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly).size();
    };
    // A baseline, since earlier tests may have left processes that are still ending.
    const auto heldBefore = heldProcesses();
    tunnel.reset();
    // Delivers pending deleteLater() calls now, so that the check does not depend on the event
    // loop turning.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(gone.isNull());
    // Signal 0 sends nothing and just asks whether the process exists. ssh must still be running
    // although its tunnel is gone.
    EXPECT_EQ(::kill(pid_t(pid), 0), 0);
    // Until ssh ends, the application holds its process object, so that a
    // program ending meanwhile leaves nothing behind; then the object goes.
    EXPECT_EQ(heldProcesses(), heldBefore + 1);
    // A process that ended but was not collected still counts as existing, so this waits until it
    // has been collected too.
    EXPECT_TRUE(test::waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, vantor::test::patienceMs));
    // The process object goes by a deferred deletion, possibly later than the process itself, so
    // each round delivers such deletions before counting.
    EXPECT_TRUE(test::waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return heldProcesses() == heldBefore;
        },
        vantor::test::patienceMs));
}

}  // namespace
}  // namespace dravo
