#include "ValuesTestSupport.h"

#include "browser/KeyActionNotifications.h"
#include "editor/CotTextView.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"
#include "values/KeyNotifications.h"
#include "values/PagedCollectionModel.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>
#include "support/Patience.h"

namespace dravo {
namespace {

// A question a value view has open while a server event (an expiry, a
// deletion or a rename by another client, a refresh from elsewhere) would
// take the view away: the view stays until the question is answered, the
// user's typing is never dropped without a question, and an answer that
// comes after the view went does nothing.
class QuestionOwner : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        test::SharedServerTest::SetUp();
        auto& center = NotificationCenter::defaultCenter();
        refreshObserver = ObserverHandle(center, center.addObserver(refreshKeyNotification, [this](const Notification&) {
            ++refreshes;
        }));
    }
    std::unique_ptr<KeyContentView> open(const QByteArray& name, RedisKeyType type, ValuePrompts p)
    {
        auto view = std::make_unique<KeyContentView>(context(name, type), std::move(p));
        view->resize(720, 420);
        view->show();
        return view;
    }
    static StringKeyView* stringView(KeyContentView& view) { return qobject_cast<StringKeyView*>(view.valueView()); }
    static bool shown(KeyContentView& container)
    {
        return test::waitUntil([&] {
            StringKeyView* view = stringView(container);
            return view && view->controller()->state() == StringValueController::State::loaded &&
                   view->selector()->editor() && !view->selector()->isDecoding();
        });
    }
    // The key gets a short time to live now, and the bar counts it down.
    void expireSoon(const QByteArray& name, RedisKeyType type)
    {
        cli({"PEXPIRE", name.toStdString(), "1500"});
        NotificationCenter::defaultCenter().post(keyTTLChangedNotification, nullptr,
                                                 UserInfo().setObject(QStringLiteral("context"), context(name, type)));
    }
    static void type(QWidget* within, const QString& text)
    {
        CotTextView* textView = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (textView = within->findChild<CotTextView*>()) != nullptr; }));
        textView->moveCursor(QTextCursor::End);
        textView->insertPlainText(text);
    }
    static QMessageBox* openBox(const QString& title)
    {
        QMessageBox* found = nullptr;
        test::waitUntil([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible() && box->windowTitle() == title)
                    found = box;
            return found != nullptr;
        });
        return found;
    }
    static void click(QMessageBox* box, const QString& button)
    {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) {
                b->click();
                return;
            }
        ADD_FAILURE() << "no button " << button.toStdString();
    }
    QByteArray stored(const QByteArray& name)
    {
        auto r = test::sendNow(*redis, QStringLiteral("GET"), {name});
        const auto d = r.ok() ? r.value().data() : std::nullopt;
        return d ? QByteArray(d->data(), qsizetype(d->size())) : QByteArray("<nil>");
    }
    // The TTL countdown, or a refresh from elsewhere, reached the view.
    bool refreshedAfter(int before) { return test::waitUntil([&] { return refreshes > before; }, vantor::test::patienceMs); }

    int refreshes = 0;
    ObserverHandle refreshObserver;
    test::RecordingPrompts prompts;
};

