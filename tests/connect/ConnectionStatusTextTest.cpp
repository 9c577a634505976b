/*
 * Pins the wording of connection statuses and errors, then the label, info button, fill colour and
 * switch button that ConnectionStatusDisplay derives from them. The text functions work from their
 * arguments, an optional config with a status or an error alone. The display remembers its status
 * between updates, so in its tests the order of updates matters. Texts are compared in full, so a
 * change of wording has to be made here as well.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "ConnectTestSupport.h"
#include "connect/ConnectionStatusDisplay.h"
#include "connect/ConnectionStatusText.h"
#include "model/DravoError.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisError.h"
#include "runtime/RuntimeError.h"
#include "runtime/TLSConfiguration.h"

namespace dravo {
namespace {

using Kind = ConnectionStatus::Kind;

// The system's own words for an error number. The inputs below are built from them because the
// wording differs between platforms, and a fixed string would match on some of them only.
std::string reason(int number) { return std::error_code(number, std::generic_category()).message(); }

TEST(ConnectionStatusText, FixedTexts) {
    const struct {
        Kind kind;
        const char* text;
    } cases[] = {
        {Kind::idle, "Idle."},
        {Kind::resolving, "Resolving host..."},
        {Kind::connecting, "Connecting..."},
        {Kind::authenticating, "Authenticating..."},
        {Kind::connected, "Connected."},
        {Kind::disconnected, "Disconnected."},
        {Kind::sshConnecting, "SSH connecting..."},
        {Kind::sshConnected, "SSH connected."},
        {Kind::sshMissingHost, "Error: SSH host is absent."},
    };
    // With no config there is no name to show, so the connected text is just "Connected." A bare
    // kind converts to a status that carries no error.
    for (const auto& c : cases) EXPECT_EQ(connectionStatusText(nullptr, c.kind).toStdString(), c.text);
}

TEST(ConnectionStatusText, ConnectedNamesTheConnection) {
    auto config = test::makeConfig("redis.example", 6380);
    config->name = QStringLiteral("Prod");
    // The name is set in curly quotes, which are outside ASCII, hence fromUtf8 here and not in the
    // plain cases below.
    EXPECT_EQ(connectionStatusText(config.get(), Kind::connected),
              QString::fromUtf8("Connected to \u201cProd\u201d."));

    // The name is still "Prod", but a quick connection is shown by host and port. An ID that
    // starts with "$temp-" is treated the same way further down.
    config->id = Config::quickConnectId;
    EXPECT_EQ(connectionStatusText(config.get(), Kind::connected),
              QStringLiteral("Connected to redis.example:6380."));
    config->id = QStringLiteral("$temp-1");
    EXPECT_EQ(connectionStatusText(config.get(), Kind::connected),
              QStringLiteral("Connected to redis.example:6380."));
}

TEST(ConnectionStatusText, ErrorTexts) {
    using RK = vantor::RuntimeError::Kind;
    using TK = vantor::TLSError::Kind;
    const struct {
        // One wrapper holds errors of unrelated types, so the text depends on the type inside
        // first and on its kind second. The kind alone can be too coarse: a failed certificate
        // check reads "Cannot match ULabel" for a host name mismatch and "Unable to validate
        // certificate" for an unknown issuer.
        vantor::Error error;
        // For a rejected password the leading "(Redis) WRONGPASS " is cut off and the server's
        // sentence remains, while an ERR reply is shown whole. In the host key row ssh's words
        // repeat the failure, so they are left out and the reason that the key has changed follows
        // instead.
        const char* text;
    } cases[] = {
        {vantor::RuntimeError{RK::connectFailed, "127.0.0.1:1: " + reason(ECONNREFUSED)},
         "Error: Connection refused"},
        {vantor::RuntimeError{RK::readFailed, reason(ECONNRESET)}, "Error: Connection reset"},
        {vantor::RuntimeError{RK::connectFailed, "x: " + reason(ETIMEDOUT)}, "Error: Operation timed out"},
        {std::error_code(ECONNREFUSED, std::system_category()), "Error: Connection refused"},
        {vantor::RuntimeError{RK::connectTimeout, "x"}, "Error: Connect operation timed out"},
        {vantor::RuntimeError{RK::ioOnClosedChannel, {}}, "Error: Connection is closed"},
        {vantor::RuntimeError{RK::alreadyClosed, {}}, "Error: Connection is closed"},
        {vantor::RuntimeError{RK::resolutionFailed, "nowhere.invalid:6379"},
         "Error: Host cannot be resolved"},
        {vantor::TLSError{TK::handshakeFailed, {}}, "SSL error: Handshake failed"},
        {vantor::TLSError{TK::certificateVerificationFailed, "unable to get local issuer certificate"},
         "SSL error: Unable to validate certificate"},
        {vantor::TLSError{TK::certificateVerificationFailed, "hostname mismatch"},
         "SSL error: Cannot match ULabel"},
        // What went wrong in plain words follows the fixed text.
        {vantor::TLSError{TK::certificateVerificationFailed, "hostname mismatch",
                          "cache.example is not a name in the server's certificate (localhost)"},
         "SSL error: Cannot match ULabel: cache.example is not a name in the server's certificate (localhost)"},
        {vantor::TLSError{TK::handshakeFailed, "tlsv13 alert certificate required",
                          "the server wants a client certificate"},
         "SSL error: Handshake failed: the server wants a client certificate"},
        {vantor::TLSError{TK::invalidCertificate, {}}, "SSL error: Failed to load certificate"},
        {vantor::TLSError{TK::invalidPrivateKey, {}}, "SSL error: Failed to load private key"},
        {SSHError{SSHError::Kind::timedOut, QStringLiteral("log")}, "Error: Connect operation timed out"},
        {SSHError{SSHError::Kind::tooManyAuthenticationFailures, {}},
         "Error: Too many authentication failures"},
        // ssh's own words: instead of "Closed by remote host" when ssh ended,
        // after the failure otherwise, unless they only repeat it.
        {SSHError{SSHError::Kind::remoteClosed, QStringLiteral("log"),
                  QStringLiteral("ssh: connect to host 127.0.0.1 port 2222: Connection refused")},
         "Error: ssh: connect to host 127.0.0.1 port 2222: Connection refused"},
        {SSHError{SSHError::Kind::remoteClosed, QStringLiteral("log"), QStringLiteral("Killed by signal 15.")},
         "Error: Killed by signal 15."},
        {SSHError{SSHError::Kind::authFailed, QStringLiteral("log"),
                  QStringLiteral("ada@127.0.0.1: Permission denied (publickey).")},
         "Error: Authentication failed: ada@127.0.0.1: Permission denied (publickey)."},
        {SSHError{SSHError::Kind::hostKeyVerificationFailed, QStringLiteral("log"),
                  QStringLiteral("Host key verification failed.")},
         "Error: Host key verification failed: the SSH server's host key has changed"},
        {DravoError::generalError(QStringLiteral("Failed to create configuration")),
         "Error: Failed to create configuration"},
        {vantor::RedisError("WRONGPASS invalid username-password pair or user is disabled."),
         "Error: invalid username-password pair or user is disabled."},
        // Only a leading prefix is removed.
        {vantor::RedisError("ERR something (Redis) WRONGPASS later"),
         "Error: (Redis) ERR something (Redis) WRONGPASS later"},
        {vantor::RedisClientError::connectionClosed(),
         "Error: trying to send command with a closed connection"},
    };
    // The error's own message is added to a failure, since the rows have no names to tell them
    // apart.
    for (const auto& c : cases)
        EXPECT_EQ(connectionErrorText(c.error).toStdString(), c.text) << c.error.message();
}

TEST(ConnectionStatusText, PayloadStatuses) {
    // The status puts its stage in front, here "(Authentication)" and below "(SSH)", and the rest
    // is the text of the error it carries, with WRONGPASS removed as before.
    EXPECT_EQ(connectionStatusText(nullptr, ConnectionStatus::authenticationFailed(vantor::RedisError(
                                                "WRONGPASS invalid username-password pair")))
                  .toStdString(),
              "(Authentication) Error: invalid username-password pair");
    EXPECT_EQ(connectionStatusText(nullptr, ConnectionStatus::sshError({SSHError::Kind::authFailed, {}}))
                  .toStdString(),
              "(SSH) Error: Authentication failed");
}

TEST(ConnectionStatusDisplay, FirstProblemStaysUntilAGoodStatus) {
    ConnectionStatusDisplay display;
    EXPECT_EQ(display.labelText(), QStringLiteral("Connecting..."));
    EXPECT_EQ(display.infoTitle(), QStringLiteral("Redis"));
    // A display that has had no update reads "Connecting..." but its button is enabled. After an
    // update to the connecting status the button is disabled, as the table in the next test shows.
    EXPECT_TRUE(display.infoEnabled());

    // The return value tells whether the display took the status on: true here, false for the
    // disconnect that follows while this problem is showing.
    EXPECT_TRUE(display.updateStatus(
        ConnectionStatus::sshError({SSHError::Kind::remoteClosed, QStringLiteral("ssh log")})));
    // Kept from before the refused update, to show below that the colour stays as well as the
    // text.
    const auto shownFill = display.fillColor();
    EXPECT_FALSE(display.updateStatus(Kind::disconnected));
    EXPECT_EQ(display.status().kind(), Kind::sshError);
    EXPECT_EQ(display.labelText(), QStringLiteral("(SSH) Error: Closed by remote host"));
    // The title is "SSH Logs" because the error brought a log that is not empty; the next test has
    // the cases without one.
    EXPECT_EQ(display.infoTitle(), QStringLiteral("SSH Logs"));
    EXPECT_EQ(display.sshLogs(), QStringLiteral("ssh log"));
    EXPECT_EQ(display.fillColor(), shownFill);

    // A good status clears the problem. That is why the same disconnect that was refused above is
    // taken on a few lines later, and the button then offers to reconnect.
    EXPECT_TRUE(display.updateStatus(Kind::connected));
    EXPECT_EQ(display.labelText(), QStringLiteral("Connected."));
    // No colour was passed and there is no problem, so there is nothing to fill with.
    EXPECT_FALSE(display.fillColor().has_value());
    EXPECT_TRUE(display.updateStatus(Kind::disconnected));
    EXPECT_EQ(display.infoTitle(), QStringLiteral("Reconnect"));
}

TEST(ConnectionStatusDisplay, InfoButtonByStatus) {
    // An empty log and a missing log both leave the title at "Reconnect". The button is disabled
    // while a connection is still being made, whether directly or through SSH, and enabled once it
    // is connected or has failed.
    const struct {
        ConnectionStatus status;
        const char* title;
        bool enabled;
    } cases[] = {
        {ConnectionStatus::sshError({SSHError::Kind::bindFailed, QString()}), "Reconnect", true},
        {ConnectionStatus::sshError({SSHError::Kind::bindFailed, std::nullopt}), "Reconnect", true},
        {ConnectionStatus::error(DravoError::generalError("x")), "Reconnect", true},
        {Kind::sshMissingHost, "Reconnect", true},
        {Kind::connected, "Redis", true},
        {Kind::resolving, "Redis", false},
        {Kind::connecting, "Redis", false},
        {Kind::authenticating, "Redis", false},
        {Kind::sshConnecting, "Redis", false},
        {Kind::sshConnected, "Redis", false},
    };
    for (const auto& c : cases) {
        // A new display for each row, because a problem left by one row could hold back the status
        // of the next.
        ConnectionStatusDisplay display;
        display.updateStatus(c.status);
        EXPECT_EQ(display.infoTitle().toStdString(), c.title) << c.status.caseName();
        EXPECT_EQ(display.infoEnabled(), c.enabled) << c.status.caseName();
    }
}

TEST(ConnectionStatusDisplay, ConnectedShowsTheSwitchButtonAndFill) {
    auto config = test::makeConfig("10.0.0.5", 6379);
    // Makes the switch button show host and port instead of the config's name, "Test server".
    config->id = Config::quickConnectId;
    ConnectionStatusDisplay display;
    display.setConfig(config);
    const NamedColor green{0, 200, 0, 255};
    display.updateStatus(Kind::connected, green);
    // With a config the label leaves the name to the switch button; without one it would read
    // "Connected."
    EXPECT_EQ(display.labelText(), QStringLiteral("Connected to"));
    EXPECT_EQ(display.switchTitle(), QStringLiteral("10.0.0.5:6379"));
    EXPECT_TRUE(display.switchVisible());
    EXPECT_EQ(display.fillColor(), green);

    display.updateStatus(ConnectionStatus::error(DravoError::generalError("x")), green);
    // The button belongs to the connected status: once an error replaces it, the button is hidden
    // and its title is emptied, so no old name remains.
    EXPECT_FALSE(display.switchVisible());
    EXPECT_TRUE(display.switchTitle().isEmpty());
    // A given fill wins over the error background.
    EXPECT_EQ(display.fillColor(), green);
}

}  // namespace
}  // namespace dravo
