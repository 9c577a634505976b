#include "browser/KeyListModel.h"
#include "browser/KeyListOutlineView.h"

#include <QAbstractItemModelTester>
#include <QAccessible>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <random>

using namespace dravo;

namespace {

// A shown row as a plain walk of the model finds it.
struct Row {
    QModelIndex index;
    qint64 top = 0;
    int level = 0;
    int height = 0;
};

std::vector<Row> shownRows(const KeyListModel& model, const KeyListOutlineView& view)
{
    std::vector<Row> rows;
    qint64 y = 0;
    std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent, int level) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            const int height = KeyListModel::rowHeight(model.itemAt(i));
            rows.push_back({i, y, level, height});
            y += height;
            if (view.isExpanded(i))
                walk(i, level + 1);
        }
    };
    walk({}, 0);
    return rows;
}

QString nameOf(const QModelIndex& index)
{
    return index.isValid() ? index.data().toString() + "@" + QString::number(index.row()) : QStringLiteral("none");
}

// Every position the view works out matches the walk: rectangles, hits at
// a row's first and last pixel, the rows above and below, the total height.
::testing::AssertionResult layoutMatches(const KeyListModel& model, const KeyListOutlineView& view)
{
    const std::vector<Row> rows = shownRows(model, view);
    const qint64 total = rows.empty() ? 0 : rows.back().top + rows.back().height;
    if (view.contentHeight() != total)
        return ::testing::AssertionFailure() << "height " << view.contentHeight() << ", walk " << total;
    const int offset = int(view.visualRect(model.index(0, 0)).top());
    for (std::size_t k = 0; k < rows.size(); ++k) {
        const Row& row = rows[k];
        const QRect r = view.visualRect(row.index);
        const QString name = nameOf(row.index);
        if (r.top() - offset != row.top || r.height() != row.height || r.left() != (row.level + 1) * view.indentation())
            return ::testing::AssertionFailure() << "rectangle of " << name.toStdString() << " at " << row.top;
        for (int y : {r.top(), r.bottom()}) {
            if (view.indexAt(QPoint(r.left() + 1, y)) != row.index)
                return ::testing::AssertionFailure()
                       << "hit at " << y << ": " << nameOf(view.indexAt(QPoint(1, y))).toStdString() << " for "
                       << name.toStdString();
        }
        if (view.shownRowNumber(row.index) != qsizetype(k) || view.shownRow(qsizetype(k)) != row.index)
            return ::testing::AssertionFailure() << "row number of " << name.toStdString() << " (" << k << ")";
        const QModelIndex below = k + 1 < rows.size() ? rows[k + 1].index : QModelIndex();
        const QModelIndex above = k > 0 ? rows[k - 1].index : QModelIndex();
        if (view.indexBelow(row.index) != below || view.indexAbove(row.index) != above)
            return ::testing::AssertionFailure() << "neighbours of " << name.toStdString();
    }
    if (view.indexAt(QPoint(30, int(total - offset))).isValid())
        return ::testing::AssertionFailure() << "a row below the last one";
    if (view.shownRowCount() != qsizetype(rows.size()) || view.shownRow(qsizetype(rows.size())).isValid())
        return ::testing::AssertionFailure() << "row count " << view.shownRowCount() << ", walk " << rows.size();
    return ::testing::AssertionSuccess();
}

QList<RedisKey> keysNamed(const QList<QByteArray>& names)
{
    QList<RedisKey> keys;
    for (const auto& n : names)
        keys << RedisKey{n, std::nullopt};
    return keys;
}

// prefix0, prefix1, … prefix(count - 1).
QList<QByteArray> numbered(const QByteArray& prefix, int count)
{
    QList<QByteArray> names;
    for (int i = 0; i < count; ++i)
        names << prefix + QByteArray::number(i);
    return names;
}

std::vector<QModelIndex> foldersOf(const KeyListModel& model)
{
    std::vector<QModelIndex> folders;
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < model.rowCount(parent); ++r) {
            const QModelIndex i = model.index(r, 0, parent);
            if (model.hasChildren(i)) {
                folders.push_back(i);
                walk(i);
            }
        }
    };
    walk({});
    return folders;
}

QStringList selectedNames(const KeyListOutlineView& view)
{
    QStringList names;
    for (const QModelIndex& i : view.selectedRows())
        names << i.data().toString();
    return names;
}

} // namespace