// The crash as a user meets it: real message boxes, a key with a short TTL.
TEST_F(QuestionOwner, ExpiryUnderOpenMessageBoxesWaitsForThemAndAsksBeforeDroppingTyping)
{
    cli({"SET", "s", R"({"a":1})"});
    auto view = open("s", RedisKeyType::string, ValuePrompts::messageBoxes());
    ASSERT_TRUE(shown(*view));
    StringKeyView* string = stringView(*view);
    type(string, QStringLiteral(" "));
    ASSERT_TRUE(test::waitUntil([&] { return string->selector()->hasChanged(); }));
    QPointer<QWidget> first = view->valueView();
    const int before = refreshes;

    // Discard agreed for an encoder switch whose decode then fails.
    string->selector()->userSwitchEncoder(FormatterSelector::encoderIndexOf("messagePack"));
    QMessageBox* discard = openBox("Switch Encoder");
    ASSERT_TRUE(discard);
    click(discard, "Discard");
    QMessageBox* confirmSwitching = openBox("Confirm Switching");
    ASSERT_TRUE(confirmSwitching);
    expireSoon("s", RedisKeyType::string);

    // The key expires under the open question: the view waits for it.
    ASSERT_TRUE(refreshedAfter(before));
    ASSERT_TRUE(first);
    EXPECT_EQ(view->valueView(), first.data());
    click(confirmSwitching, "Cancel");
    // The typing stayed, and so does Save.
    EXPECT_TRUE(string->selector()->hasChanged());
    EXPECT_TRUE(string->findChild<QPushButton*>(QStringLiteral("saveChangeButton"))->isEnabled());

    // Now the refresh goes on, and asks first.
    QMessageBox* refresh = openBox("Refresh Content");
    ASSERT_TRUE(refresh);
    EXPECT_EQ(refresh->text(), "The key was refreshed, but you have unsaved changes. Are you sure you want to "
                               "discard them?");
    if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
        QTest::qWait(200);
        QPixmap canvas = view->grab();
        const QPixmap question = refresh->grab();
        QPainter painter(&canvas);
        painter.fillRect(canvas.rect(), QColor(0, 0, 0, 60));
        painter.drawPixmap((canvas.width() - question.width()) / 2, 40, question);
        painter.end();
        EXPECT_TRUE(canvas.save(QDir(folder).filePath(QStringLiteral("discard-question.png"))));
    }
    click(refresh, "Cancel");
    EXPECT_EQ(view->valueView(), first.data());
    EXPECT_TRUE(string->selector()->hasChanged());

    // A later refresh asks again; agreed, the view is built anew. (The
    // countdown runs on TTL's whole seconds, so its refresh may come a
    // little before the server lets the key go: wait for that first.)
    ASSERT_TRUE(test::waitUntil([&] { return stored("s") == "<nil>"; }, vantor::test::patienceMs));
    postRefreshKey(context("s", RedisKeyType::string));
    refresh = openBox("Refresh Content");
    ASSERT_TRUE(refresh);
    click(refresh, "Discard");
    ASSERT_TRUE(test::waitUntil([&] { return !first; }));
    ASSERT_TRUE(shown(*view));
    EXPECT_FALSE(stringView(*view)->controller()->keyExists());
}

