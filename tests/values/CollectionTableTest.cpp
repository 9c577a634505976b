#include "CollectionViewsTestSupport.h"
#include "ValuesTestSupport.h"

#include "platform/NotificationCenter.h"
#include "platform/SettingsStore.h"
#include "editor/CotTextView.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyView.h"
#include "values/PagedCollectionModel.h"
#include "values/SetKeyView.h"
#include "values/StreamKeyView.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QTest>
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QTableView>

#include <gtest/gtest.h>

namespace dravo {
namespace {

class CollectionTable : public test::SharedServerTest {
protected:
    static bool loaded(PagedCollectionView& view)
    {
        return test::waitUntil([&] { return !view.model()->busy() && view.model()->cachedPageCount() >= 1; });
    }
    test::RecordingPrompts prompts;
};

// The columns are sized once, to the first rows: the name column never
// narrower than its least width, the content column at most 2000 wide unless
// the name column is hidden, a hex excerpt counted as 130.
TEST_F(CollectionTable, ColumnsAreSizedToTheFirstRows)
{
    const std::string longText(6000, 'x');
    cli({"HSET", "short", "a", "b"});
    cli({"HSET", "long", "a", longText});
    cli({"SADD", "set", longText});
    // As text this would be far wider than the table; as hex it counts 130.
    cli({"SADD", "binary", std::string(3000, '\xff')});
    struct Case {
        const char* key;
        RedisKeyType type;
        int width;
        int name;    // expected name column width; -1 hidden
        int content; // expected content width; 0: fills the rest of the table
    };
    const Case cases[] = {
        {"short", RedisKeyType::hash, 800, 120, 0},
        {"long", RedisKeyType::hash, 800, 120, 2000},
        {"short", RedisKeyType::hash, 200, 120, 0}, // narrow: the least width holds
        {"missing", RedisKeyType::hash, 800, 120, 0},
        {"set", RedisKeyType::set, 800, -1, -2}, // no upper bound
        {"binary", RedisKeyType::set, 700, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " at " + std::to_string(c.width));
        std::unique_ptr<PagedCollectionView> view;
        if (c.type == RedisKeyType::hash)
            view = std::make_unique<HashKeyView>(context(c.key, c.type), prompts.prompts());
        else
            view = std::make_unique<SetKeyView>(context(c.key, c.type), prompts.prompts());
        view->resize(c.width, 300);
        view->show();
        view->start();
        ASSERT_TRUE(loaded(*view));
        QCoreApplication::processEvents();
        QTableView* table = view->tableView();
        // The last column stretches to the table's edge.
        const int rest = table->viewport()->width() - std::max(0, c.name);
        if (c.name < 0) {
            EXPECT_TRUE(table->isColumnHidden(0));
        } else {
            EXPECT_EQ(table->columnWidth(0), c.name);
        }
        if (c.content == 0)
            EXPECT_EQ(table->columnWidth(1), rest);
        else if (c.content == -2)
            EXPECT_GT(table->columnWidth(1), 2000);
        else
            EXPECT_EQ(table->columnWidth(1), c.content);
    }
}

TEST_F(CollectionTable, AlternatingRowsFollowTheTableStyleNotification)
{
    cli({"HSET", "h", "a", "b"});
    HashKeyView view(context("h", RedisKeyType::hash), prompts.prompts());
    EXPECT_TRUE(view.tableView()->alternatingRowColors());
    for (const bool alternating : {false, true}) {
        settings.store().setValue(QString::fromLatin1(SettingsKeys::alternatingRowBackgroundColor), alternating);
        EXPECT_TRUE(view.tableView()->alternatingRowColors()) << "changes only with the notification";
        NotificationCenter::defaultCenter().post(QStringLiteral("tableStyleChanged"));
        EXPECT_EQ(view.tableView()->alternatingRowColors(), alternating);
        settings.store().setValue(QString::fromLatin1(SettingsKeys::alternatingRowBackgroundColor), true);
        NotificationCenter::defaultCenter().post(QStringLiteral("tableStyleChanged"));
    }
    // A view made while the setting is off starts without them.
    settings.store().setValue(QString::fromLatin1(SettingsKeys::alternatingRowBackgroundColor), false);
    HashKeyView plain(context("h", RedisKeyType::hash), prompts.prompts());
    EXPECT_FALSE(plain.tableView()->alternatingRowColors());
}

TEST_F(CollectionTable, RecentSearchesAreKeptPerKeyType)
{
    cli({"HSET", "h", "alpha", "1", "beta", "2"});
    cli({"SADD", "s", "alpha"});
    auto search = [](PagedCollectionView& view, const QString& text) {
        view.setSearchBarShown(true);
        view.findChild<QLineEdit*>(QStringLiteral("searchField"))->setText(text);
        view.applySearch();
        return loaded(view);
    };
    auto menuTexts = [](PagedCollectionView& view) {
        QMenu* menu = view.searchesMenu();
        emit menu->aboutToShow();
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    };
    {
        HashKeyView view(context("h", RedisKeyType::hash), prompts.prompts());
        view.start();
        ASSERT_TRUE(loaded(view));
        EXPECT_EQ(menuTexts(view), QStringList{"No Recent Search"});
        ASSERT_TRUE(search(view, "al"));
        ASSERT_TRUE(search(view, "be"));
        ASSERT_TRUE(search(view, "al"));
        EXPECT_EQ(view.recentSearches(), (QStringList{"al", "be"}));
    }
    // Another hash view has them; a set view has its own.
    HashKeyView again(context("h", RedisKeyType::hash), prompts.prompts());
    again.start();
    ASSERT_TRUE(loaded(again));
    EXPECT_EQ(menuTexts(again), (QStringList{"Recents Searches", "al", "be", "-", "Clear Menu"}));
    SetKeyView set(context("s", RedisKeyType::set), prompts.prompts());
    EXPECT_TRUE(set.recentSearches().isEmpty());

    // Picking one searches again; clearing empties the list.
    QMenu* menu = again.searchesMenu();
    menu->actions().at(2)->trigger();
    ASSERT_TRUE(loaded(again));
    ASSERT_TRUE(again.model()->searchCriteria());
    EXPECT_EQ(again.model()->searchCriteria()->text, "be");
    ASSERT_EQ(again.model()->rows().size(), 1u);
    EXPECT_EQ(again.model()->rows().front().name, "beta");
    EXPECT_EQ(again.recentSearches(), (QStringList{"be", "al"}));
    emit menu->aboutToShow();
    menu->actions().last()->trigger();
    EXPECT_TRUE(again.recentSearches().isEmpty());
}

// The sidebar shows the selected row's name and content in value editors.
TEST_F(CollectionTable, SidebarShowsTheSelectedRow)
{
    cli({"HSET", "h", "name", "Ada", "prefs", R"({"theme":"dark"})"});
    auto* view = new HashKeyView(context("h", RedisKeyType::hash), prompts.prompts());
    std::unique_ptr<QSplitter> split(makePagedKeyContentSplit(view, nullptr));
    auto* sidebar = split->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar);
    split->resize(900, 400);
    split->show();
    view->start();
    ASSERT_TRUE(loaded(*view));
    EXPECT_TRUE(sidebar->noRowsLabel()->isVisibleTo(sidebar));
    for (int row = 0; row < 2; ++row) {
        const Field field = view->model()->rows()[size_t(row)];
        view->tableView()->selectRow(row);
        ASSERT_TRUE(sidebar->editor());
        SidebarEditorViewController* editor = sidebar->editor();
        ASSERT_TRUE(test::waitUntil([&] {
            return editor->nameSelector()->editor() && editor->valueSelector()->editor();
        }));
        EXPECT_EQ(editor->nameSelector()->decodedData(), field.name);
        EXPECT_EQ(editor->valueSelector()->decodedData(), field.content);
        EXPECT_EQ(editor->valueSelector()->viewerIndex(),
                  field.name == "prefs" ? FormatterSelector::json : FormatterSelector::plain);
        EXPECT_EQ(editor->valueSelector()->configId(), QStringLiteral("config-1"));
        EXPECT_FALSE(editor->saveButton()->isEnabled());
    }
    view->tableView()->selectAll();
    EXPECT_FALSE(sidebar->editor());
    EXPECT_EQ(sidebar->noRowsLabel()->text(), QStringLiteral("Multiple Rows Selected"));
}

// While a row's save waits for its reply, typing more does not enable Save
// again: a second press sends nothing. The reply enables it again when it
// failed, or when typing went on meanwhile.
TEST_F(CollectionTable, SidebarSaveStaysOffWhileTheSaveIsInFlight)
{
    // Holds every command sent while `hold` is set until the test lets them go.
    class HeldRedis : public AuditableRedis {
    public:
        explicit HeldRedis(std::shared_ptr<AuditableRedis> inner) : inner(std::move(inner)) {}
        bool isConnected() const override { return true; }
        bool isCluster() const override { return false; }
        vantor::EventLoop& eventLoop() const override { return inner->eventLoop(); }
        void release() { gate.succeed(); }
        std::shared_ptr<AuditableRedis> inner;
        std::atomic<bool> hold = false;
        std::atomic<int> held = 0;
        vantor::Promise<void> gate{inner->eventLoop()};

    protected:
        vantor::Future<vantor::RESPValue> sendCommand(const QString& c, RedisArgs a,
                                                      std::optional<std::vector<PendingCommand>> p, bool s) override
        {
            if (!hold)
                return inner->send(c, std::move(a), std::move(p), s);
            ++held;
            return gate.futureResult().flatMap([inner = inner, c, a = std::move(a), p = std::move(p), s]() mutable {
                return inner->send(c, std::move(a), std::move(p), s);
            });
        }
    };
    cli({"HSET", "h", "f", "v"});
    auto held = std::make_shared<HeldRedis>(redis);
    KeyContentContext heldContext = context("h", RedisKeyType::hash);
    heldContext.redis = held;
    auto* view = new HashKeyView(heldContext, prompts.prompts());
    std::unique_ptr<QSplitter> split(makePagedKeyContentSplit(view, nullptr));
    auto* sidebar = split->findChild<PagedKeyContentSidebarViewController*>();
    split->resize(900, 400);
    split->show();
    view->start();
    ASSERT_TRUE(loaded(*view));
    view->tableView()->selectRow(0);
    SidebarEditorViewController* editor = sidebar->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::waitUntil([&] { return editor->valueSelector()->editor() != nullptr; }));
    auto typeMore = [&](const QString& text) {
        // The editor builds its text view when it is first shown.
        CotTextView* textView = nullptr;
        ASSERT_TRUE(test::waitUntil(
            [&] { return (textView = editor->valueSelector()->findChild<CotTextView*>()) != nullptr; }));
        textView->moveCursor(QTextCursor::End);
        textView->insertPlainText(text);
    };
    typeMore(QStringLiteral("1"));
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
    held->hold = true;
    editor->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return held->held == 1; }));
    typeMore(QStringLiteral("2"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(editor->saveButton()->isEnabled());
    editor->saveButton()->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(held->held, 1);
    held->hold = false;
    held->release();
    ASSERT_TRUE(test::waitUntil([&] { return cli({"HGET", "h", "f"}) == "v1\n"; }));
    // The "2" typed meanwhile is not saved yet: Save comes back for it.
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
    EXPECT_TRUE(sidebar->hasUnsavedChanges());
}

// The sidebar's editors are compact (no gutter, no scroll bars of their own,
// the small font, no selection left on leaving them); Save follows the edits
// and saves the row.
TEST_F(CollectionTable, SidebarEditorsAreCompactAndSaveTheRow)
{
    cli({"HSET", "h", "name", "Ada"});
    auto* view = new HashKeyView(context("h", RedisKeyType::hash), prompts.prompts());
    std::unique_ptr<QSplitter> split(makePagedKeyContentSplit(view, nullptr));
    auto* sidebar = split->findChild<PagedKeyContentSidebarViewController*>();
    split->resize(900, 400);
    split->show();
    view->start();
    ASSERT_TRUE(loaded(*view));
    view->tableView()->selectRow(0);
    SidebarEditorViewController* editor = sidebar->editor();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::waitUntil([&] { return editor->valueSelector()->editor() != nullptr; }));
    FormatterSelector* value = editor->valueSelector();
    EXPECT_FALSE(value->enableLineNumberView);
    EXPECT_TRUE(value->smallFontSize);
    EXPECT_FALSE(value->embeddedInScrollView);
    EXPECT_TRUE(value->shouldClearSelectionWhenBlur);
    EXPECT_TRUE(value->isInline);
    auto* controller = value->editorWidget()->findChild<CotViewController*>();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(test::waitUntil([&] { return controller->textView() != nullptr; }));
    CotTextView* text = controller->textView();
    EXPECT_EQ(controller->lineNumberView(), nullptr);
    EXPECT_TRUE(text->shouldClearSelectionWhenBlur);
    EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    // Typing enables Save; taking it back disables it again.
    QTextCursor cursor = text->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral(" Lovelace"));
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
    text->undo();
    ASSERT_TRUE(test::waitUntil([&] { return !editor->saveButton()->isEnabled(); }));
    text->redo();
    ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));

    // The save reaches the server and leaves Save off.
    editor->saveButton()->click();
    ASSERT_TRUE(test::waitUntil([&] { return cli({"HGET", "h", "name"}) == "Ada Lovelace\n"; }));
    EXPECT_TRUE(prompts.alerts.empty());
    EXPECT_FALSE(editor->saveButton()->isEnabled());

    EXPECT_EQ(cli({"HGET", "h", "name"}), "Ada Lovelace\n");
}

