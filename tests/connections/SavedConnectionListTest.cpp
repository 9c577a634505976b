/*
 * Tests the ordered list of saved connections and groups: how it is cleaned up on loading, and how
 * drags, new groups, deletion, duplication and quick connect change it. Most tests add connections
 * to the manager, store a layout in the settings, make a list that reads it and compare the result
 * as text. The order counts, because the list reads the stored layout when it is constructed.
 * Further tests cover the menu state for each kind of row and the signal sent when the settings
 * can't be written.
 */
#include <QFile>
#include <QSignalSpy>

#include <sys/stat.h>

#include "ListFixture.h"
#include "connections/AppNotifications.h"
#include "connections/FavoriteMenuState.h"

namespace dravo {
namespace {

using test::ListFixture;
using Row = std::optional<FavoriteRow>;

class SavedConnectionListTest : public ListFixture {};

TEST_F(SavedConnectionListTest, NormalisesStoredLists) {
    // The ids known to the manager, the layout in the settings, and what the list must make of the
    // two. With A, B and C saved and "C,A" stored, the stored order stands and the unmentioned B
    // is put at the end: "C,A,B".
    struct Case {
        const char* saved;
        const char* stored;
        const char* expected;
    } cases[] = {
        {"", "", ""},
        {"A,B,C", "", "A,B,C"},
        {"A,B,C", "C,A", "C,A,B"},
        // The first occurrence wins, at the root or in a group.
        {"A,B,C", "g[A],A,B", "g[A],B,C"},
        {"A,B,C", "A,g[A,B]", "A,g[B],C"},
        // Groups stay, empty or not, and are not merged.
        {"A,B", "g[X,Y]", "g[],A,B"},
        {"A,B", "g[A],g[B]", "g[A],g[B]"},
        // Unknown ids go; quick-connect and temporary connections never stand at the root.
        {"A,quick-connect,$temp-1", "X,quick-connect,$temp-1,A", "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        // The new manager reads the same settings file, so it still knows the connections of the
        // case before. They are removed next, by way of a copy, because remove() changes the list
        // being walked.
        manager = std::make_unique<ConfigManager>(*settings, keychain);
        for (const auto& config : std::vector<ConfigPtr>(manager->configs())) manager->remove(config->id);
        addAll(QString::fromUtf8(c.saved));
        ConnectionItem::store(*settings, items(QString::fromUtf8(c.stored)));

        auto list = makeList();
        EXPECT_EQ(layout(list->items()), QString::fromUtf8(c.expected));
        // Written back at once.
        EXPECT_EQ(layout(ConnectionItem::load(*settings)), QString::fromUtf8(c.expected));
    }
}

// Every start stores the list again; an unchanged list must not rewrite the
// file (each write is flushed to disk), a changed one must.
TEST_F(SavedConnectionListTest, StoresTheListAgainOnlyWhenItChanged) {
    addAll(QStringLiteral("A,B"));
    ConnectionItem::store(*settings, items(QStringLiteral("B,A")));
    // Tells whether the file was rewritten: a write that puts a new file in place of the old one
    // changes the inode number. It gives 0 when the file can't be examined.
    const auto inode = [this] {
        struct stat info{};
        return ::stat(QFile::encodeName(settings->filePath()).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    const ino_t written = inode();
    // Without this check, two failed lookups would both give 0, compare equal and pass as an
    // unchanged file.
    ASSERT_NE(written, ino_t(0));

    auto list = makeList();
    EXPECT_EQ(layout(list->items()), QStringLiteral("B,A"));
    EXPECT_EQ(inode(), written);

    // Normalising changes the stored list, so it is written.
    ConnectionItem::store(*settings, items(QStringLiteral("B,X,A")));
    // Taken after the test's own store, so that a later difference comes from the list dropping
    // the unknown X.
    const ino_t withUnknown = inode();
    auto normalised = makeList();
    EXPECT_NE(inode(), withUnknown);
    EXPECT_EQ(layout(ConnectionItem::load(*settings)), QStringLiteral("B,A"));
}

TEST_F(SavedConnectionListTest, MovesByDragAndDrop) {
    // No group means the root, and child is the position before the dragged row is taken out.
    // Dragging A to 3 in "A,B,C,D" puts it before D; once A has left its old place it stands at
    // index 2, giving "B,C,A,D". FavoriteRow{1, 0} is the first child of the second root item.
    struct Case {
        const char* start;
        Row dragged;
        std::optional<int> group;
        std::optional<int> child;
        // nullptr: refused, list unchanged; "=": allowed while dragging but
        // refused on drop, since nothing would move.
        const char* expected;
    } cases[] = {
        {"A,B,C,D", FavoriteRow{0}, {}, 3, "B,C,A,D"},
        {"A,B,C,D", FavoriteRow{3}, {}, 1, "A,D,B,C"},
        // Out of a group to the front of the root, and into a group.
        {"A,g[B,C],D", FavoriteRow{1, 0}, {}, 0, "B,A,g[C],D"},
        {"A,g[B,C],D", FavoriteRow{0}, 1, 1, "g[B,A,C],D"},
        {"A,g[B,C],D", FavoriteRow{2}, 1, 0, "A,g[D,B,C]"},
        {"g[A,B,C],D", FavoriteRow{0, 0}, 0, 3, "g[B,C,A],D"},
        {"A,g[B],C,D", FavoriteRow{1}, {}, 0, "g[B],A,C,D"},
        // Refusals.
        {"g[B],h[C],A,D", FavoriteRow{0}, 1, 0, nullptr},  // a group into a group
        {"A,g[B],C,D", FavoriteRow{0}, 1, {}, nullptr},    // onto a row
        {"A,B,C,D", FavoriteRow{0}, {}, 0, "="},           // its own place
        {"A,B,C,D", FavoriteRow{0}, {}, 1, "="},           // its own place, after itself
        {"A,B,C,D", FavoriteRow{0}, {}, 5, nullptr},       // beyond the end
        {"A,B,C,D", std::nullopt, {}, 1, nullptr},         // the drag began elsewhere
        {"A,B,C,D", FavoriteRow{1}, 0, 0, nullptr},        // into a connection
    };
    // Added once for all cases: the layouts differ, but each uses just these four connections, so
    // normalising neither adds nor drops one.
    addAll(QStringLiteral("A,B,C,D"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.start);
        ConnectionItem::store(*settings, items(QString::fromUtf8(c.start)));
        auto list = makeList();
        const QString before = layout(list->items());
        // Converted to QByteArray because comparing two char pointers would compare addresses. For
        // "=" validateDrop() must be true and acceptDrop() false; for nullptr both must be false.
        const bool moves = c.expected && QByteArray(c.expected) != "=";
        EXPECT_EQ(list->validateDrop(c.dragged, c.group, c.child), c.expected != nullptr);
        EXPECT_EQ(list->acceptDrop(c.dragged, c.group, c.child), moves);
        EXPECT_EQ(layout(list->items()), moves ? QString::fromUtf8(c.expected) : before);
    }
}

TEST_F(SavedConnectionListTest, ExpansionSurvivesAReload) {
    add(QStringLiteral("my_id"));
    ConnectionFolderPtr group;
    {
        // This list is gone before the next one is made, so the expanded state can reach the
        // second list through the settings alone.
        auto list = makeList();
        group = list->newGroup(QStringLiteral("Work"), std::nullopt, true);
        EXPECT_EQ(list->expandedGroupIds(), QSet<QString>({group->id}));
    }
    auto list = makeList();
    EXPECT_EQ(list->expandedGroupIds(), QSet<QString>({group->id}));
    // The next line makes another list while this one still exists, so the change must be stored
    // at once and not when the list is destroyed.
    list->setGroupExpanded(group->id, false);
    EXPECT_TRUE(makeList()->expandedGroupIds().isEmpty());

    // An id holding "_" comes back from its persistent object.
    auto row = list->rowOfConfig(QStringLiteral("my_id"));
    ASSERT_TRUE(row);
    // The prefix tells a connection, "c_", from a group, "f_". Just the first underscore
    // separates, so "c_my_id" gives back "my_id" whole. An unknown prefix, or a text without an
    // underscore, leads to no row.
    EXPECT_EQ(list->persistentObject(*row), QStringLiteral("c_my_id"));
    EXPECT_EQ(list->rowForPersistentObject(QStringLiteral("c_my_id")), row);
    EXPECT_EQ(list->rowForPersistentObject(QStringLiteral("f_") + group->id), list->rowOfGroup(group->id));
    EXPECT_FALSE(list->rowForPersistentObject(QStringLiteral("x_my_id")));
    EXPECT_FALSE(list->rowForPersistentObject(QStringLiteral("nothing")));
}

TEST_F(SavedConnectionListTest, AnnouncedConnectionGoesToTheEndOnce) {
    addAll(QStringLiteral("A,B"));
    ConnectionItem::store(*settings, items(QStringLiteral("g[A],B")));
    auto list = makeList();
    QSignalSpy appended(list.get(), &SavedConnectionList::connectionAppended);

    // add() tells the manager alone; the list learns of the connection from the notification
    // posted next.
    ConfigPtr fresh = add(QStringLiteral("N"));
    AppNotifications::postNewConfigAppended(fresh, center);
    EXPECT_EQ(layout(list->items()), QStringLiteral("g[A],B,N"));
    // N is already in the list, so the second post neither adds it again nor emits the signal,
    // which is why the spy ends with 1.
    AppNotifications::postNewConfigAppended(fresh, center);
    center.post(AppNotifications::newConfigAppended);  // without a connection: ignored
    EXPECT_EQ(layout(list->items()), QStringLiteral("g[A],B,N"));
    EXPECT_EQ(appended.size(), 1);
}

TEST_F(SavedConnectionListTest, NewGroupWrapsARootConnectionOrGoesLast) {
    addAll(QStringLiteral("A,B,C"));
    // With append false, a connection at the root is wrapped where it stands: row 0 of "A,g[B],C"
    // gives "*[A],g[B],C". In the other cases the group is empty and goes to the end.
    struct Case {
        Row row;
        bool append;
        const char* expected;  // "*" is the new group
    } cases[] = {
        {FavoriteRow{0}, false, "*[A],g[B],C"},     {FavoriteRow{0}, true, "A,g[B],C,*[]"},
        {FavoriteRow{1}, false, "A,g[B],C,*[]"},     // a group row
        {FavoriteRow{1, 0}, false, "A,g[B],C,*[]"},  // a connection inside a group
        {std::nullopt, false, "A,g[B],C,*[]"},       // empty space
    };
    for (const auto& c : cases) {
        // Stored anew for each case, because newGroup() changes the stored list.
        ConnectionItem::store(*settings, items(QStringLiteral("A,g[B],C")));
        auto list = makeList();
        ConnectionFolderPtr group = list->newGroup(QString(), c.row, c.append);
        EXPECT_EQ(group->id.size(), 5);
        EXPECT_NE(group->id, QStringLiteral("g"));
        // The new group's id is generated, so it is replaced by "*" to compare with a fixed text.
        EXPECT_EQ(layout(list->items()).replace(group->id, QStringLiteral("*")),
                  QString::fromUtf8(c.expected));
    }
}

TEST_F(SavedConnectionListTest, DeletingDissolvesGroupsAndRemovesConnections) {
    addAll(QStringLiteral("A,B,C,D,E"));
    // Gives C a password item and a reference to it, so that deleting C has something to clear
    // from the keychain.
    keychain.set(Config::passwordItemKey(QStringLiteral("C")), QStringLiteral("pw"));
    manager->find(QStringLiteral("C"))->passwordKeychainId = Config::passwordItemKey(QStringLiteral("C"));
    manager->save();
    ConnectionItem::store(*settings, items(QStringLiteral("A,g[B,C,D],E")));
    auto list = makeList();

    // Row 1 is the group g. Its members move up to the place where it stood, and all five
    // connections stay in the manager.
    list->deleteRow(FavoriteRow{1}, alerts, nullptr);
    EXPECT_EQ(layout(list->items()), QStringLiteral("A,B,C,D,E"));
    EXPECT_EQ(manager->configs().size(), 5u);

    // Puts the group back, since the first deletion dissolved it.
    list->setItems(items(QStringLiteral("A,g[B,C,D],E")));
    // Row {1, 1} is C, the second member of g. The connection goes from the group, from the
    // manager and, with its password, from the keychain.
    list->deleteRow(FavoriteRow{1, 1}, alerts, nullptr);
    EXPECT_EQ(layout(list->items()), QStringLiteral("A,g[B,D],E"));
    EXPECT_FALSE(manager->find(QStringLiteral("C")));
    EXPECT_FALSE(keychain.contains(Config::passwordItemKey(QStringLiteral("C"))));
    EXPECT_TRUE(alerts.shown.isEmpty()) << "nothing to tell when every item went";
}

TEST_F(SavedConnectionListTest, DuplicateGoesToTheEndOfTheRoot) {
    addAll(QStringLiteral("A,B"));
    ConnectionItem::store(*settings, items(QStringLiteral("g[A],B")));
    auto list = makeList();
    // Row {0, 0} is A inside g. The copy is placed at the end of the root and not beside A in the
    // group.
    ConfigPtr copy = list->duplicate(FavoriteRow{0, 0}, keychain);
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->name, QStringLiteral("A copy"));
    EXPECT_EQ(layout(list->items()), QStringLiteral("g[A],B,") + copy->id);
    EXPECT_FALSE(list->duplicate(FavoriteRow{0}, keychain));  // a group row
}

TEST_F(SavedConnectionListTest, QuickConnectReusesOneHiddenConnection) {
    add(QStringLiteral("A"));
    auto list = makeList();
    QString refusal;
    // A host of nothing but spaces becomes localhost, and an empty port becomes 6379.
    ConfigPtr first = list->quickConnect(QStringLiteral("  "), QString(), &refusal);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, Config::quickConnectId);
    EXPECT_EQ(first->name, QStringLiteral("Quick Connect"));
    EXPECT_EQ(first->host, QStringLiteral("localhost"));
    EXPECT_EQ(first->port, 6379);
    EXPECT_EQ(first->sslMode, SSLMode::disabled);

    // Changed on the connection itself to show that a second quick connect replaces host and port
    // but leaves the other settings alone.
    first->sslMode = SSLMode::enabled;
    first->passwordKeychainId = QStringLiteral("Dravo quick-connect");
    ConfigPtr second = list->quickConnect(QStringLiteral(" redis.local "), QStringLiteral("7001"), &refusal);
    // Compares pointers: the very same object is used again, not an equal copy.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->host, QStringLiteral("redis.local"));
    EXPECT_EQ(second->port, 7001);
    EXPECT_EQ(second->sslMode, SSLMode::enabled);
    EXPECT_EQ(second->passwordKeychainId, QStringLiteral("Dravo quick-connect"));
    // Quick connect must leave no row behind, even after being used twice.
    EXPECT_EQ(layout(list->items()), QStringLiteral("A"));

    struct PortCase {
        const char* text;
        // Text that is no number falls back to 6379, as "abc" shows, while a number outside 1 to
        // 65535 is refused: "65535" passes and "65536" does not. A leading plus sign is accepted.
        std::optional<qint64> port;  // none: refused
    } ports[] = {{"abc", 6379},           {"1", 1},
                 {"65535", 65535},        {"+80", 80},
                 {"0", std::nullopt},     {"-1", std::nullopt},
                 {"65536", std::nullopt}, {"70000", std::nullopt}};
    for (const auto& p : ports) {
        SCOPED_TRACE(p.text);
        // Emptied so that a refusal left by the port before can't be taken for a new one.
        refusal.clear();
        ConfigPtr config = list->quickConnect(QStringLiteral("h"), QString::fromUtf8(p.text), &refusal);
        EXPECT_EQ(bool(config), p.port.has_value());
        EXPECT_EQ(refusal.isEmpty(), p.port.has_value());
        if (config) {
            EXPECT_EQ(config->port, *p.port);
        }
    }
}

TEST_F(SavedConnectionListTest, MenuEnablementFollowsTheClickedRow) {
    addAll(QStringLiteral("A"));
    ConnectionItem::store(*settings, items(QStringLiteral("A,g[]")));
    auto list = makeList();
    EXPECT_EQ(list->kind(std::nullopt), FavoriteRowKind::none);
    EXPECT_EQ(list->kind(FavoriteRow{0}), FavoriteRowKind::connection);
    EXPECT_EQ(list->kind(FavoriteRow{1}), FavoriteRowKind::group);
    // Row 7 lies past the end of the two-row list and is treated like empty space.
    EXPECT_EQ(list->kind(FavoriteRow{7}), FavoriteRowKind::none);

    using K = FavoriteRowKind;
    // The flags follow the order named beside state. A row whose connection is missing can't be
    // connected or duplicated, but can still be edited, exported and deleted.
    struct Case {
        K kind;
        FavoriteMenuState state;  // connect, new, edit, duplicate, export, delete
    } cases[] = {
        {K::none, {false, true, false, false, false, false}},
        {K::group, {false, true, true, false, false, true}},
        {K::connection, {true, true, true, true, true, true}},
        {K::missingConnection, {false, true, true, false, true, true}},
    };
    for (const auto& c : cases) EXPECT_EQ(FavoriteMenuState::forRow(c.kind), c.state) << int(c.kind);
}

}  // namespace
}  // namespace dravo

namespace dravo {
namespace {

TEST(SavedConnectionListWrites, AFailedWriteIsReported) {
    QTemporaryDir dir;
    // The settings file would live inside a regular file: every write fails.
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    // The blocker has to exist as a regular file, because then no directory of that name can be
    // made to hold settings.ini.
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    SettingsStore settings(dir.filePath(QStringLiteral("blocker/settings.ini")));
    InMemoryKeychain keychain;
    ConfigManager manager(settings, keychain);
    NotificationCenter center;
    SavedConnectionList list(manager, settings, center);
    // Attached after the list is constructed, so a failure during construction is not counted.
    QSignalSpy failed(&list, &SavedConnectionList::writeFailed);

    QString refusal;
    // The connection is still returned although saving failed; the failure is told by the signal
    // instead.
    EXPECT_TRUE(list.quickConnect(QStringLiteral("h"), QStringLiteral("1"), &refusal));
    EXPECT_GE(failed.size(), 1);
    // The count is taken anew so that the next check shows a further failure being reported, not
    // just the first one.
    const int before = int(failed.size());
    list.newGroup(QStringLiteral("g"), std::nullopt, true);
    EXPECT_GT(failed.size(), before);
}

}  // namespace
}  // namespace dravo