// Every question a value view can have open when a server event comes:
// the view stays while it is open; once the view has gone, the answer does
// nothing (ASan catches any use of the gone view).
TEST_F(QuestionOwner, EveryOpenQuestionKeepsItsViewAndOutlivesNothing)
{
    struct Case {
        const char* title;
        RedisKeyType type;
        std::function<void()> seed;
        // Opens the question; returns the event that comes under it.
        std::function<void(KeyContentView&)> ask;
        bool expires; // the TTL runs out; else another client deleted the key and the key list refreshes
    };
    const int msgpack = FormatterSelector::encoderIndexOf("messagePack");
    const std::vector<Case> cases = {
        {"Confirm Switching", RedisKeyType::string, [&] { cli({"SET", "k", R"({"a":1})"}); },
         [&](KeyContentView& v) { stringView(v)->selector()->userSwitchEncoder(msgpack); }, true},
        {"Switch Viewer", RedisKeyType::string, [&] { cli({"SET", "k", "text"}); },
         [&](KeyContentView& v) {
             type(v.valueView(), QStringLiteral("x"));
             ASSERT_TRUE(test::waitUntil([&] { return stringView(v)->selector()->hasChanged(); }));
             stringView(v)->selector()->userSwitchViewer(FormatterSelector::hex);
         },
         true},
        {"Switch Encoder", RedisKeyType::string, [&] { cli({"SET", "k", "text"}); },
         [&](KeyContentView& v) {
             type(v.valueView(), QStringLiteral("x"));
             ASSERT_TRUE(test::waitUntil([&] { return stringView(v)->selector()->hasChanged(); }));
             stringView(v)->selector()->userSwitchEncoder(msgpack);
         },
         true},
        {"Refresh Content", RedisKeyType::string, [&] { cli({"SET", "k", "text"}); },
         [&](KeyContentView& v) {
             type(v.valueView(), QStringLiteral("x"));
             ASSERT_TRUE(test::waitUntil([&] { return stringView(v)->selector()->hasChanged(); }));
             stringView(v)->refreshValue();
         },
         true},
        {"The key no longer exists", RedisKeyType::string, [&] { cli({"SET", "k", "text"}); },
         [&](KeyContentView& v) {
             type(v.valueView(), QStringLiteral("x"));
             ASSERT_TRUE(test::waitUntil([&] { return stringView(v)->selector()->hasChanged(); }));
             cli({"DEL", "k"});
             stringView(v)->saveValue();
         },
         false},
        {"Delete Row", RedisKeyType::hash,
         [&] { cli({"HSET", "k", "f", "v"}); },
         [&](KeyContentView& v) {
             auto* table = v.valueView()->findChild<QTableView*>();
             ASSERT_TRUE(test::waitUntil([&] { return table->model()->rowCount() == 1; }));
             table->selectRow(0);
             auto* collection = v.valueView()->findChild<PagedCollectionView*>();
             collection->deleteSelectedRows();
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        server->cli({"FLUSHALL"});
        prompts = {};
        prompts.hold = true;
        c.seed();
        auto view = open("k", c.type, prompts.prompts());
        if (c.type == RedisKeyType::string) {
            ASSERT_TRUE(shown(*view));
        }
        c.ask(*view);
        ASSERT_TRUE(test::waitUntil([&] { return !prompts.held.empty(); }, vantor::test::patienceMs));
        EXPECT_EQ(prompts.asked.back().title, c.title);
        QPointer<QWidget> shownView = view->valueView();
        const int before = refreshes;
        if (c.expires)
            expireSoon("k", c.type);
        else
            postRefreshKey(context("k", c.type));
        ASSERT_TRUE(refreshedAfter(before));
        // The question is open: nothing took its view away.
        ASSERT_TRUE(shownView);
        EXPECT_EQ(view->valueView(), shownView.data());
        EXPECT_EQ(prompts.held.size(), 1u);

        // The key list replaces the whole content area meanwhile: the answer
        // that comes afterwards reaches nothing and sends nothing.
        redis->clear();
        view.reset();
        ASSERT_FALSE(shownView);
        prompts.answerHeld(true);
        QTest::qWait(50);
        EXPECT_TRUE(redis->sentNamed("HDEL").empty());
        EXPECT_TRUE(redis->sentNamed("SET").empty());
    }
}

TEST_F(QuestionOwner, RenameElsewhereKeepsTypingAndTheSaveGoesToTheNewName)
{
    cli({"SET", "old", "one"});
    auto view = open("old", RedisKeyType::string, prompts.prompts());
    ASSERT_TRUE(shown(*view));
    StringKeyView* string = stringView(*view);
    type(string, QStringLiteral(" two"));
    ASSERT_TRUE(test::waitUntil([&] { return string->selector()->hasChanged(); }));
    cli({"RENAME", "old", "new"});
    KeyActionNotifications::postKeyRenamed("old", "new", QStringLiteral("config-1"), 0, std::nullopt);
    // Followed in place: the same view, the typing kept, nothing asked.
    EXPECT_EQ(view->valueView(), string);
    EXPECT_EQ(view->context().name, "new");
    EXPECT_TRUE(prompts.asked.empty());
    // A key that takes the old name is not the one the view shows.
    cli({"SET", "old", "other"});
    string->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return stored("new") == "one two"; }));
    EXPECT_EQ(stored("old"), "other");
}

