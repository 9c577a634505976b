/*
 * Covers the path from a failure to what the user reads: foreign errors are wrapped into
 * DravoError, which supplies a description and, except for a cancellation, an alert for a
 * presenter to show. RecordingPresenter takes the place of real windows and keeps what it was
 * asked to present. The last test takes its refusal from a running Redis server, so the permission
 * rewrite is also checked against the server's own wording.
 */
#include "model/Alert.h"
#include "model/DravoError.h"
#include "protocol/RedisClientError.h"
#include "protocol/RedisError.h"
#include "runtime/Error.h"

#include "RespProbe.h"
#include "support/RedisServer.h"

#include <QObject>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace dravo;

namespace {

// Stores the alert by value, since the reference passed to present need not outlive the call. The
// window pointer is not owned and is only compared.
struct RecordingPresenter : AlertPresenter {
    struct Shown {
        Alert alert;
        QObject* window;
    };
    std::vector<Shown> shown;
    void present(const Alert& alert, QObject* window) override { shown.push_back({alert, window}); }
};

struct TextCase {
    const char* label;
    DravoError error;
    QString description;
    QString alertMessage;
    QString alertInformative;
};

} // namespace

TEST(DravoError, TextsAndAlertsOfEveryCase)
{
    // Usually the description becomes the alert's message and the informative text stays empty.
    // Two cases differ: operationFailed joins title and detail as "T: D" in the description but
    // keeps them apart in the alert, and a NOPERM reply keeps its raw description while only the
    // alert is reworded.
    const std::vector<TextCase> cases = {
        {"operationFailed", DravoError::operationFailed("T", "D"), "T: D", "T", "D"},
        {"assertionFailed", DravoError::assertionFailed("broken"), "broken", "broken", ""},
        {"redisError", DravoError::redisError("(Redis) ERR syntax error"), "(Redis) ERR syntax error",
         "(Redis) ERR syntax error", ""},
        {"generalError", DravoError::generalError("general"), "general", "general", ""},
        {"error", DravoError::error("(Vantor) trying to send command with a closed connection"),
         "(Vantor) trying to send command with a closed connection",
         "(Vantor) trying to send command with a closed connection", ""},
        {"invalidRedisResponse", DravoError::invalidRedisResponse(), "Got invalid response from Redis",
         "Got invalid response from Redis", ""},
        {"noperm", DravoError::redisError("(Redis) NOPERM this user has no permissions"),
         "(Redis) NOPERM this user has no permissions", "No Permission", "This user has no permissions"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.error.errorDescription(), c.description);
        const auto alert = c.error.makeAlert();
        // Stops the test here if there is no alert, because the lines below dereference it.
        ASSERT_TRUE(alert.has_value());
        EXPECT_EQ(alert->messageText, c.alertMessage);
        EXPECT_EQ(alert->informativeText, c.alertInformative);
        EXPECT_EQ(alert->style, Alert::Style::warning);
    }
}

TEST(DravoError, UserCanceledHasTextButNoAlert)
{
    // Wrapping first shows that a cancellation keeps its kind on the way through; the missing
    // alert depends on that.
    const auto canceled = DravoError::wrap(DravoError::userCanceled());
    EXPECT_TRUE(canceled.isUserCanceled());
    EXPECT_EQ(canceled.errorDescription(), "User canceled");
    EXPECT_FALSE(canceled.makeAlert().has_value());

    RecordingPresenter presenter;
    // showError has to accept an error without an alert and leave the presenter uncalled.
    showError(presenter, nullptr, canceled);
    EXPECT_TRUE(presenter.shown.empty());
}

TEST(DravoError, WrapKeepsOwnErrorsAndDescribesOthers)
{
    const auto own = DravoError::generalError("x");
    EXPECT_EQ(DravoError::wrap(own), own);

    // A standard exception contributes its what() text and gets the general kind error.
    const auto other = DravoError::wrap(std::runtime_error("disk full"));
    EXPECT_EQ(other.kind(), DravoError::Kind::error);
    EXPECT_EQ(other.errorDescription(), "disk full");

    // As carried by failed futures.
    const vantor::Error carriedOwn = DravoError::userCanceled();
    // wrap has to look inside the carrier. If it only described the carried error, the
    // cancellation would lose its kind and would be shown as a failure.
    EXPECT_TRUE(DravoError::wrap(carriedOwn).isUserCanceled());
    // A server error gets its own kind and the "(Redis) " prefix, which noPermissionText requires
    // before it rewrites anything.
    const vantor::Error carriedRedis = vantor::RedisError("WRONGTYPE Operation against a key");
    const auto redis = DravoError::wrap(carriedRedis);
    EXPECT_EQ(redis.kind(), DravoError::Kind::redisError);
    EXPECT_EQ(redis.errorDescription(), "(Redis) WRONGTYPE Operation against a key");
    // Client errors are marked "(Vantor) " instead, so their text is not taken for a server reply.
    const vantor::Error carriedClient = vantor::RedisClientError::connectionClosed();
    const auto client = DravoError::wrap(carriedClient);
    EXPECT_EQ(client.kind(), DravoError::Kind::error);
    EXPECT_EQ(client.errorDescription(), "(Vantor) trying to send command with a closed connection");
    const auto alert = client.makeAlert();
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->messageText, client.errorDescription());
}

