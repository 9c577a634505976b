/*
 * Checks a SettingsStore against a real ini file in a temporary directory: defaults, unreadable
 * values, refused writes and changes made by another process. A missing value reads as its key's
 * default; an unreadable one reads as the default or the caller's fallback and is also copied to a
 * backup key. Some tests open a second SettingsStore on the same path to see what really reached
 * the file. For a true second process the test program starts itself again, filtered to
 * SettingsChildProcess.Write, with the path in an environment variable.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "platform/SettingsStore.h"

namespace dravo {
namespace {

class SettingsStoreTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // The fixture does not create this file, so each test starts without stored settings.
    QString path() const { return dir.filePath("settings.ini"); }
};

TEST_F(SettingsStoreTest, DefaultsComeFromTheKeyTable) {
    SettingsStore store(path());
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 100);
    EXPECT_EQ(store.integer(SettingsKeys::historyLimit), 200);
    EXPECT_EQ(store.integer(SettingsKeys::defaultScanCount), 1000);
    EXPECT_EQ(store.text(SettingsKeys::keytSeparator), ":");
    EXPECT_EQ(store.integer(SettingsKeys::foldLevel), 5);
    EXPECT_EQ(store.integer(SettingsKeys::editorFontSize), 14);
    EXPECT_TRUE(store.boolean(SettingsKeys::autoFormatJSON));
    // This key and sshConfigFile have no default and read as none, unlike clusters, whose default
    // is "[]".
    EXPECT_FALSE(store.optionalText(SettingsKeys::editorFontName));
    EXPECT_EQ(store.data(SettingsKeys::clusters), QByteArray("[]"));
    EXPECT_FALSE(store.data(SettingsKeys::sshConfigFile));
    // contains counts stored values only, and reading the default above has not stored it.
    EXPECT_FALSE(store.contains(SettingsKeys::pageSize));
}

TEST_F(SettingsStoreTest, StoredValuesAreDistinctFromAbsent) {
    SettingsStore store(path());
    // false and 0 differ from the defaults true and 100, so a store that took them for "not set"
    // would be caught here.
    store.setValue(SettingsKeys::autoFormatJSON, false);
    store.setValue(SettingsKeys::pageSize, 0);
    store.setValue(SettingsKeys::editorFontName, QString());
    EXPECT_FALSE(store.boolean(SettingsKeys::autoFormatJSON));
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 0);
    // A null QString equals an empty one, so this asks for a present but empty text; an absent
    // value would compare unequal.
    EXPECT_EQ(store.optionalText(SettingsKeys::editorFontName), QString());
    store.remove(SettingsKeys::pageSize);
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 100);
}

TEST_F(SettingsStoreTest, UnreadableValuesReadAsDefaultAndAreCopiedAsideOnce) {
    SettingsStore store(path());
    const QByteArray bad("[{\"broken\"");
    store.setData(SettingsKeys::clusters, bad);
    // Accepts only "[]", the default of clusters, and gives 0 for it. Whatever else is stored
    // counts as unreadable, and decoded then returns the fallback -1.
    auto decode = [](const QByteArray& data) -> std::optional<int> {
        if (data == "[]") return 0;
        return std::nullopt;
    };
    EXPECT_EQ(store.decoded<int>(SettingsKeys::clusters, decode, -1), -1);
    // The second read meets the same bad bytes and must not add a second backup.
    EXPECT_EQ(store.decoded<int>(SettingsKeys::clusters, decode, -1), -1);

    QStringList backups;
    for (const QString& key : store.allKeys()) {
        if (key.startsWith("clusters.unreadable-")) backups.append(key);
    }
    ASSERT_EQ(backups.size(), 1);
    EXPECT_EQ(store.data(backups.first()), bad);
    // The unreadable value itself stays until someone overwrites it.
    EXPECT_EQ(store.data(SettingsKeys::clusters), bad);

    store.remove(SettingsKeys::clusters);
    // With the key gone, the default "[]" goes through the decoder and gives 0, not the fallback
    // -1.
    EXPECT_EQ(store.decoded<int>(SettingsKeys::clusters, decode, -1), 0);

    // Text that is no number takes the same path through integer: the default 100 comes back and
    // one backup is kept.
    store.setValue(SettingsKeys::pageSize, "many");
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 100);
    EXPECT_TRUE(store.allKeys().filter("pageSize.unreadable-").size() == 1);
}

TEST_F(SettingsStoreTest, BinaryDataSurvivesTheFile) {
    // The length 9 covers the eight bytes written here and the literal's closing zero, so the data
    // has a zero at both ends. Without a length the leading zero would leave the array empty.
    const QByteArray bytes("\x00\xff\n=[]\"\\", 9);
    SettingsStore(path()).setData("blob", bytes);
    EXPECT_EQ(SettingsStore(path()).data("blob"), bytes);
}

// The file refuses one write (a folder stands where it should be) and then
// takes writes again: the refused one is reported and never lands, the later
// ones succeed and reach the file.
TEST_F(SettingsStoreTest, AWriteAfterARefusedOneGoesToTheFileAgain) {
    SettingsStore store(path());
    ASSERT_TRUE(store.setValue("pageSize", 50));
    // Reads the file directly, past the store, so a value held only in memory cannot pass for a
    // saved one.
    const auto fileText = [&] {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // The second round shows that the store recovers more than once; foldLevel becomes 3, then 4,
    // so an old value cannot satisfy the check.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(QFile::rename(path(), path() + ".aside"));
        // A folder cannot be opened as a file whatever rights the user has, so the refusal also
        // works when the tests run as root.
        ASSERT_TRUE(QDir().mkpath(path()));
        EXPECT_FALSE(store.setValue("pageSize", 7));
        EXPECT_FALSE(store.setValue("historyLimit", 8));
        EXPECT_FALSE(store.remove("pageSize"));
        // rmdir takes only an empty folder, so this also fails if the store left something inside.
        // It must come before the rename, as QFile::rename does not replace what exists.
        ASSERT_TRUE(QDir().rmdir(path()));
        ASSERT_TRUE(QFile::rename(path() + ".aside", path()));

        EXPECT_TRUE(store.setValue("foldLevel", 3 + round));
        EXPECT_EQ(store.integer("foldLevel"), 3 + round);
        // 50, not 7 and not the default 100: neither the refused write nor the refused remove was
        // kept for later.
        EXPECT_EQ(store.integer("pageSize"), 50);
        EXPECT_EQ(store.integer("historyLimit"), 200);
        const QString text = fileText();
        EXPECT_TRUE(text.contains(QStringLiteral("foldLevel=%1").arg(3 + round))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("pageSize=50"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QStringLiteral("historyLimit"))) << text.toStdString();
        // Another start of the program reads what was saved.
        EXPECT_EQ(SettingsStore(path()).integer("foldLevel"), 3 + round);
    }
}

// Run only as the child of WrittenByAnotherProcessIsReadBack.
TEST(SettingsChildProcess, Write) {
    const QString file = qEnvironmentVariable("DRAVO_SETTINGS_CHILD_FILE");
    if (file.isEmpty()) GTEST_SKIP() << "only run as a child process";
    SettingsStore store(file);
    ASSERT_TRUE(store.setData(SettingsKeys::clusters, "[\"child\"]"));
    ASSERT_TRUE(store.setValue(SettingsKeys::pageSize, 7));
}

// Runs SettingsChildProcess.Write on the file at `path`.
void writeInAnotherProcess(const QString& path) {
    QProcess child;
    // setProcessEnvironment replaces the whole environment, so the child gets a copy of this one
    // with the variable added.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DRAVO_SETTINGS_CHILD_FILE", path);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=SettingsChildProcess.Write"});
    ASSERT_TRUE(child.waitForFinished(60000));
    // A skipped test also exits with 0, so callers still have to check the values the child should
    // have written.
    ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
}

TEST_F(SettingsStoreTest, WrittenByAnotherProcessIsReadBack) {
    // Read once first, so a cached copy in this process would show stale values.
    SettingsStore store(path());
    store.setValue(SettingsKeys::pageSize, 1);
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 1);

    writeInAnotherProcess(path());

    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 7);
    EXPECT_EQ(store.data(SettingsKeys::clusters), QByteArray("[\"child\"]"));
}

TEST_F(SettingsStoreTest, CreatedByAnotherProcessIsReadBack) {
    // Read while there is no file yet: the store must look again once there is one.
    SettingsStore store(path());
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 100);
    EXPECT_FALSE(store.contains(SettingsKeys::pageSize));

    writeInAnotherProcess(path());

    // The store opened before the file existed must now give the child's 7 in place of the default
    // 100.
    EXPECT_EQ(store.integer(SettingsKeys::pageSize), 7);
    EXPECT_EQ(store.data(SettingsKeys::clusters), QByteArray("[\"child\"]"));
}

}  // namespace
}  // namespace dravo