// Reload, answered to "The key has changed", is the user's agreement to drop
// the typing: the view is rebuilt with the stored value, not asked about again.
TEST_F(QuestionOwner, ReloadAfterASaveConflictDropsTheTypingWithoutAskingAgain)
{
    cli({"SET", "s", "v"});
    auto view = open("s", RedisKeyType::string, prompts.prompts());
    ASSERT_TRUE(shown(*view));
    QPointer<QWidget> first = view->valueView();
    cli({"SET", "s", "theirs"});
    type(stringView(*view), QStringLiteral("mine"));
    ASSERT_TRUE(test::waitUntil([&] { return stringView(*view)->hasUnsavedChanges(); }));
    prompts.choices = {1};
    stringView(*view)->saveValue();
    ASSERT_TRUE(test::waitUntil([&] { return !first && shown(*view); }));
    ASSERT_EQ(prompts.chosen.size(), 1u);
    EXPECT_EQ(prompts.chosen[0].title, "The key has changed");
    EXPECT_TRUE(prompts.asked.empty()) << prompts.asked[0].title.toStdString();
    EXPECT_EQ(*stringView(*view)->controller()->value(), "theirs");
    EXPECT_EQ(cli({"GET", "s"}), "theirs\n");
}

TEST_F(QuestionOwner, RefreshFromElsewhereAsksBeforeDroppingTheRowEditorsTyping)
{
    cli({"HSET", "h", "f", "v"});
    auto view = open("h", RedisKeyType::hash, prompts.prompts());
    auto* table = view->valueView()->findChild<QTableView*>();
    ASSERT_TRUE(test::waitUntil([&] { return table->model()->rowCount() == 1; }));
    table->selectRow(0);
    auto* sidebar = view->valueView()->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar && sidebar->editor());
    SidebarEditorViewController* editor = sidebar->editor();
    ASSERT_TRUE(test::waitUntil([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }));
    type(editor->valueSelector(), QStringLiteral("2"));
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
    QPointer<QWidget> first = view->valueView();

    prompts.answers = {false};
    postRefreshKey(context("h", RedisKeyType::hash));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].title, "Refresh Content");
    EXPECT_EQ(view->valueView(), first.data());
    EXPECT_EQ(sidebar->editor(), editor);

    // The collection view's own refresh asks too.
    prompts.answers = {false};
    view->valueView()->findChild<PagedCollectionView*>()->refreshPage();
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(sidebar->editor(), editor);

    prompts.answers = {true};
    postRefreshKey(context("h", RedisKeyType::hash));
    ASSERT_TRUE(test::waitUntil([&] { return !first; }));
}

TEST_F(QuestionOwner, TextKeptBySwitchAnywayIsNotDroppedByAViewerSwitch)
{
    cli({"SET", "s", R"({"a":1})"});
    auto view = open("s", RedisKeyType::string, prompts.prompts());
    ASSERT_TRUE(shown(*view));
    StringKeyView* string = stringView(*view);
    FormatterSelector* selector = string->selector();
    const int msgpack = FormatterSelector::encoderIndexOf("messagePack");
    prompts.answers = {true};
    selector->userSwitchEncoder(msgpack);
    ASSERT_TRUE(test::waitUntil([&] { return prompts.asked.size() == 1 && selector->hasChanged(); }));
    EXPECT_EQ(prompts.asked[0].title, "Confirm Switching");
    type(string, QStringLiteral(" "));
    const QWidget* editor = selector->editorWidget();

    // Another viewer would show the decoded value anew: asked, refused, kept.
    prompts.answers = {false};
    selector->userSwitchViewer(FormatterSelector::hex);
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].title, "Switch Viewer");
    EXPECT_EQ(selector->editorWidget(), editor);
    EXPECT_EQ(selector->encoderIndex(), msgpack);
    EXPECT_TRUE(selector->hasChanged());

    // Agreed: the decoded value comes back under the encoder that decoded it.
    prompts.answers = {true};
    selector->userSwitchViewer(FormatterSelector::hex);
    EXPECT_EQ(selector->viewerIndex(), FormatterSelector::hex);
    EXPECT_EQ(selector->encoderIndex(), 0);
    EXPECT_FALSE(selector->hasChanged());
}

} // namespace
} // namespace dravo