TEST(DravoError, NoPermissionRewrite)
{
    struct Case {
        QString message;
        std::optional<QString> detail;
    };
    // The cases act like a split at the first two blanks: the parts must be "(Redis)", "NOPERM"
    // and a rest, whose first character is upper-cased. A doubled blank before NOPERM makes the
    // second part empty, so nothing is rewritten. Without a blank after NOPERM there is no third
    // part, hence no result rather than an empty detail.
    const std::vector<Case> cases = {
        {"(Redis) NOPERM x", QString("X")},
        {"(Redis) NOPERM no permissions to run the 'set' command", QString("No permissions to run the 'set' command")},
        // The rest keeps its blanks; an empty third part stays empty.
        {"(Redis) NOPERM  two  blanks", QString(" two  blanks")},
        {"(Redis) NOPERM ", QString("")},
        // Upper-casing one character may give more than one.
        {QString::fromUtf8("(Redis) NOPERM \xc3\x9f rest"), QString::fromUtf8("SS rest")},
        {"(Redis) NOPERM", std::nullopt},
        {"(Redis) ERR no permission", std::nullopt},
        {"(Redis)  NOPERM x", std::nullopt},
        {"(Vantor) NOPERM x", std::nullopt},
        {"NOPERM x y", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        const auto result = DravoError::noPermissionText(c.message);
        // Comparing presence first means that c.detail is only dereferenced below when it holds a
        // value.
        ASSERT_EQ(result.has_value(), c.detail.has_value());
        if (result) {
            EXPECT_EQ(result->first, "No Permission");
            EXPECT_EQ(result->second, *c.detail);
        }
    }
}

TEST(DravoError, ShowAlertMovesMessageUnderTitle)
{
    RecordingPresenter presenter;
    QObject window;
    // With a title, the title takes the message slot and the message moves to the informative
    // text; with a lone message, that message fills the first slot itself.
    showAlert(presenter, &window, "Title", "Message");
    showAlert(presenter, nullptr, "Only message");
    ASSERT_EQ(presenter.shown.size(), 2u);
    EXPECT_EQ(presenter.shown[0].alert.messageText, "Title");
    EXPECT_EQ(presenter.shown[0].alert.informativeText, "Message");
    EXPECT_EQ(presenter.shown[0].window, &window);
    EXPECT_EQ(presenter.shown[1].alert.messageText, "Only message");
    EXPECT_TRUE(presenter.shown[1].alert.informativeText.isEmpty());
    EXPECT_EQ(presenter.shown[1].window, nullptr);
}

TEST(DravoError, PermissionRefusalOfARealServer)
{
    vantor::test::RedisServerOptions options;
    // The user may touch every key but run only GET, so the SET below is refused because of the
    // command, not the key.
    options.aclUsers = {{"reader", "reader-secret", "~* +get"}};
    vantor::test::RedisServer server(options);
    test::RespProbe probe(server.host(), server.port());
    // Authentication belongs to the connection, so AUTH and SET go through the same probe. Had
    // AUTH failed, a later refusal would say nothing about this user's rights.
    ASSERT_EQ(probe.command({"AUTH", "reader", "reader-secret"}).text, "OK");

    const auto refusal = probe.command({"SET", "k", "v"});
    ASSERT_EQ(refusal.type, test::RespReply::Type::error);
    // Adds by hand the prefix that wrap puts before a carried RedisError.
    const auto error = DravoError::redisError("(Redis) " + QString::fromStdString(refusal.text));
    const auto alert = error.makeAlert();
    ASSERT_TRUE(alert.has_value());
    EXPECT_EQ(alert->messageText, "No Permission");
    // The server's explanation begins in lower case; the alert capitalises it.
    const QString explanation = QString::fromStdString(refusal.text).section(' ', 1);
    ASSERT_FALSE(explanation.isEmpty());
    // Guards the comparison below: if the explanation already began with a capital, that
    // comparison would pass without showing any capitalisation.
    EXPECT_TRUE(explanation.at(0).isLower());
    EXPECT_EQ(alert->informativeText, explanation.left(1).toUpper() + explanation.mid(1));
}
