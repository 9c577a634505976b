#include "CollectionViewsTestSupport.h"

#include "editor/CotTextView.h"
#include "values/CollectionSheets.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/HashKeyView.h"
#include "values/ListKeyView.h"
#include "values/SetKeyView.h"
#include "values/WriteRefusal.h"
#include "values/ZSetKeyView.h"

#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTableView>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace dravo {
namespace {

class RefusedStep : public test::SharedServerTest {
protected:
    void TearDown() override
    {
        CollectionSheets::shared().openSingleValue = {};
        if (server)
            cli({"ACL", "DELUSER", "writer"});
    }
    static std::unique_ptr<PagedCollectionView> makeView(const KeyContentContext& ctx, const ValuePrompts& prompts)
    {
        switch (ctx.type.value_or(RedisKeyType::string)) {
        case RedisKeyType::hash: return std::make_unique<HashKeyView>(ctx, prompts);
        case RedisKeyType::zset: return std::make_unique<ZSetKeyView>(ctx, prompts);
        case RedisKeyType::list: return std::make_unique<ListKeyView>(ctx, prompts);
        default: return std::make_unique<SetKeyView>(ctx, prompts);
        }
    }
    // What the key holds, one line per element (a hash's field and value, a
    // sorted set's member and score); in order for a list, sorted otherwise.
    std::vector<std::string> stored(RedisKeyType type)
    {
        std::vector<std::string> read;
        switch (type) {
        case RedisKeyType::list: read = {"LRANGE", "k", "0", "-1"}; break;
        case RedisKeyType::hash: read = {"HGETALL", "k"}; break;
        case RedisKeyType::zset: read = {"ZRANGE", "k", "0", "-1", "WITHSCORES"}; break;
        default: read = {"SMEMBERS", "k"}; break;
        }
        std::vector<std::string> lines;
        std::string text = cli(read);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        if (type == RedisKeyType::hash || type == RedisKeyType::zset) {
            std::vector<std::string> pairs;
            for (std::size_t i = 0; i + 1 < lines.size(); i += 2)
                pairs.push_back(lines[i] + " " + lines[i + 1]);
            lines = std::move(pairs);
        }
        if (type != RedisKeyType::list)
            std::sort(lines.begin(), lines.end());
        return lines;
    }
    static int rowOf(PagedCollectionView& view, const QByteArray& content)
    {
        for (int row = 0; view.model()->rowAt(row); ++row)
            if (view.model()->rowAt(row)->content == content)
                return row;
        return -1;
    }
    // Types at the end of the selector's editor.
    static void type(FormatterSelector* selector, const QString& text)
    {
        CotTextView* view = nullptr;
        ASSERT_TRUE(test::waitUntil([&] { return (view = selector->findChild<CotTextView*>()) != nullptr; }));
        view->moveCursor(QTextCursor::End);
        view->insertPlainText(text);
    }
    test::RecordingPrompts prompts;
};

// Every write of several steps, as the user starts it, by a user whom the
// server refuses the step that comes after the first write: the user is
// told the server refused, and the key and the table stay as they were.
TEST_F(RefusedStep, AWriteRefusedAtALaterStepLeavesTheKeyAsItWas)
{
    enum class Path { deleteRow, nameSheet, contentSheet, sidebarName, sidebarContent };
    struct Case {
        const char* name;
        RedisKeyType type;
        std::vector<std::string> seed;
        const char* refused; // the command the user may not run
        QByteArray row;      // the content of the row acted on
        Path path;
        QString typed;       // the new name or content; appended in the sidebar
        bool scripts = true; // whether the user may run scripts
    };
    // Every case again for a user who may not run scripts: the same writes
    // are made without them, all or nothing.
    const auto withoutScripts = [](Case c) {
        c.scripts = false;
        return c;
    };
    const Case withScripts[] = {
        {"list row delete", RedisKeyType::list, {"RPUSH", "k", "alpha", "beta", "gamma"}, "lrem", "beta",
         Path::deleteRow, {}},
        {"hash field rename in its sheet", RedisKeyType::hash, {"HSET", "k", "f", "v", "g", "w"}, "hdel", "v",
         Path::nameSheet, QStringLiteral("fX")},
        {"hash field rename in the sidebar", RedisKeyType::hash, {"HSET", "k", "f", "v", "g", "w"}, "hdel", "v",
         Path::sidebarName, QStringLiteral("X")},
        {"set member edit in its sheet", RedisKeyType::set, {"SADD", "k", "alpha", "beta", "gamma"}, "srem", "beta",
         Path::contentSheet, QStringLiteral("betaX")},
        {"set member edit in the sidebar", RedisKeyType::set, {"SADD", "k", "alpha", "beta", "gamma"}, "srem",
         "beta", Path::sidebarContent, QStringLiteral("X")},
        {"sorted-set member edit in its sheet", RedisKeyType::zset, {"ZADD", "k", "1", "one", "2", "two"}, "zrem",
         "two", Path::contentSheet, QStringLiteral("twoX")},
        {"sorted-set member edit in the sidebar", RedisKeyType::zset, {"ZADD", "k", "1", "one", "2", "two"},
         "zrem", "two", Path::sidebarContent, QStringLiteral("X")},
        {"list row delete without LSET", RedisKeyType::list, {"RPUSH", "k", "alpha", "beta", "gamma"}, "lset",
         "beta", Path::deleteRow, {}},
    };
    std::vector<Case> cases(std::begin(withScripts), std::end(withScripts));
    for (const Case& c : withScripts)
        cases.push_back(withoutScripts(c));
    // Each case on its own: a failed assertion ends only its case.
    const auto run = [&](const Case& c) {
        cli({"DEL", "k"});
        cli(c.seed);
        cli({"ACL", "SETUSER", "writer", "reset", "on", ">pw", "~*", "&*", "+@all", std::string("-") + c.refused});
        if (!c.scripts)
            cli({"ACL", "SETUSER", "writer", "-@scripting"});
        const std::vector<std::string> before = stored(c.type);
        prompts.alerts.clear();
        prompts.answers = {true}; // the deletion's question
        std::optional<SingleValueSheetRequest> sheet;
        CollectionSheets::shared().openSingleValue = [&](SingleValueSheetRequest r) { sheet = std::move(r); };

        KeyContentContext ctx = context("k", c.type);
        ctx.redis = test::connectTo(*server, nullptr, "writer", "pw");
        ASSERT_TRUE(ctx.redis);
        auto* view = makeView(ctx, prompts.prompts()).release();
        auto shown = test::showWithSidebar(view);
        ASSERT_TRUE(shown.editor);
        const int row = rowOf(*view, c.row);
        ASSERT_GE(row, 0);
        const Field shownRow = *view->model()->rowAt(row);
        view->tableView()->selectRow(row);
        SidebarEditorViewController* editor = shown.sidebar->editor();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(test::waitUntil([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }));

        QString refusal; // the alert's or the sheet's texts
        switch (c.path) {
        case Path::deleteRow: {
            view->deleteSelectedRows();
            ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty() && !view->model()->busy(); }));
            refusal = prompts.alerts.front().messageText + QLatin1Char(' ') + prompts.alerts.front().informativeText;
            break;
        }
        case Path::nameSheet:
        case Path::contentSheet: {
            if (c.path == Path::nameSheet)
                view->editName(row);
            else
                view->editContent(row);
            ASSERT_TRUE(sheet && sheet->callback);
            const SheetFuture saved = sheet->callback(c.typed.toUtf8());
            ASSERT_TRUE(saved);
            const auto result = test::await(*saved);
            ASSERT_FALSE(result.ok()) << "the sheet stays open with the error";
            const auto alert = valueWriteAlert(result.error());
            ASSERT_TRUE(alert);
            refusal = alert->messageText + QLatin1Char(' ') + alert->informativeText;
            break;
        }
        case Path::sidebarName:
        case Path::sidebarContent: {
            type(c.path == Path::sidebarName ? editor->nameSelector() : editor->valueSelector(), c.typed);
            ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
            editor->saveButton()->click();
            ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty() && editor->saveButton()->isEnabled(); }));
            refusal = prompts.alerts.front().messageText + QLatin1Char(' ') + prompts.alerts.front().informativeText;
            break;
        }
        }
        EXPECT_TRUE(refusal.contains(QLatin1String("The server refused the change"))) << refusal.toStdString();
        // The command refused, in words; never a script the user did not run.
        EXPECT_TRUE(refusal.contains(QStringLiteral("this user may not run %1.").arg(QString::fromLatin1(c.refused).toUpper())))
            << refusal.toStdString();
        EXPECT_FALSE(refusal.contains(QLatin1String("script"), Qt::CaseInsensitive)) << refusal.toStdString();
        EXPECT_TRUE(prompts.chosen.empty());
        EXPECT_EQ(stored(c.type), before);
        EXPECT_EQ(view->model()->rowAt(row), shownRow) << "the table shows what the key holds";

        // Allowed the command, the same user makes the same change.
        cli({"ACL", "SETUSER", "writer", std::string("+") + c.refused});
        if (c.path == Path::deleteRow) {
            prompts.answers = {true};
            view->deleteSelectedRows();
            ASSERT_TRUE(test::waitUntil([&] { return stored(c.type) != before; }));
            EXPECT_EQ(stored(c.type), (std::vector<std::string>{"alpha", "gamma"}));
        } else if (c.path == Path::sidebarName || c.path == Path::sidebarContent) {
            editor->saveButton()->click();
            ASSERT_TRUE(test::waitUntil([&] { return stored(c.type) != before; }));
        } else {
            ASSERT_TRUE(test::await(*sheet->callback(c.typed.toUtf8())).ok());
        }
        EXPECT_EQ(stored(c.type).size(), before.size() - (c.path == Path::deleteRow ? 1 : 0));
        EXPECT_EQ(prompts.alerts.size(), c.path == Path::contentSheet || c.path == Path::nameSheet ? 0u : 1u);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.scripts ? "" : ", no scripts"));
        run(c);
    }
}