// The sidebar editor's own context menu acts on the selection: opening it
// takes the focus from the editor, which keeps its selection then (it
// clears it only when the user leaves for another widget).
TEST_F(CollectionTable, SidebarContextMenuActsOnTheSelection)
{
    struct Case {
        const char* action;
        QString clipboard;
        QByteArray stored;  // the field after Save
    };
    const Case cases[] = {
        {"edit-copy", QStringLiteral("Lovelace"), {}},
        {"edit-cut", QStringLiteral("Lovelace"), "Ada "},
        {"edit-delete", QStringLiteral("before"), "Ada "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        cli({"DEL", "h"});
        cli({"HSET", "h", "name", "Ada Lovelace"});
        auto* view = new HashKeyView(context("h", RedisKeyType::hash), prompts.prompts());
        test::ShownWithSidebar shown = test::showWithSidebar(view);
        ASSERT_TRUE(shown.editor);
        auto* controller = shown.editor->valueSelector()->editorWidget()->findChild<CotViewController*>();
        ASSERT_TRUE(controller);
        ASSERT_TRUE(test::waitUntil([&] { return controller->textView() != nullptr; }));
        CotTextView* text = controller->textView();
        ASSERT_TRUE(text->shouldClearSelectionWhenBlur);
        shown.split->activateWindow();
        text->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return text->hasFocus(); }));
        QApplication::clipboard()->setText(QStringLiteral("before"));
        QTextCursor selection = text->textCursor();
        selection.setPosition(4);
        selection.setPosition(12, QTextCursor::KeepAnchor);
        text->setTextCursor(selection);

        // The menu the view opens on a right click, as the user sees it.
        const QPoint at = text->cursorRect(selection).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, text->viewport()->mapToGlobal(at));
        QApplication::sendEvent(text->viewport(), &event);
        QMenu* menu = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu && menu->isVisible();
        }));
        QAction* action = menu->findChild<QAction*>(QString::fromLatin1(c.action));
        ASSERT_TRUE(action);
        EXPECT_TRUE(action->isEnabled());
        action->trigger();
        menu->close();
        EXPECT_EQ(QApplication::clipboard()->text(), c.clipboard);
        if (c.stored.isEmpty()) {
            EXPECT_EQ(text->text(), QStringLiteral("Ada Lovelace"));
            EXPECT_FALSE(shown.editor->saveButton()->isEnabled());
        } else {
            EXPECT_EQ(text->text(), QString::fromUtf8(c.stored));
            ASSERT_TRUE(test::waitUntil([&] { return shown.editor->saveButton()->isEnabled(); }));
            shown.editor->saveButton()->click();
            ASSERT_TRUE(test::waitUntil([&] { return cli({"HGET", "h", "name"}) == c.stored.toStdString() + "\n"; }));
        }

        // Leaving the editor for another widget still clears the selection.
        ASSERT_TRUE(test::waitUntil([&] { return text->hasFocus(); }));
        text->selectAll();
        view->tableView()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(test::waitUntil([&] { return !text->hasFocus(); }));
        EXPECT_FALSE(text->textCursor().hasSelection());
    }
}

