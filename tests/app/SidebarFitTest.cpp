/*
 * Opens a connection window on a live redis-server, selects a hash, puts its last row into the
 * sidebar's editor and measures whether the buttons there are cut off. The stages run in order,
 * since each needs what the one before loads: the key list, the hash's rows, the decoded value.
 * Only then are the widgets' rectangles compared with the scroll viewport and the window.
 */
#include "ManagerFixture.h"

#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "support/RedisServer.h"
#include "values/CollectionSidebar.h"
#include "values/FormatterSelector.h"
#include "values/KeyContentView.h"

#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>

namespace dravo {
namespace {

using test::manager::waitFor;

class SidebarFit : public test::manager::ManagerFixture {};

// Whether the widget lies wholly inside what the scroll view shows of the
// sidebar, and the sidebar inside its window.
bool wholeInside(QWidget* widget, QScrollArea* scroll, QWidget* window)
{
    const QRect shownPart = scroll->viewport()->rect();
    // mapTo() needs an ancestor of the widget and takes the scroll offset into account. In a
    // viewport 300 wide, a button 80 wide at x = 220 just fits; at x = 250 it would reach 330 and
    // fail.
    const QRect inViewport(widget->mapTo(scroll->viewport(), QPoint(0, 0)), widget->size());
    const QRect inWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
    // A hidden widget can still have a rectangle that fits, so visibility is checked too.
    return widget->isVisible() && shownPart.contains(inViewport) && window->rect().contains(inWindow);
}

// At the window's narrow default width the row editor's pop-ups and Save
// are all on screen: nothing is cut at the sidebar's right edge.
TEST_F(SidebarFit, PopUpsAndSaveLieInsideTheSidebarOfANarrowWindow)
{
    if (!vantor::test::redisServerAvailable())
        GTEST_SKIP() << "redis-server is not installed";
    vantor::test::RedisServer server;
    // Three fields give three table rows: the wait for the row count and selectRow(2) below depend
    // on it.
    server.cli({"HSET", "user:1042", "name", "Ada Lovelace", "email", "ada@example.com", "prefs",
                R"({"theme":"dark","lang":"en"})"});
    const ConfigPtr config = addConfig(QStringLiteral("narrow"), server.port());
    auto* page = qobject_cast<ManagerWindow*>(opener.openConnectionWindow(config, std::nullopt, std::nullopt));
    ASSERT_TRUE(page);
    ManagerTabHost* host = page->tabHost();
    host->resize(900, 700);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(host));
    auto* main = qobject_cast<MainSplitViewController*>(page->contentViewController());
    auto* list = dynamic_cast<BrowserKeyListPane*>(main->keyListViewController())->view();
    ASSERT_TRUE(waitFor([&] { return list->controller().model().root().keyLeafMap().find("user:1042"); }));
    KeyListModel& model = list->controller().model();
    list->outlineView()->selectRows({model.indexOf(KeyListItem(model.root().keyLeafMap().find("user:1042")))});
    auto* content = qobject_cast<KeyContentView*>(main->contentContainer()->contentViewController());
    ASSERT_TRUE(content);
    QTableView* table = nullptr;
    // The table is looked up anew on each poll, as the value view may not exist yet when the key
    // has just been selected.
    ASSERT_TRUE(waitFor([&] {
        table = content->valueView() ? content->valueView()->findChild<QTableView*>() : nullptr;
        return table && table->model()->rowCount() == 3;
    }));
    table->selectRow(2);
    auto* sidebar = content->findChild<PagedKeyContentSidebarViewController*>();
    ASSERT_TRUE(sidebar && sidebar->editor());
    SidebarEditorViewController* editor = sidebar->editor();
    ASSERT_TRUE(waitFor([&] { return editor->valueSelector()->editor() && !editor->valueSelector()->isDecoding(); }));
    auto* scroll = sidebar->findChild<QScrollArea*>(QStringLiteral("sidebarScrollView"));
    ASSERT_TRUE(scroll);
    // Lets the event loop handle layout still pending before positions are read.
    QTest::qWait(200);
    // Taken before the checks, so that a failing run leaves its picture too.
    if (const QString folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(host->grab().save(QDir(folder).filePath(QStringLiteral("sidebar-900.png"))));
    }

    // A missing button ends the test, as it can't be measured; a cut one is only recorded, so one
    // run reports all that don't fit.
    for (FormatterSelector* selector : {editor->nameSelector(), editor->valueSelector()}) {
        ASSERT_TRUE(selector);
        for (const char* name : {"viewerButton", "encoderButton", "configButton"}) {
            auto* widget = selector->findChild<QWidget*>(QString::fromLatin1(name));
            ASSERT_TRUE(widget) << name;
            EXPECT_TRUE(wholeInside(widget, scroll, host)) << name;
        }
    }
    EXPECT_TRUE(wholeInside(editor->saveButton(), scroll, host));
}

} // namespace
} // namespace dravo