// A list row edited in the sidebar by a user who may not run LSET: with
// scripts the server refuses the LSET inside the script (Redis 7.0 words it
// "ERR The user executing the script can't run this command or
// subcommand", later versions NOPERM), without them inside the transaction.
// Either way the user is told it is a permission refusal and that nothing
// changed, and is not sent to look at the key.
TEST_F(RefusedStep, AListEditRefusedForPermissionSaysNothingChanged)
{
    for (const bool scripts : {true, false}) {
        SCOPED_TRACE(scripts ? "with scripts" : "without scripts");
        cli({"DEL", "k"});
        cli({"RPUSH", "k", "alpha", "beta", "gamma"});
        cli({"ACL", "SETUSER", "writer", "reset", "on", ">pw", "~*", "&*", "+@all", "-lset"});
        if (!scripts)
            cli({"ACL", "SETUSER", "writer", "-@scripting"});
        prompts.alerts.clear();
        KeyContentContext ctx = context("k", RedisKeyType::list);
        ctx.redis = test::connectTo(*server, nullptr, "writer", "pw");
        ASSERT_TRUE(ctx.redis);
        auto* view = makeView(ctx, prompts.prompts()).release();
        auto shown = test::showWithSidebar(view);
        ASSERT_TRUE(shown.editor);
        const int row = rowOf(*view, "beta");
        ASSERT_GE(row, 0);
        view->tableView()->selectRow(row);
        SidebarEditorViewController* editor = shown.sidebar->editor();
        ASSERT_TRUE(editor);
        ASSERT_TRUE(test::waitUntil([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }));
        type(editor->valueSelector(), QStringLiteral("X"));
        ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
        editor->saveButton()->click();
        ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty() && editor->saveButton()->isEnabled(); }));

        const Alert& told = prompts.alerts.front();
        EXPECT_TRUE(told.messageText.startsWith(QLatin1String("The server refused the change: this user may not run ")))
            << told.messageText.toStdString();
        EXPECT_TRUE(told.informativeText.endsWith(QLatin1String("Nothing was changed.")))
            << told.informativeText.toStdString();
        EXPECT_FALSE(told.informativeText.contains(QLatin1String("Refresh"))) << told.informativeText.toStdString();
        EXPECT_EQ(stored(RedisKeyType::list), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    }
}