// Shift+Return in the sidebar editor is Return: Save stores the value's own
// line break, never a line separator.
TEST_F(CollectionTable, SidebarShiftReturnSavesTheValuesOwnLineBreak)
{
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"one\r\nAdaLovelace", "one\r\nAda\r\nLovelace"},
        {"AdaLovelace", "Ada\nLovelace"},
    };
    for (const auto& [value, saved] : cases) {
        SCOPED_TRACE(value.toStdString());
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("DEL"), {QByteArray("h")}).ok());
        ASSERT_TRUE(test::sendNow(*redis, QStringLiteral("HSET"), {QByteArray("h"), QByteArray("name"), value}).ok());
        auto* view = new HashKeyView(context("h", RedisKeyType::hash), prompts.prompts());
        test::ShownWithSidebar shown = test::showWithSidebar(view);
        ASSERT_TRUE(shown.editor);
        auto* controller = shown.editor->valueSelector()->editorWidget()->findChild<CotViewController*>();
        ASSERT_TRUE(controller);
        ASSERT_TRUE(test::waitUntil([&] { return controller->textView() != nullptr; }));
        CotTextView* text = controller->textView();
        QTextCursor caret = text->textCursor();
        caret.setPosition(int(text->document()->toRawText().indexOf(QStringLiteral("Lovelace"))));
        text->setTextCursor(caret);
        QTest::keyClick(text, Qt::Key_Return, Qt::ShiftModifier);
        ASSERT_TRUE(test::waitUntil([&] { return shown.editor->saveButton()->isEnabled(); }));
        // A click, as the user saves; it also leaves no Shift behind, which
        // the next table's row selection would read as extending.
        QTest::mouseClick(shown.editor->saveButton(), Qt::LeftButton);
        ASSERT_EQ(QGuiApplication::keyboardModifiers(), Qt::NoModifier);
        QByteArray stored;
        ASSERT_TRUE(test::waitUntil([&] {
            const auto reply = test::sendNow(*redis, QStringLiteral("HGET"), {QByteArray("h"), QByteArray("name")});
            const auto bytes = reply.ok() ? reply.value().data() : std::nullopt;
            stored = bytes ? QByteArray(bytes->data(), qsizetype(bytes->size())) : QByteArray();
            return stored != value;
        }));
        EXPECT_EQ(stored, saved);
        EXPECT_FALSE(stored.contains("\xE2\x80\xA8"));
    }
}

