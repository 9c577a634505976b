/*
 * Shows the connection status view and the password prompt as real widgets and checks the texts,
 * button states and visibility they end up with. A status view is given a config and then a
 * status; a prompt is answered through its own buttons, found by object name, or the Escape key.
 * Both are also saved as screenshots, where the checks ask that the image can be loaded and say
 * nothing about its looks.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ConnectTestSupport.h"
#include "connect/ConnectionStatusDisplay.h"
#include "connect/widgets/AuthInputViewController.h"
#include "connect/widgets/ConnectionStatusToolbarView.h"
#include "model/DravoError.h"

namespace dravo {
namespace {

using Kind = ConnectionStatus::Kind;

TEST(ConnectionStatusToolbarViewWidget, ShowsStatusesAndTakesScreenshots) {
    // Parent of the three views below: they are created with new and deleted along with it at the
    // end of the test.
    QWidget strip;
    strip.setObjectName(QStringLiteral("statusStrip"));
    auto* layout = new QVBoxLayout(&strip);
    auto config = test::makeConfig("127.0.0.1", 6379);
    config->name = QStringLiteral("Production cache");

    auto* connecting = new ConnectionStatusToolbarView(&strip);
    connecting->setConfig(config);
    connecting->updateStatus(Kind::connecting);
    auto* connected = new ConnectionStatusToolbarView(&strip);
    connected->setConfig(config);
    connected->updateStatus(Kind::connected);
    auto* failed = new ConnectionStatusToolbarView(&strip);
    failed->setConfig(config);
    failed->updateStatus(ConnectionStatus::authenticationFailed(vantor::Error(
        DravoError::generalError(QStringLiteral("Your Redis does not support username authentication.")))));
    for (auto* view : {connecting, connected, failed}) {
        view->setFixedWidth(460);
        layout->addWidget(view);
    }
    // Must come before the visibility checks, since isVisible() is false for a child whose window
    // has not been shown.
    strip.show();

    EXPECT_EQ(connecting->statusLabel()->text(), QStringLiteral("Connecting..."));
    EXPECT_FALSE(connecting->infoButton()->isEnabled());
    // The label stops after "to" because the switch button beside it carries the connection's
    // name.
    EXPECT_EQ(connected->statusLabel()->text(), QStringLiteral("Connected to"));
    EXPECT_TRUE(connected->connectionSwitchButton()->isVisible());
    EXPECT_EQ(connected->connectionSwitchButton()->text(), QStringLiteral("Production cache"));
    EXPECT_EQ(failed->infoButton()->text(), QStringLiteral("Reconnect"));
    EXPECT_FALSE(failed->connectionSwitchButton()->isVisible());

    // A later problem leaves the first one on screen.
    failed->updateStatus(Kind::disconnected);
    EXPECT_EQ(failed->status().kind(), Kind::authenticationFailed);

    const QString path = test::saveScreenshot(strip, QStringLiteral("connection-status-view"));
    // QImage is null when the file is missing or cannot be read, so this covers the saving too.
    EXPECT_FALSE(QImage(path).isNull());
}

TEST(AuthInputViewControllerWidget, AnswersOnceWithTheTypedTextOrNothing) {
    // An empty answer is not the same as no answer: confirming an empty field gives an empty
    // string, while Cancel and Escape give nullopt even though "pw" was typed.
    const struct {
        const char* name;
        QString typed;
        std::function<void(AuthInputViewController&)> act;
        std::optional<QString> expected;
    } cases[] = {
        {"confirm", QStringLiteral("pw"),
         [](AuthInputViewController& p) { p.findChild<QPushButton*>("authButton")->click(); },
         QStringLiteral("pw")},
        {"confirm empty", QString(),
         [](AuthInputViewController& p) { p.findChild<QPushButton*>("authButton")->click(); }, QString()},
        {"cancel", QStringLiteral("pw"),
         [](AuthInputViewController& p) { p.findChild<QPushButton*>("cancelButton")->click(); },
         std::nullopt},
        {"escape", QStringLiteral("pw"),
         [](AuthInputViewController& p) { QTest::keyClick(&p, Qt::Key_Escape); }, std::nullopt},
    };
    for (const auto& c : cases) {
        // A list instead of a single value, so that a second answer would show up in the count. It
        // is declared before the prompt and the view because the prompt's callback refers to it
        // and must not outlive it.
        std::vector<std::optional<QString>> answers;
        auto prompt =
            std::make_shared<PasswordPrompt>(QStringLiteral("Authentication required"),
                                             [&](std::optional<QString> a) { answers.push_back(a); });
        AuthInputViewController view(prompt);
        // Shown first so that the last check means something: a view that was never shown would be
        // invisible anyway.
        view.show();
        view.textField()->setText(c.typed);
        c.act(view);
        // Closing again answers nothing more.
        view.reject();
        // Asserted, not just expected, because the next line reads the first element.
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0], c.expected) << c.name;
        EXPECT_FALSE(view.isVisible()) << c.name;
    }
}

TEST(AuthInputViewControllerWidget, Screenshot) {
    // The callback does nothing, as this prompt is drawn but not answered by the test.
    auto prompt = std::make_shared<PasswordPrompt>(QStringLiteral("Authentication required"),
                                                   [](std::optional<QString>) {});
    AuthInputViewController view(prompt);
    // The field must hide what is typed, so the picture saved below does not show the text.
    EXPECT_EQ(view.textField()->echoMode(), QLineEdit::Password);
    view.textField()->setText(QStringLiteral("secret"));
    view.show();
    const QString path = test::saveScreenshot(view, QStringLiteral("password-prompt"));
    EXPECT_FALSE(QImage(path).isNull());
}

}  // namespace
}  // namespace dravo