// A field renamed, or a member changed, in its sheet is what the row's
// sidebar editor shows and saves from then on. Typing the editor held
// stays, and its save says in words that the row changed, writing nothing.
TEST_F(RefusedStep, TheSidebarFollowsItsRowChangedInASheet)
{
    struct Case {
        const char* name;
        RedisKeyType type;
        std::vector<std::string> seed;
        bool nameSheet;           // the name (field) sheet, else the content sheet
        QByteArray sheetValue;    // what the sheet saves
        Field after;              // the row after the sheet's save
        bool typedBefore = false; // typing in the sidebar's content editor before the sheet
    };
    const Case cases[] = {
        {"hash field renamed", RedisKeyType::hash, {"HSET", "k", "f", "v"}, true, "g", Field{"g", "v"}},
        {"hash value changed", RedisKeyType::hash, {"HSET", "k", "f", "v"}, false, "w", Field{"f", "w"}},
        {"set member changed", RedisKeyType::set, {"SADD", "k", "beta"}, false, "betaX", Field{{}, "betaX"}},
        {"sorted-set member changed", RedisKeyType::zset, {"ZADD", "k", "2", "two"}, false, "twoX",
         Field{"2", "twoX"}},
        {"hash field renamed under typing", RedisKeyType::hash, {"HSET", "k", "f", "v"}, true, "g", Field{"g", "v"},
         true},
    };
    const auto run = [&](const Case& c) {
        cli({"DEL", "k"});
        cli(c.seed);
        prompts.alerts.clear();
        std::optional<SingleValueSheetRequest> sheet;
        CollectionSheets::shared().openSingleValue = [&](SingleValueSheetRequest r) { sheet = std::move(r); };
        auto* view = makeView(context("k", c.type), prompts.prompts()).release();
        auto shown = test::showWithSidebar(view);
        QPointer<SidebarEditorViewController> editor = shown.editor;
        ASSERT_TRUE(editor);
        if (c.typedBefore) {
            type(editor->valueSelector(), QStringLiteral("1"));
            ASSERT_TRUE(test::waitUntil([&] { return editor->saveButton()->isEnabled(); }));
        }

        if (c.nameSheet)
            view->editName(0);
        else
            view->editContent(0);
        ASSERT_TRUE(sheet && sheet->callback);
        ASSERT_TRUE(test::await(*sheet->callback(c.sheetValue)).ok());
        ASSERT_EQ(view->model()->rowAt(0), c.after);

        if (c.typedBefore) {
            // The typing is kept; its row is gone.
            ASSERT_TRUE(editor);
            EXPECT_EQ(shown.sidebar->editor(), editor.data());
            EXPECT_TRUE(editor->hasUnsavedChanges());
            editor->saveButton()->click();
            ASSERT_TRUE(test::waitUntil([&] { return !prompts.alerts.empty() && editor->saveButton()->isEnabled(); }));
            const Alert& alert = prompts.alerts.front();
            EXPECT_EQ(alert.informativeText, QStringLiteral("The row was changed after this editor showed it, so "
                                                            "nothing was written. Select the row again to edit it "
                                                            "as it is now."))
                << alert.messageText.toStdString() << " / " << alert.informativeText.toStdString();
            EXPECT_TRUE(editor->hasUnsavedChanges());
            EXPECT_EQ(stored(c.type), (std::vector<std::string>{"g v"}));
            return;
        }

        // The editor shows the row as it is now, with nothing to save.
        SidebarEditorViewController* now = nullptr;
        ASSERT_TRUE(test::waitUntil([&] {
            now = shown.sidebar->editor();
            return now && now->field() == c.after && now->valueSelector()->decodedData() == c.after.content &&
                   (!now->nameSelector() || now->nameSelector()->decodedData() == c.after.name);
        }));
        EXPECT_FALSE(now->saveButton()->isEnabled());
        // Its save goes to the row as it is now.
        type(now->valueSelector(), QStringLiteral("1"));
        ASSERT_TRUE(test::waitUntil([&] { return now->saveButton()->isEnabled(); }));
        now->saveButton()->click();
        const Field saved{c.after.name, c.after.content + "1"};
        ASSERT_TRUE(test::waitUntil([&] { return view->model()->rowAt(0) == saved; }));
        EXPECT_TRUE(prompts.alerts.empty()) << prompts.alerts.front().informativeText.toStdString();
        std::vector<std::string> expected;
        if (c.type == RedisKeyType::set)
            expected = {saved.content.toStdString()};
        else if (c.type == RedisKeyType::zset)
            expected = {saved.content.toStdString() + " " + saved.name.toStdString()};
        else
            expected = {saved.name.toStdString() + " " + saved.content.toStdString()};
        EXPECT_EQ(stored(c.type), expected);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
    }
}

} // namespace
} // namespace dravo
