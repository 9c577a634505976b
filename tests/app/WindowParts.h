#pragma once

// The parts of a connection window that tests reach, and the steps a user
// takes in it: a key's row clicked, text typed, a database picked,
// Reconnect chosen.

#include "ManagerFixture.h"

#include "app/BrowserKeyListPane.h"
#include "app/ContainerViewController.h"
#include "app/MainSplitViewController.h"
#include "app/ManagerTabHost.h"
#include "app/ManagerWindow.h"
#include "browser/KeyListController.h"
#include "browser/KeyListOutlineView.h"
#include "browser/KeyListViewController.h"
#include "browser/TreeFolder.h"
#include "dialogs/AddRowViewControllers.h"
#include "editor/CotTextView.h"
#include "values/KeyContentView.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace dravo::test::manager {

inline MainSplitViewController* mainOf(ManagerWindow* page)
{
    return qobject_cast<MainSplitViewController*>(page->contentViewController());
}

inline KeyListViewController* keyListOf(ManagerWindow* page)
{
    auto* pane = dynamic_cast<BrowserKeyListPane*>(mainOf(page)->keyListViewController());
    return pane ? pane->view() : nullptr;
}

// The key list's row of `name`; invalid while the list does not hold it.
inline QModelIndex rowOf(ManagerWindow* page, const QByteArray& name)
{
    KeyListModel& model = keyListOf(page)->controller().model();
    TreeLeaf* leaf = model.root().keyLeafMap().find(name);
    return leaf ? model.indexOf(KeyListItem(leaf)) : QModelIndex();
}

// What the window shows beside its key list.
inline QWidget* contentOf(ManagerWindow* page)
{
    return mainOf(page)->contentContainer()->contentViewController();
}

inline void clickRow(ManagerWindow* page, const QModelIndex& row)
{
    KeyListOutlineView* outline = keyListOf(page)->outlineView();
    outline->scrollTo(row);
    QTest::mouseClick(outline->viewport(), Qt::LeftButton, {}, outline->visualRect(row).center());
}

// The key's view, once its row was clicked and its value view shows.
inline KeyContentView* openKey(ManagerWindow* page, const QByteArray& name)
{
    clickRow(page, rowOf(page, name));
    KeyContentView* content = nullptr;
    EXPECT_TRUE(waitFor([&] {
        content = qobject_cast<KeyContentView*>(contentOf(page));
        return content && content->context().name == name && content->valueView();
    }));
    return content;
}

// The text editor within `within`, once it shows its text.
inline CotTextView* readyText(QWidget* within)
{
    CotTextView* text = nullptr;
    EXPECT_TRUE(waitFor([&] {
        text = within ? within->findChild<CotTextView*>() : nullptr;
        return text && text->isVisible() && !text->isLoading();
    }));
    return text;
}

// A hash view's Add Row: the sheet filled in with `field` and `value`
// typed, then saved.
inline void addHashRow(KeyContentView* content, const QString& field, const QString& value)
{
    ASSERT_TRUE(content && content->valueView());
    content->valueView()->findChild<QAbstractButton*>(QStringLiteral("addRowButton"))->click();
    HashAddRowViewController* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] { return (sheet = content->findChild<HashAddRowViewController*>()); }));
    sheet->findChild<QLineEdit*>(QStringLiteral("fieldTextField"))->setText(field);
    CotTextView* text = readyText(sheet);
    ASSERT_TRUE(text);
    text->setFocus();
    QTest::keyClicks(text, value);
    auto* save = sheet->findChild<QPushButton*>(QStringLiteral("saveButton"));
    ASSERT_TRUE(waitFor([&] { return save->isEnabled(); }));
    save->click();
}

// Keys typed at the end of an editor's text.
inline void typeAtEnd(CotTextView* text, const QString& keys)
{
    ASSERT_TRUE(text);
    text->setFocus();
    QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(text, keys);
}

// The database selector, as the user picks an entry of its pop-up.
inline void pickDatabase(ManagerWindow* page, int db)
{
    auto* databases = keyListOf(page)->findChild<QComboBox*>(QStringLiteral("dbSelector"));
    ASSERT_TRUE(databases);
    ASSERT_TRUE(waitFor([&] { return databases->count() > db; }));
    databases->setCurrentIndex(db);
    emit databases->activated(db);
}

// Connection → Reconnect of the window's menu bar, as the user picks it.
inline void reconnect(ManagerWindow* page)
{
    auto* action = page->tabHost()->findChild<QAction*>(QStringLiteral("reconnectAction"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    action->trigger();
}

} // namespace dravo::test::manager