TEST(KeyListModel, RowsHeightSumsTheRowHeightsOfAnyRange)
{
    KeyListModel model;
    model.insertKeys(keysNamed({"a:1", "a:2", "b:x:1", "top", "c:1", "other", "a:3"}), ":", 5);
    model.setFavorites({"fav:1", "fav2"});
    KeyListStatus status;
    status.hasScanner = true;
    status.cursor = QStringLiteral("12"); // more to scan: the scan-more row is there
    model.setStatus(status);
    const QModelIndex favorites = model.indexOf(KeyListMarker::favorites);
    ASSERT_TRUE(favorites.isValid());
    for (const QModelIndex& parent : {QModelIndex(), favorites, model.indexOf(model.root().childFolder("a")),
                                      model.indexOf(model.root().childFolder("b"))}) {
        const int rows = model.rowCount(parent);
        for (int first = 0; first <= rows + 1; ++first) {
            for (int count = 0; count <= rows + 2; ++count) {
                qint64 sum = 0;
                for (int r = first; r < std::min(rows, first + count); ++r)
                    sum += KeyListModel::rowHeight(model.itemAt(model.index(r, 0, parent)));
                ASSERT_EQ(model.rowsHeight(parent, first, count), sum)
                    << parent.data().toString().toStdString() << " " << first << "+" << count;
            }
        }
    }
}

// Random batches, unfolding, folding and removals: after each step every
// position agrees with a plain walk of the rows.
TEST(KeyListOutlineView, PositionsFollowEveryChangeOfRowsAndExpansion)
{
    for (unsigned seed : {1u, 7u, 42u}) {
        std::mt19937 random(seed);
        KeyListModel model;
        KeyListOutlineView view;
        view.setModel(&model);
        view.resize(300, 200);
        view.show();
        QList<QByteArray> listed;
        const QList<QByteArray> parts{"a", "b", "c", "dd", "e"};
        for (int round = 0; round < 20; ++round) {
            QList<QByteArray> names;
            for (int i = 0, n = int(random() % 30); i < n; ++i) {
                QByteArray name;
                for (int depth = int(random() % 4); depth > 0; --depth)
                    name += parts[int(random() % parts.size())] + ":";
                names << name + QByteArray::number(int(random() % 50));
            }
            model.insertKeys(keysNamed(names), ":", 4);
            listed << names;
            if (round % 6 == 3)
                model.setFavorites({"fav:" + QByteArray::number(round), "fav"});
            const std::vector<QModelIndex> folders = foldersOf(model);
            for (int i = 0; i < 4 && !folders.empty(); ++i) {
                const QModelIndex f = folders[random() % folders.size()];
                if (random() % 3 == 0)
                    view.collapse(f);
                else
                    view.expand(f); // also inside folded rows
            }
            // Special rows come and go with the scanner's state; the view
            // sits anywhere (rows above its top move the position).
            KeyListStatus status;
            status.hasScanner = random() % 4 != 0;
            status.scanning = random() % 2 == 0;
            if (random() % 3 != 0)
                status.cursor = random() % 2 ? QStringLiteral("0") : QStringLiteral("17");
            status.alreadyFetched = true;
            model.setStatus(status);
            view.verticalScrollBar()->setValue(int(random() % std::uint32_t(view.verticalScrollBar()->maximum() + 1)));
            for (int i = 0; i < 3 && !listed.isEmpty(); ++i)
                model.removeKey(listed.takeAt(int(random() % listed.size())));
            QCoreApplication::processEvents();
            ASSERT_TRUE(layoutMatches(model, view)) << "seed " << seed << ", round " << round;
        }
        // A row inside a folded folder has no place.
        for (const QModelIndex& f : foldersOf(model)) {
            if (!view.isExpanded(f)) {
                EXPECT_FALSE(view.visualRect(model.index(0, 0, f)).isValid());
                break;
            }
        }
    }
}