// Each text box sits right under its pop-ups, however tall the sidebar is;
// the room left over goes below them, with Save at the bottom.
TEST_F(CollectionTable, SidebarTextBoxesSitUnderTheirPopUpsAndSaveAtTheBottom)
{
    cli({"HSET", "h", "name", "Ada", "prefs", "{\"theme\":\"dark\",\"lang\":\"en\"}"});
    auto* view = new HashKeyView(context("h", RedisKeyType::hash), prompts.prompts());
    std::unique_ptr<QSplitter> split(makePagedKeyContentSplit(view, nullptr));
    auto* sidebar = split->findChild<PagedKeyContentSidebarViewController*>();
    split->resize(900, 600);
    split->show();
    view->start();
    ASSERT_TRUE(loaded(*view));
    for (int row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        view->tableView()->selectRow(row);
        SidebarEditorViewController* editor = sidebar->editor();
        ASSERT_TRUE(editor);
        for (FormatterSelector* selector : {editor->nameSelector(), editor->valueSelector()}) {
            ASSERT_TRUE(selector);
            CotTextView* text = nullptr;
            ASSERT_TRUE(test::waitUntil([&] {
                QCoreApplication::processEvents();
                return (text = selector->findChild<CotTextView*>()) != nullptr && text->isVisible();
            }));
            auto* encoder = selector->findChild<QComboBox*>(QStringLiteral("encoderButton"));
            ASSERT_TRUE(encoder);
            ASSERT_TRUE(test::waitUntil([&] {
                QCoreApplication::processEvents();
                const int gap = text->mapTo(editor, QPoint(0, 0)).y() -
                                encoder->mapTo(editor, QPoint(0, encoder->height())).y();
                return gap >= 0 && gap <= 12;
            })) << "text box " << text->mapTo(editor, QPoint(0, 0)).y() << ", pop-up bottom "
                << encoder->mapTo(editor, QPoint(0, encoder->height())).y();
        }
        const QPushButton* save = editor->saveButton();
        EXPECT_GE(save->mapTo(editor, QPoint(0, save->height())).y(), editor->height() - 16);
    }
}

