// Clicks a large string key in the key list of a manager window connected to
// a redis-server of its own, as a user does, and times from the mouse press
// to the first paint of the value's editor with the value (or its first
// part) in it, and to the value decoded and in its viewer. Prints figures;
// run on demand (offscreen unless a display is set):
//   value_click_bench [rounds=5] [string MB=50]

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "ManagerBenchSupport.h"
#include "app/BrowserKeyListPane.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListOutlineView.h"
#include "browser/TreeFolder.h"
#include "editor/BinaryEditorViewController.h"
#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"
#include "editor/JSONEditorViewController.h"
#include "editor/LazyLineView.h"
#include "values/FormatterSelector.h"
#include "values/StringKeyView.h"
#include "values/StringValueController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

using namespace dravo;

namespace {

// The painting widget of a selector's editor once it holds the value's text
// or bytes (or their first part).
QWidget* paintedEditor(FormatterSelector* selector)
{
    if (!selector->editorWidget())
        return nullptr;
    if (auto* text = qobject_cast<JSONEditorViewController*>(selector->editorWidget())) {
        // A big text, or the first part of one, is drawn by a lazy view.
        if (LazyLineView* lazy = text->lazyView())
            return lazy->viewport();
        CotTextView* view = text->controller() ? text->controller()->textView() : nullptr;
        if (!view || view->document()->characterCount() <= 1)
            return nullptr;
        return view->viewport();
    }
    if (auto* binary = qobject_cast<BinaryEditorViewController*>(selector->editorWidget()))
        return binary->model()->data().isEmpty() ? nullptr : binary->hexView()->viewport();
    return nullptr;
}

// The string view of `key` in the window, if it shows that key.
StringKeyView* stringView(QWidget* window, const QByteArray& key)
{
    for (StringKeyView* view : window->findChildren<StringKeyView*>())
        if (view->controller()->context().name == key)
            return view;
    return nullptr;
}

// Notes the first paint of the editor of `key` with its value in it.
class FirstPaint : public QObject {
public:
    FirstPaint(QWidget* window, QByteArray key) : window_(window), key_(std::move(key))
    {
        qApp->installEventFilter(this);
    }
    ~FirstPaint() override { qApp->removeEventFilter(this); }
    std::optional<double> atMs;
    QElapsedTimer clock;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!atMs && event->type() == QEvent::Paint) {
            StringKeyView* view = stringView(window_, key_);
            if (view && watched == paintedEditor(view->selector()))
                atMs = double(clock.nsecsElapsed()) / 1e6;
        }
        return false;
    }

private:
    QWidget* window_;
    QByteArray key_;
};

void report(const char* what, std::vector<double> ms)
{
    if (ms.empty())
        return;
    std::sort(ms.begin(), ms.end());
    std::printf("%-34s median %7.1f ms   min %7.1f ms   max %7.1f ms   (%zu rounds)\n", what, ms[ms.size() / 2],
                ms.front(), ms.back(), ms.size());
}

} // namespace

int main(int argc, char* argv[])
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const long mb = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;

    bench::SavedConnection saved(0);
    // The values are made by the server (no argument of tens of megabytes).
    const std::string count = std::to_string((mb << 20) / 45);
    saved.server.cli({"EVAL", "return redis.call('SET', KEYS[1], '[' .. string.rep(ARGV[1], ARGV[2]) .. '{}]')", "1",
                      "one-line JSON", R"({"id":12345,"name":"a name","tags":["x","y"]},)", count});
    saved.server.cli({"EVAL", "return redis.call('SET', KEYS[1], '[\\n' .. string.rep(ARGV[1], ARGV[2]) .. '  {}\\n]')",
                      "1", "multi-line JSON", "  {\"id\": 12345, \"name\": \"a name\", \"x\": 1},\n", count});
    saved.server.cli({"EVAL",
                      "local t = {} for i = 0, 255 do t[#t + 1] = string.char((i * 167 + 13) % 256) end "
                      "return redis.call('SET', KEYS[1], string.rep(table.concat(t), ARGV[1]))",
                      "1", "binary", std::to_string((mb << 20) / 256)});
    const std::vector<QByteArray> keys{"one-line JSON", "multi-line JSON", "binary"};

    auto* page =
        qobject_cast<ManagerWindow*>(saved.opener.openConnectionWindow(saved.config, std::nullopt, std::nullopt));
    if (!page)
        return 1;
    QWidget* window = page->tabHost();
    window->resize(1400, 900);
    window->show();
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* pane = dynamic_cast<BrowserKeyListPane*>(main->keyListViewController());
    KeyListModel& model = pane->view()->controller().model();
    KeyListOutlineView* outline = pane->view()->outlineView();
    if (!QTest::qWaitFor([&] { return bench::listedKeys(page) == keys.size(); }, 20000)) {
        std::fprintf(stderr, "the keys were not listed\n");
        return 1;
    }
    std::printf("Clicking a %ld MB string in the key list of a manager window, on loopback\n", mb);
    std::vector<std::vector<double>> painted(keys.size()), decoded(keys.size());
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < keys.size(); ++k) {
            TreeLeaf* leaf = model.root().keyLeafMap().find(keys[k]);
            if (!leaf)
                return 1;
            const QPoint row = outline->visualRect(model.indexOf(leaf)).center();
            FirstPaint paint(window, keys[k]);
            std::optional<double> shownMs;
            paint.clock.start();
            QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, row);
            QMetaObject::Connection connection;
            const bool done = QTest::qWaitFor(
                [&] {
                    StringKeyView* view = stringView(window, keys[k]);
                    if (view && !connection)
                        connection = QObject::connect(view->selector(), &FormatterSelector::contentShown, view, [&] {
                            if (!shownMs)
                                shownMs = double(paint.clock.nsecsElapsed()) / 1e6;
                        });
                    return paint.atMs && shownMs;
                },
                60000);
            QObject::disconnect(connection);
            if (!done) {
                std::fprintf(stderr, "%s: no value shown\n", keys[k].constData());
                return 1;
            }
            painted[k].push_back(*paint.atMs);
            decoded[k].push_back(*shownMs);
        }
    }
    for (std::size_t k = 0; k < keys.size(); ++k) {
        report((keys[k] + ": first paint").constData(), painted[k]);
        report((keys[k] + ": decoded and shown").constData(), decoded[k]);
    }
    delete window;
    QCoreApplication::processEvents();
    SettingsStore::setStandard(nullptr);
    return 0;
}
