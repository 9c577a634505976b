/*
 * Follows feedback from the request body to the window's reaction. Two plain functions are checked
 * first, one building the JSON and one judging a reply. The window tests then run the real
 * controller against a local HTTP server that returns a canned reply. Their outcome is read from
 * the recorded alerts and from whether the window still exists: it goes away after a success and
 * stays, text included, after a failure. A last, optional test saves a picture of the window.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "app/FeedbackRequest.h"
#include "app/FeedbackViewController.h"
#include "connections/FakeHttpServer.h"
#include "connections/ScriptedConfirmer.h"
#include "support/Patience.h"

namespace dravo::test {
namespace {

TEST(FeedbackRequest, BodyAndReplyClassification) {
    // The quotes and the line break in the text must survive the trip through JSON, which is why
    // the body is parsed again instead of compared as bytes.
    const QByteArray body = feedback::requestBody(QStringLiteral("Hi \"there\"\n"), QStringLiteral("1.2"), QString());
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    EXPECT_EQ(object.value(QStringLiteral("text")).toString(), QStringLiteral("Hi \"there\"\n"));
    EXPECT_EQ(object.value(QStringLiteral("version")).toString(), QStringLiteral("1.2"));
    EXPECT_EQ(object.value(QStringLiteral("email")).toString(), QString());
    EXPECT_TRUE(body.contains("\n  \""));  // pretty-printed

    struct Case {
        bool networkFailed;
        int status;
        QString contentType;
        QByteArray body;
        bool succeeded;
    };
    // Success needs all of these at once: no network failure, a 200 or 201 status here, a JSON
    // content type in any letter case and with parameters allowed, and an object whose ok is true
    // or 1. The string "true" does not count. The last row, 600 nested arrays, must come out as a
    // plain failure too.
    const std::vector<Case> cases = {
        {false, 200, "application/json", R"({"ok":true})", true},
        {false, 201, "application/json; charset=utf-8", R"({"ok":true})", true},
        {false, 200, "Application/JSON", R"({"ok":1})", true},
        {false, 200, "text/html", R"({"ok":true})", false},
        {false, 200, "", R"({"ok":true})", false},
        {false, 200, "application/json", R"({"ok":false})", false},
        {false, 200, "application/json", R"({"ok":0})", false},
        {false, 200, "application/json", R"({"ok":"true"})", false},
        {false, 200, "application/json", R"({"status":"ok"})", false},
        {false, 200, "application/json", R"([true])", false},
        {false, 200, "application/json", "not json", false},
        {false, 200, "application/json", "", false},
        {false, 500, "application/json", R"({"ok":true})", false},
        {false, 302, "application/json", R"({"ok":true})", false},
        {true, 200, "application/json", R"({"ok":true})", false},
        {false, 200, "application/json", QByteArray(600, '[') + QByteArray(600, ']'), false},
    };
    for (const Case& c : cases) {
        // The nested row's body is 1200 bytes, so the trace shows just the first 40 of each.
        SCOPED_TRACE(c.contentType.toStdString() + " " + std::to_string(c.status) + " " + c.body.left(40).toStdString());
        EXPECT_EQ(feedback::succeeded(c.networkFailed, c.status, c.contentType, c.body), c.succeeded);
    }
}

// Joins a local server, a recorder for alerts and the window under test.
class FeedbackWindowTest : public ::testing::Test {
  protected:
    FeedbackWindowTest() {
        // The handler reads the reply member when a request arrives, so a test can change the
        // answer between two sends without touching the server.
        server.handler = [this](const FakeHttpRequest&) { return reply; };
    }

    // The window deletes itself when closed. Callers therefore hold it in a QPointer, which turns
    // null at that moment, and must delete a window that is still open when they are done.
    FeedbackViewController* open(QUrl endpoint) {
        auto* window = new FeedbackViewController(alerts, std::move(endpoint), QStringLiteral("3.1"));
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
        return window;
    }

    FakeHttpServer server;
    FakeHttpResponse reply{200, "application/json", R"({"ok":true})"};
    RecordingAlerts alerts;
};

TEST_F(FeedbackWindowTest, SendsTheMessageAndClosesOnSuccess) {
    QPointer<FeedbackViewController> window = open(server.url(QStringLiteral("/feedback")));
    EXPECT_EQ(window->contentTextView()->toPlainText(), QStringLiteral("Hey there,\n"));
    // The greeting with its line break is 11 characters, so the cursor stands at 11 and the typed
    // words land after it, giving "Hey there,\nit works".
    EXPECT_EQ(window->contentTextView()->textCursor().position(), window->contentTextView()->toPlainText().size());
    QTest::keyClicks(window->contentTextView(), QStringLiteral("it works"));
    QTest::keyClicks(window->emailTextField(), QStringLiteral("me@example.org"));
    window->sendButton()->click();
    // Checked before the event loop runs again, so the button goes off with the click itself and
    // not with the reply.
    EXPECT_FALSE(window->sendButton()->isEnabled());
    // A null pointer here means the window was closed and destroyed, not merely hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !window; }, vantor::test::patienceMs));
    ASSERT_EQ(alerts.shown.size(), 1);
    EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("Your feedback has been sent successfully!"));

    ASSERT_EQ(server.requests.size(), 1);
    const FakeHttpRequest& request = server.requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/feedback");
    EXPECT_EQ(request.headers.value("content-type"), "application/json");
    EXPECT_EQ(request.headers.value("accept"), "application/json");
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    EXPECT_EQ(body.value(QStringLiteral("text")).toString(), QStringLiteral("Hey there,\nit works"));
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("me@example.org"));
    EXPECT_EQ(body.value(QStringLiteral("version")).toString(), QStringLiteral("3.1"));
}

TEST_F(FeedbackWindowTest, FailuresKeepTheWindowAndTheText) {
    // Each reply has a flaw that must be enough to fail: an HTML page, good JSON under the wrong
    // type, ok set to false, and good JSON with a 503 status.
    const std::vector<FakeHttpResponse> replies = {
        {200, "text/html", "<html>Thanks!</html>"},
        {200, "text/html", R"({"ok":true})"},
        {200, "application/json", R"({"ok":false})"},
        {503, "application/json", R"({"ok":true})"},
    };
    QPointer<FeedbackViewController> window = open(server.url(QStringLiteral("/feedback")));
    // Counts finished sends over the whole loop; four replies must give four signals.
    QSignalSpy finished(window.data(), &FeedbackViewController::sendFinished);
    for (const FakeHttpResponse& r : replies) {
        SCOPED_TRACE(r.body.toStdString());
        reply = r;
        // Cleared so that the wait below sees this round's alert and not the previous one's.
        alerts.shown.clear();
        // After a failed send the button stays off until the text changes, so each round types a
        // character first. By the fourth round the text is the greeting followed by "xxxx", which
        // is why it is compared by its start.
        QTest::keyClicks(window->contentTextView(), QStringLiteral("x"));
        ASSERT_TRUE(window->sendButton()->isEnabled());
        window->sendButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
        // Stops here if the failure closed the window, as the lines below use the pointer.
        ASSERT_TRUE(window);
        EXPECT_EQ(alerts.shown[0].messageText, FeedbackViewController::failureText());
        EXPECT_TRUE(alerts.shown[0].messageText.startsWith(
            QStringLiteral("Failed to send feedback due to unknown reasons. Please contact to ")));
        EXPECT_EQ(alerts.shown[0].style, Alert::Style::warning);
        EXPECT_FALSE(window->sendButton()->isEnabled());
        EXPECT_TRUE(window->contentTextView()->toPlainText().startsWith(QStringLiteral("Hey there,")));
    }
    EXPECT_EQ(finished.size(), qsizetype(replies.size()));
    // Typing one character enables the button again; an empty text disables it.
    QTest::keyClicks(window->contentTextView(), QStringLiteral("y"));
    EXPECT_TRUE(window->sendButton()->isEnabled());
    window->contentTextView()->clear();
    EXPECT_FALSE(window->sendButton()->isEnabled());

    // No server listening: the failure says why.
    {
        alerts.shown.clear();
        QPointer<FeedbackViewController> other = open(QUrl(QStringLiteral("http://127.0.0.1:1/feedback")));
        // Nothing is typed first: the greeting alone is enough for the button to be enabled.
        other->sendButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
        EXPECT_EQ(alerts.shown[0].messageText, FeedbackViewController::failureText());
        EXPECT_FALSE(alerts.shown[0].informativeText.isEmpty());
        // A failure leaves the window open, so WA_DeleteOnClose has not taken effect and the test
        // deletes it.
        delete other;
    }
    // No address at all: the service is not set up, and the alert says how
    // to set it up.
    {
        alerts.shown.clear();
        QPointer<FeedbackViewController> other = open(QUrl());
        other->sendButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !alerts.shown.isEmpty(); }, vantor::test::patienceMs));
        EXPECT_EQ(alerts.shown[0].messageText, QStringLiteral("The feedback service is not set up."));
        EXPECT_TRUE(alerts.shown[0].informativeText.contains(QStringLiteral("feedbackEndpoint=https://")));
        EXPECT_TRUE(other->contentTextView()->toPlainText().startsWith(QStringLiteral("Hey there,")));
        delete other;
    }
    delete window;
}

}  // namespace
}  // namespace dravo::test

namespace dravo::test {
namespace {

TEST(FeedbackScreenshot, Window) {
    const QString out = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
    RecordingAlerts alerts;
    // Lives on the stack and so must not get the WA_DeleteOnClose that open() sets. The address
    // can stay empty because Send is not pressed.
    FeedbackViewController window(alerts, QUrl(), QStringLiteral("1.0"));
    window.show();
    QTest::keyClicks(window.contentTextView(), QStringLiteral("the key list is fast. Could the console keep its history?"));
    QTest::keyClicks(window.emailTextField(), QStringLiteral("me@example.org"));
    // Lets the event loop run for 50 ms so that pending layout and painting can be done before the
    // grab.
    QTest::qWait(50);
    EXPECT_TRUE(window.grab().save(out + QStringLiteral("/feedback-window.png")));
}

}  // namespace
}  // namespace dravo::test