// A row save that fails (a second client turned the key into a string, or
// the server refuses the user's write) shows the reason; a field a second
// client changed asks what to do, and Cancel writes nothing. Either way the
// same editor stays with the typing kept and Save enabled, and saves once
// the cause is gone. A saved row's editor may be built anew, so
// the test finds it again after each success.
TEST_F(CollectionTable, SidebarSaveFailureKeepsTheTypingAndGivesSaveBack)
{
    cli({"ACL", "SETUSER", "viewer", "on", ">pw", "~*", "&*", "+@all", "-@write"});
    struct Case {
        const char* name;
        std::string user;                  // empty: the default user
        std::vector<std::string> breakIt;  // a second client's command
        std::vector<std::string> mendIt;   // besides putting the field back
        QString reason;                    // part of the alert's (or the question's) text
        bool asks = false;                 // a question (answered Cancel) instead of an alert
    };
    const Case cases[] = {
        {"the key became a string", {}, {"SET", "h", "text"}, {}, QStringLiteral("the key holds another type of value now")},
        {"the field changed", {}, {"HSET", "h", "f", "other"}, {}, QStringLiteral("Someone else changed"), true},
        {"the user may not write", "viewer", {}, {"ACL", "SETUSER", "viewer", "+@write"},
         QStringLiteral("can't run this command")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cli({"DEL", "h"});
        cli({"HSET", "h", "f", "v"});
        KeyContentContext caseContext = context("h", RedisKeyType::hash);
        if (!c.user.empty()) {
            caseContext.redis = test::connectTo(*server, nullptr, c.user, "pw");
            ASSERT_TRUE(caseContext.redis);
        }
        auto* view = new HashKeyView(caseContext, prompts.prompts());
        std::unique_ptr<QSplitter> split(makePagedKeyContentSplit(view, nullptr));
        auto* sidebar = split->findChild<PagedKeyContentSidebarViewController*>();
        split->resize(1100, 400);
        split->show();
        view->start();
        ASSERT_TRUE(loaded(*view));
        view->tableView()->selectRow(0);
        QPointer<SidebarEditorViewController> editor = sidebar->editor();
        ASSERT_TRUE(editor);
        CotTextView* text = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            return editor->valueSelector()->editor() &&
                   (text = editor->valueSelector()->findChild<CotTextView*>()) != nullptr;
        }));
        text->moveCursor(QTextCursor::End);
        text->insertPlainText(QStringLiteral("1"));
        ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));

        if (!c.breakIt.empty())
            cli(c.breakIt);
        const std::size_t alertsBefore = prompts.alerts.size();
        const std::size_t chosenBefore = prompts.chosen.size();
        const std::size_t alertsAfter = alertsBefore + (c.asks ? 0 : 1);
        editor->saveButton()->click();
        if (c.asks) {
            ASSERT_TRUE(test::waitUntil([&] { return prompts.chosen.size() == chosenBefore + 1; }));
            EXPECT_TRUE(prompts.chosen.back().text.contains(c.reason)) << prompts.chosen.back().text.toStdString();
            EXPECT_EQ(prompts.chosen.back().button, QStringLiteral("Overwrite|Reload|Cancel"));
            ASSERT_TRUE(test::waitUntil([&] { return editor && editor->saveButton()->isEnabled(); }));
        } else {
            ASSERT_TRUE(test::waitUntil([&] { return prompts.alerts.size() == alertsBefore + 1; }));
            const Alert& alert = prompts.alerts.back();
            EXPECT_TRUE((alert.messageText + QLatin1Char(' ') + alert.informativeText).contains(c.reason))
                << alert.messageText.toStdString() << " / " << alert.informativeText.toStdString();
        }
        EXPECT_EQ(prompts.alerts.size(), alertsAfter);
        ASSERT_TRUE(editor);
        EXPECT_EQ(sidebar->editor(), editor.data());
        EXPECT_TRUE(editor->saveButton()->isEnabled());
        EXPECT_EQ(text->toPlainText(), QStringLiteral("v1"));
        EXPECT_NE(cli({"HGET", "h", "f"}), "v1\n");
        if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty() && c.user.empty()) {
            EXPECT_TRUE(split->grab().save(QDir(folder).filePath(QStringLiteral("sidebar-save-failed.png"))));
        }

        // The cause gone, the same typing saves.
        cli({"DEL", "h"});
        cli({"HSET", "h", "f", "v"});
        if (!c.mendIt.empty())
            cli(c.mendIt);
        editor->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return cli({"HGET", "h", "f"}) == "v1\n"; }));
        EXPECT_EQ(prompts.alerts.size(), alertsAfter);
        // The saved text is what the editor compares against now: taking the
        // typing back is a change to save again.
        SidebarEditorViewController* now = nullptr;
        CotTextView* nowText = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            now = sidebar->editor();
            return now && now->valueSelector()->decodedData() == "v1" && !now->saveButton()->isEnabled() &&
                   (nowText = now->valueSelector()->findChild<CotTextView*>()) != nullptr &&
                   nowText->toPlainText() == QStringLiteral("v1");
        }));
        nowText->moveCursor(QTextCursor::End);
        nowText->textCursor().deletePreviousChar();
        ASSERT_TRUE(test::waitUntil([&] { return now->saveButton()->isEnabled(); }));
        now->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return cli({"HGET", "h", "f"}) == "v\n"; }));
    }
    cli({"ACL", "DELUSER", "viewer"});
}

// Rows that are not edited in place (stream entries) say so in the sidebar.
TEST_F(CollectionTable, SidebarOfRowsThatAreNotEditable)
{
    cli({"XADD", "s", "1-1", "f", "v"});
    auto view = std::make_unique<StreamKeyView>(context("s", RedisKeyType::stream), prompts.prompts());
    PagedKeyContentSidebarViewController sidebar(view.get());
    sidebar.rowSelectionChanged(Field{"1-1", "f v"}, false);
    EXPECT_FALSE(sidebar.editor());
    EXPECT_EQ(sidebar.noRowsLabel()->text(), QStringLiteral("Row Is Not Editable"));
    sidebar.rowSelectionChanged(std::nullopt, true);
    EXPECT_EQ(sidebar.noRowsLabel()->text(), QStringLiteral("Multiple Rows Selected"));
    sidebar.rowSelectionChanged(std::nullopt, false);
    EXPECT_EQ(sidebar.noRowsLabel()->text(), QStringLiteral("No Row Selected"));
}

} // namespace
} // namespace dravo