TEST(KeyListOutlineView, ARemovedFolderForgetsItsUnfoldingAndRowsLeaveWithIt)
{
    KeyListModel model;
    KeyListOutlineView view;
    view.setModel(&model);
    model.insertKeys(keysNamed({"gone:1", "gone:2", "kept:1"}), ":", 5);
    view.expand(model.indexOf(model.root().childFolder("gone")));
    view.expand(model.indexOf(model.root().childFolder("kept")));
    model.removeKey("gone:1");
    model.removeKey("gone:2");
    model.insertKeys(keysNamed({"gone:3"}), ":", 5);
    EXPECT_FALSE(view.isExpanded(model.indexOf(model.root().childFolder("gone"))));
    EXPECT_TRUE(view.isExpanded(model.indexOf(model.root().childFolder("kept"))));
    EXPECT_TRUE(layoutMatches(model, view));
    model.resetTree();
    EXPECT_TRUE(layoutMatches(model, view));
    EXPECT_EQ(view.contentHeight(), model.rowsHeight({}, 0, model.rowCount()));

    // A model that goes before its view leaves it empty.
    auto gone = std::make_unique<KeyListModel>();
    gone->insertKeys(keysNamed({"x:1", "x:2"}), ":", 5);
    KeyListOutlineView other;
    other.setModel(gone.get());
    other.expandAll();
    other.show();
    gone.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(other.contentHeight(), 0);
    EXPECT_TRUE(other.visibleRows().isEmpty());
    other.repaint();
}

// What the user does: a click and a shift-click select every shown row in
// between (a folded folder's keys stay out); the keys fold and move.
TEST(KeyListOutlineView, ShiftClickSelectsTheShownRowsBetweenAndKeysMoveAndFold)
{
    KeyListModel model;
    KeyListOutlineView view;
    view.setModel(&model);
    model.insertKeys(keysNamed({"a:1", "a:2", "a:3", "b:x:1", "b:x:2", "b:y", "c:1", "top"}), ":", 5);
    const QModelIndex a = model.indexOf(model.root().childFolder("a"));
    const QModelIndex b = model.indexOf(model.root().childFolder("b"));
    const QModelIndex bx = model.indexOf(model.root().childFolder("b")->childFolder("x"));
    const QModelIndex c = model.indexOf(model.root().childFolder("c"));
    view.expand(a);
    view.expand(b);
    view.expand(bx);
    view.resize(300, int(view.contentHeight()) + 40);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const QModelIndex a2 = model.index(1, 0, a);
    const QModelIndex top = model.indexOf(model.root().keyLeafMap().find("top"));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(a2).center());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::ShiftModifier, view.visualRect(top).center());
    EXPECT_EQ(selectedNames(view), QStringList({"a:2", "a:3", "b", "x", "b:x:1", "b:x:2", "b:y", "c", "top"}));
    EXPECT_EQ(view.selectedRowCount(), 9);

    // Right unfolds, then steps in; left steps out, then folds.
    view.setFocus();
    view.selectionModel()->setCurrentIndex(c, QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_TRUE(view.isExpanded(c));
    QTest::keyClick(&view, Qt::Key_Right);
    EXPECT_EQ(view.currentIndex(), model.index(0, 0, c));
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.currentIndex(), c);
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_FALSE(view.isExpanded(c));
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.currentIndex(), top);
    QTest::keyClick(&view, Qt::Key_Up);
    QTest::keyClick(&view, Qt::Key_Up);
    EXPECT_EQ(view.currentIndex(), model.index(1, 0, b)); // "y", below the unfolded "x"
}

TEST(KeyListOutlineView, ScrollingShowsTheRowsOfItsPlace)
{
    KeyListModel model;
    KeyListOutlineView view;
    view.setModel(&model);
    model.insertKeys(keysNamed(numbered("big:", 3000) << "small:1"), ":", 5);
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Scrolling to a key unfolds its folder and brings it into sight.
    const QModelIndex target = model.indexOf(model.root().keyLeafMap().find("big:2000"));
    view.scrollTo(target);
    EXPECT_TRUE(view.isExpanded(target.parent()));
    EXPECT_TRUE(view.viewport()->rect().contains(view.visualRect(target)));
    const std::vector<Row> rows = shownRows(model, view);
    const qint64 offset = view.verticalScrollBar()->value();
    QModelIndexList wanted;
    for (const Row& row : rows) {
        if (row.top + row.height > offset && row.top < offset + view.viewport()->height())
            wanted << row.index;
    }
    EXPECT_EQ(view.visibleRows(), wanted);
    EXPECT_TRUE(layoutMatches(model, view));

    // Keys streaming into the unfolded folder extend the scroll range.
    const int before = view.verticalScrollBar()->maximum();
    model.insertKeys(keysNamed({"big:x1", "big:x2"}), ":", 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->maximum(), before + 2 * KeyListModel::rowHeight(model.itemAt(target)));
    view.scrollToBottom();
    EXPECT_EQ(view.visibleRows().last().data().toString(), "small");
}

