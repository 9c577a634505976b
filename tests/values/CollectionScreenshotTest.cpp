/*
 * Fills a Redis server with sample keys, shows each key in a real window and saves a grab of it as
 * a PNG. Every picture of a key goes through one helper, which waits for the data before it
 * selects a row and grabs. The map picture needs no key: its coordinates are set directly on the
 * widget.
 */
#include "ValuesTestSupport.h"

#include "values/CollectionSidebar.h"
#include "values/GeoMapView.h"
#include "values/KeyContentView.h"
#include "values/PagedCollectionModel.h"
#include "values/PagedCollectionView.h"

#include <QDir>
#include <QPixmap>
#include <QTableView>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// Not a check: renders the hash and sorted-set views with their sidebar for
// the documentation when DRAVO_SCREENSHOT_DIR names a folder.
class CollectionScreenshots : public test::SharedServerTest {
protected:
    void SetUp() override
    {
        folder = qEnvironmentVariable("DRAVO_SCREENSHOT_DIR");
        // GTEST_SKIP returns from SetUp at once, so without a folder the base SetUp does not run
        // and the test body is skipped.
        if (folder.isEmpty())
            GTEST_SKIP() << "set DRAVO_SCREENSHOT_DIR to write screenshots";
        test::SharedServerTest::SetUp();
    }
    // A failed ASSERT here leaves only this helper, so the test still goes on to the next picture.
    // selectRow counts from 0.
    void shoot(const QByteArray& name, RedisKeyType type, const char* file, int selectRow = 1)
    {
        KeyContentView view(context(name, type), prompts.prompts());
        view.resize(900, 480);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        PagedCollectionView* paged = nullptr;
        // The paged view is looked up again on each poll, as it may not exist yet; the memory
        // figure must have arrived too.
        ASSERT_TRUE(test::waitUntil([&] {
            paged = view.findChild<PagedCollectionView*>();
            return paged && paged->model()->cachedPageCount() == 1 && !paged->model()->busy() &&
                   view.metadata()->value().memory;
        }));
        paged->tableView()->selectRow(selectRow);
        QTest::qWait(600);
        // save() creates no folders: a missing one fails the check.
        EXPECT_TRUE(view.grab().save(QDir(folder).filePath(QString::fromLatin1(file))));
    }
    QString folder;
    test::RecordingPrompts prompts;
};

TEST_F(CollectionScreenshots, HashAndSortedSetViews)
{
    cli({"HSET", "user:1042", "name", "Ada Lovelace", "email", "ada@example.com", "role", "admin", "city", "London",
         "last_login", "2026-12-13T21:04:11Z", "prefs", R"({"theme":"dark","lang":"en"})", "visits", "1842"});
    cli({"EXPIRE", "user:1042", "86400"});
    cli({"ZADD", "leaderboard", "9820", "alice", "8711.5", "bob", "7702", "carol", "6120", "dave", "5980", "erin",
         "4410", "frank", "+inf", "champion"});
    cli({"GEOADD", "cities", "13.361389", "38.115556", "Palermo", "15.087269", "37.502669", "Catania", "-0.1276",
         "51.5072", "London"});
    shoot("user:1042", RedisKeyType::hash, "hash-view.png", 0);
    shoot("leaderboard", RedisKeyType::zset, "zset-view.png", 2);

    GEOMapViewController map;
    // Palermo's position, as in the GEOADD above, which takes longitude first.
    map.lon = 13.361389;
    map.lat = 38.115556;
    map.resize(560, 300);
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    EXPECT_TRUE(map.grab().save(QDir(folder).filePath(QStringLiteral("geo-map-view.png"))));
}

} // namespace
} // namespace dravo