// Keys streaming into an unfolded folder above the rows in sight, or leaving
// it, do not slide those rows; at the very top the view stays at the top.
TEST(KeyListOutlineView, RowsComingAndGoingAboveTheTopLeaveTheRowsInSightInPlace)
{
    KeyListModel model;
    KeyListOutlineView view;
    view.setModel(&model);
    model.insertKeys(keysNamed(numbered("a:", 300) + numbered("b:", 30)), ":", 5);
    view.expand(model.indexOf(model.root().childFolder("a")));
    view.expand(model.indexOf(model.root().childFolder("b")));
    view.resize(300, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    const QModelIndex watched = model.indexOf(model.root().keyLeafMap().find("b:5"));
    view.scrollTo(watched, QAbstractItemView::PositionAtCenter);
    QCoreApplication::processEvents();
    const int top = view.visualRect(watched).top();
    auto stays = [&](const char* step) {
        QCoreApplication::processEvents();
        EXPECT_EQ(view.visualRect(watched).top(), top) << step;
        EXPECT_EQ(view.indexAt(QPoint(40, top + 2)), watched) << step;
    };
    model.insertKeys(keysNamed({"a:new1", "a:new2", "a:new3", "c:1", "b:late"}), ":", 5);
    stays("keys added above, in a new folder and below");
    for (const char* name : {"a:0", "a:299", "a:new2"})
        model.removeKey(name);
    stays("keys removed above");
    view.collapse(model.indexOf(model.root().childFolder("a")));
    model.removeKey("a:5"); // inside a folded folder: no row moves
    QCoreApplication::processEvents();
    const int folded = view.visualRect(watched).top();
    model.removeKey("a:6");
    QCoreApplication::processEvents();
    EXPECT_EQ(view.visualRect(watched).top(), folded);
    EXPECT_TRUE(layoutMatches(model, view));

    // The rows at the top go: what follows them moves up to the top.
    view.expand(model.indexOf(model.root().childFolder("a")));
    view.scrollTo(model.indexOf(model.root().keyLeafMap().find("a:100")), QAbstractItemView::PositionAtTop);
    QCoreApplication::processEvents();
    while (TreeFolder* a = model.root().childFolder("a"))
        model.removeKey(std::get<TreeLeaf*>(a->child(a->childCount() - 1))->key.name);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.visualRect(model.indexOf(model.root().childFolder("b"))).top(), 0);

    // At the top, new rows above push the others down.
    view.scrollToTop();
    QCoreApplication::processEvents();
    model.insertKeys(keysNamed({"0:first"}), ":", 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
}

namespace {

// The rows named by focus events on the outline.
std::vector<int> focusedRows;

void recordFocus(QAccessibleEvent* event)
{
    if (event->type() == QAccessible::Focus && qobject_cast<KeyListOutlineView*>(event->object()))
        focusedRows.push_back(event->child());
}

} // namespace

// Screen readers see the shown rows as tree items, in order, with their
// texts and states; a row they hold goes stale when rows move, and moving
// the current row tells them which row has the focus.
TEST(KeyListOutlineView, AssistiveToolsReadTheShownRows)
{
    KeyListModel model;
    KeyListOutlineView view;
    view.setModel(&model);
    model.insertKeys(keysNamed({"a:1", "a:2", "b:1", "top"}), ":", 5);
    const QModelIndex a = model.indexOf(model.root().childFolder("a"));
    const QModelIndex b = model.indexOf(model.root().childFolder("b"));
    view.expand(a);
    view.resize(300, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    ASSERT_EQ(tree->childCount(), 7); // command, keys, a, a:1, a:2, b, top
    QStringList names;
    for (int k = 0; k < tree->childCount(); ++k) {
        QAccessibleInterface* row = tree->child(k);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->role(), QAccessible::TreeItem);
        EXPECT_EQ(tree->indexOfChild(row), k);
        names << row->text(QAccessible::Name);
    }
    EXPECT_EQ(names, QStringList({"Command Query", "KEYS (4 SCANNED)", "a", "a:1", "a:2", "b", "top"}));
    const int aRow = int(view.shownRowNumber(a)), bRow = int(view.shownRowNumber(b));
    EXPECT_TRUE(tree->child(aRow)->state().expanded);
    EXPECT_TRUE(tree->child(bRow)->state().collapsed);
    EXPECT_EQ(tree->child(bRow)->text(QAccessible::Description), "1 key");
    EXPECT_EQ(tree->childAt(tree->child(bRow)->rect().center().x(), tree->child(bRow)->rect().center().y()),
              tree->child(bRow));

    // Selecting through the tool selects in the view.
    const int a2Row = aRow + 2;
    ASSERT_TRUE(tree->tableInterface()->selectRow(a2Row));
    EXPECT_EQ(selectedNames(view), QStringList({"a:2"}));
    EXPECT_TRUE(tree->child(a2Row)->state().selected);
    EXPECT_EQ(tree->tableInterface()->selectedRows(), QList<int>({a2Row}));

    // New rows above: the row held before is stale, its number names another.
    QAccessibleInterface* held = tree->child(6);
    model.insertKeys(keysNamed({"a:3"}), ":", 5);
    EXPECT_FALSE(held->isValid());
    EXPECT_EQ(tree->childCount(), 8);
    EXPECT_EQ(tree->child(7)->text(QAccessible::Name), "top");

    // The focus follows the current row (the events need a platform that
    // speaks to assistive tools; the offscreen one does not).
    focusedRows.clear();
    QAccessible::UpdateHandler previous = QAccessible::installUpdateHandler(recordFocus);
    QAccessible::setActive(true);
    view.activateWindow();
    view.setFocus();
    const bool events = QAccessible::isActive() && QTest::qWaitFor([&] { return view.hasFocus(); });
    view.setCurrentIndex(b);
    ASSERT_TRUE(tree->focusChild());
    EXPECT_EQ(tree->focusChild()->text(QAccessible::Name), "b");
    if (events) {
        ASSERT_FALSE(focusedRows.empty());
        EXPECT_EQ(focusedRows.back(), int(view.shownRowNumber(b)));
    }
    QAccessible::setActive(false);
    QAccessible::installUpdateHandler(previous);
}

namespace {

// What a view shows and holds, to compare two views of the same rows.
struct ViewState {
    QStringList shown;    // name, level and unfolding of every shown row, top to bottom
    QStringList selected; // in shown order
    QString current;
    int scroll = 0;
    qint64 height = 0;
    bool operator==(const ViewState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ViewState& s)
{
    return out << "scroll " << s.scroll << ", height " << s.height << ", current " << s.current.toStdString()
               << ", selected " << s.selected.join(',').toStdString() << ", shown "
               << s.shown.join(',').toStdString();
}

ViewState stateOf(const KeyListModel& model, const KeyListOutlineView& view)
{
    ViewState s;
    for (const Row& row : shownRows(model, view))
        s.shown << row.index.data().toString() + "/" + QString::number(row.level) + (view.isExpanded(row.index) ? "+" : "");
    s.selected = selectedNames(view);
    s.current = view.currentIndex().isValid() ? view.currentIndex().data().toString() : QStringLiteral("none");
    s.scroll = view.verticalScrollBar()->value();
    s.height = view.contentHeight();
    return s;
}

} // namespace

namespace {

// 40 unfolded folders of 30 keys, every fourth with an unfolded child
// folder, a deep chain and keys at the top.
QList<QByteArray> groupedRemovalTree()
{
    QList<QByteArray> tree;
    for (int f = 0; f < 40; ++f) {
        const QByteArray folder = "f" + QByteArray::number(f) + ":";
        tree << numbered(folder, 30);
        if (f % 4 == 0)
            tree << numbered(folder + "sub:", 5);
    }
    tree << numbered("deep:a:b:c:", 3) << numbered("top", 10);
    return tree;
}

enum class RemovalPath { any, inLayout, byRuns }; // how the runs of the cases' folders go

struct GroupedRemovalCase {
    const char* name;
    QList<QByteArray> removed;
    QList<QByteArray> selected; // the last one is the current row
    QByteArray inSight;         // scrolled to the top of the view
    QList<QByteArray> added;    // keys that come afterwards
    RemovalPath path = RemovalPath::any;
    bool ranges = false; // selected: pairs of first and last rows of ranges
};

std::vector<GroupedRemovalCase> groupedRemovalCases()
{
    auto keysOf = [](std::initializer_list<int> folders, int step, int from = 0) {
        QList<QByteArray> names;
        for (int f : folders)
            for (int k = from; k < 30; k += step)
                names << "f" + QByteArray::number(f) + ":" + QByteArray::number(k);
        return names;
    };
    QList<QByteArray> scattered; // every other key of every folder
    for (int f = 0; f < 40; ++f)
        scattered << keysOf({f}, 2);
    QList<QByteArray> wholeFolders = keysOf({0, 1, 2, 3, 4, 5, 6, 7, 8}, 1); // with their child folders
    for (int f : {0, 4, 8})
        wholeFolders << numbered("f" + QByteArray::number(f) + ":sub:", 5);
    wholeFolders << numbered("deep:a:b:c:", 3);
    auto odd = [](const QList<QByteArray>& names) {
        QList<QByteArray> picked;
        for (qsizetype i = 1; i < names.size(); i += 2)
            picked << names[i];
        return picked;
    };
    using enum RemovalPath;
    return {
        {"scattered through many unfolded folders, the current row among them", scattered,
         {"f10:3", "f10:4", "f20:7", "f20:8"}, "f20:0", {}},
        {"scattered, selected and current rows kept", scattered, {"f3:1", "f30:9", "f31:5"}, "f30:0", {}},
        {"whole folders with unfolded child folders above the top, then new folders", wholeFolders,
         {"f7:3", "f25:4"}, "f20:10", {"f0:new", "g:1", "g:h:2", "deep:a:x"}},
        {"the rows at the top of the view go", keysOf({12, 13}, 1, 10), {"f12:20", "f13:12"}, "f12:15", {}},
        {"keys of the folder in sight, in reverse", [&] {
             QList<QByteArray> names = keysOf({15, 16}, 3);
             std::reverse(names.begin(), names.end());
             return names;
         }(),
         {"f16:3", "f15:0"}, "f16:3", {}},
        {"nothing held where keys go, many of them above the top", keysOf({5, 6, 7, 9, 10, 11, 20, 21}, 2),
         {"f30:1"}, "f20:5", {}, inLayout},
        {"selected and current rows above the ones that go in their folders", keysOf({12, 13}, 2, 4),
         {"f12:0", "f13:1", "f12:1"}, "f11:20", {}, inLayout},
        {"a selected row below the ones that go in its folder, the current one above", keysOf({14, 17}, 3, 2),
         {"f14:28", "f17:25", "f14:0"}, "f13:20", {}, byRuns},
        {"wide selected ranges elsewhere", keysOf({25, 26, 27, 29, 33}, 2),
         {"f30:0", "f30:29", "f31:2", "f31:27", "f32:4", "f32:4"}, "f28:3", {}, inLayout, true},
        {"keys at the top level", odd(numbered("top", 10)), {"f2:1"}, "f39:20", {}, inLayout},
    };
}

} // namespace

// A big removal in groups (runs of rows, folders as a whole, with many
// folders unfolded; the runs of a folder in one layout change when no
// selected, current or other held row has to move with them) leaves the view
// where removing the keys one by one leaves it: the same rows shown and
// unfolded (a folder made anew where one went starts folded), the same
// selection and current row with the same rows heard of as deselected, the
// rows in sight in place when rows above the top go. One process per case:
// the item-model checker walks every row after each run that goes.
class KeyListOutlineViewGroupedRemoval : public ::testing::TestWithParam<std::size_t>
{
};

TEST_P(KeyListOutlineViewGroupedRemoval, LeavesTheViewOfOneByOne)
{
    const QList<QByteArray> tree = groupedRemovalTree();
    const GroupedRemovalCase c = groupedRemovalCases().at(GetParam());
    KeyListModel grouped, single;
    // Checks every change, persistent indexes it makes on a layout change included.
    QAbstractItemModelTester tester(&grouped, QAbstractItemModelTester::FailureReportingMode::Fatal);
    KeyListOutlineView groupedView, singleView;
    QStringList deselected[2]; // as heard from the selection models
    for (int v = 0; v < 2; ++v) {
        KeyListModel* model = v == 0 ? &grouped : &single;
        KeyListOutlineView* view = v == 0 ? &groupedView : &singleView;
        view->setModel(model);
        view->resize(300, 240);
        view->show();
        model->insertKeys(keysNamed(tree), ":", 5);
        view->expandAll();
        QModelIndexList rows;
        for (const QByteArray& name : c.selected)
            rows << model->indexOf(model->root().keyLeafMap().find(name));
        if (c.ranges) {
            QItemSelection selection;
            for (qsizetype i = 0; i + 1 < rows.size(); i += 2)
                selection.select(rows[i], rows[i + 1]);
            view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        } else {
            view->selectRows(rows);
        }
        view->selectionModel()->setCurrentIndex(rows.last(), QItemSelectionModel::NoUpdate);
        view->scrollTo(model->indexOf(model->root().keyLeafMap().find(c.inSight)), QAbstractItemView::PositionAtTop);
        QCoreApplication::processEvents();
        QObject::connect(view->selectionModel(), &QItemSelectionModel::selectionChanged,
                         [&list = deselected[v]](const QItemSelection&, const QItemSelection& gone) {
                             for (const QModelIndex& i : gone.indexes())
                                 list << i.data().toString();
                         });
    }
    ASSERT_EQ(stateOf(grouped, groupedView), stateOf(single, singleView)) << c.name;
    ASSERT_GT(groupedView.verticalScrollBar()->value(), 0) << c.name;

    // In groups of a few dozen names, as a big deletion goes.
    int layoutChanges = 0;
    QObject::connect(&grouped, &QAbstractItemModel::layoutChanged, [&] { ++layoutChanges; });
    for (qsizetype from = 0; from < c.removed.size(); from += 37)
        grouped.removeKeys(c.removed, from, std::min(c.removed.size(), from + 37));
    for (const QByteArray& name : c.removed)
        single.removeKey(name);
    for (KeyListModel* model : {&grouped, &single})
        model->insertKeys(keysNamed(c.added), ":", 5);
    QCoreApplication::processEvents();
    EXPECT_EQ(stateOf(grouped, groupedView), stateOf(single, singleView)) << c.name;
    EXPECT_TRUE(layoutMatches(grouped, groupedView)) << c.name;
    for (QStringList& list : deselected)
        list.sort();
    EXPECT_EQ(deselected[0], deselected[1]) << c.name;
    if (c.path == RemovalPath::inLayout) {
        EXPECT_GT(layoutChanges, 0) << c.name;
    } else if (c.path == RemovalPath::byRuns) {
        EXPECT_EQ(layoutChanges, 0) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(EachCase, KeyListOutlineViewGroupedRemoval,
                         ::testing::Range(std::size_t(0), groupedRemovalCases().size()));

// A show that stops part way (it made way for a SCAN reply) holds the
// outline's repaints until it ends (or for 40 ms); positions follow every
// part. Repaints held by someone else stay held.
TEST(KeyListOutlineView, AShowInPartsHoldsTheRepaintsUntilItEnds)
{
    for (const bool heldBefore : {false, true}) {
        KeyListModel model;
        KeyListOutlineView view;
        view.resize(300, 200);
        view.setModel(&model);
        QList<QByteArray> listed;
        for (int f = 0; f < 6; ++f)
            listed << "f" + QByteArray::number(f) + ":first";
        model.insertKeys(keysNamed(listed), ":", 5);
        view.expand(model.indexOf(model.root().childFolder("f1")));
        view.show();
        if (heldBefore)
            view.setUpdatesEnabled(false);

        QList<QByteArray> planned;
        for (int f = 0; f < 6; ++f)
            planned << numbered("f" + QByteArray::number(f) + ":k", 20);
        const QList<RedisKey> keys = keysNamed(planned);
        model.planKeys(keys, 0, keys.size(), ":", 5);
        int parts = 0;
        while (!model.showPlannedKeysUntil([] { return true; })) {
            // (After 40 ms a show lets the repaints go: only the first part is sure to be held.)
            if (++parts == 1) {
                EXPECT_FALSE(view.viewport()->updatesEnabled());
            }
            EXPECT_TRUE(layoutMatches(model, view)) << "part " << parts;
        }
        EXPECT_GE(parts, 2);
        EXPECT_EQ(view.updatesEnabled(), !heldBefore);
        EXPECT_EQ(view.viewport()->updatesEnabled(), !heldBefore);
        EXPECT_TRUE(layoutMatches(model, view));
        EXPECT_EQ(view.shownRowCount(), model.rowCount() + model.rowCount(model.indexOf(model.root().childFolder("f1"))));
    }
}
