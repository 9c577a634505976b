/*
 * Checks key exports against a real redis-server, and the file name and file import helpers
 * without one. The KeyExports fixture wires a menu to a one-key host and to scripted services;
 * each test stores data, triggers a menu action, waits for exportFinished and compares the bytes
 * written to disk. Failures are read from the recorded alerts instead. The server is shared by the
 * whole suite, so its data is flushed before each test.
 */
#include "KeyActionsTestSupport.h"

#include "browser/KeyExport.h"
#include "browser/KeyFileImport.h"
#include "browser/KeyMenuItems.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

namespace dravo {
namespace {

// A host with one key, as a key's content view is.
class OneKeyHost : public QObject, public KeyUIActionDelegate {
public:
    // The host keeps ownership of the window; callers get a plain pointer that is valid only as
    // long as the host.
    QWidget* getWindow() const override { return window.get(); }
    std::optional<QString> getConfigId() const override { return QStringLiteral("C1"); }
    std::optional<qint64> getWindowId() const override { return std::nullopt; }
    std::optional<RedisKey> getCurrentKey() const override { return key; }
    QList<QByteArray> getSelectedKeyNames() const override { return {key.name}; }
    std::shared_ptr<AuditableRedis> getRedis() const override { return redis; }
    std::optional<qint64> getDB() const override { return 0; }

    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    RedisKey key;
    std::shared_ptr<AuditableRedis> redis;
};

class KeyExports : public ::testing::Test {
protected:
    // Starts the server once for the suite. Without redis-server the pointer stays null, which
    // SetUp turns into a skip.
    static void SetUpTestSuite()
    {
        if (vantor::test::redisServerAvailable())
            server = new vantor::test::RedisServer();
    }
    static void TearDownTestSuite()
    {
        delete server;
        server = nullptr;
    }
    void SetUp() override
    {
        if (!server)
            GTEST_SKIP() << "redis-server is not installed";
        // Keys left by an earlier test would otherwise still be on the shared server.
        server->cli({"FLUSHALL"});
        redis = test::connectTo(*server);
        ASSERT_TRUE(redis);
        host.redis = redis;
        menu.configId = QStringLiteral("C1");
        // The menu refers to host and services without owning them. Both are declared before menu,
        // so they are destroyed after it; keep that order.
        menu.setDelegate(WeakKeyUIActionDelegate(&host, &host));
        menu.setServices(&services);
        services.savePath = dir.filePath("out");
    }

    // Runs one export of the key and returns the file's bytes.
    QByteArray exportKey(const QByteArray& name, RedisKeyType type, void (KeyMenuItems::*action)())
    {
        host.key = {name, type};
        // Removes the previous export, so an action that writes nothing yields empty bytes rather
        // than the last file's content.
        QFile::remove(*services.savePath);
        // The spy must exist before the action runs, or a signal sent during the call would be
        // missed.
        QSignalSpy done(&menu, &KeyMenuItems::exportFinished);
        (menu.*action)();
        // The signal is awaited for refused and failed exports too, so it has to arrive exactly
        // once whatever the outcome.
        EXPECT_TRUE(test::waitUntil([&] { return done.size() == 1; }));
        QFile file(*services.savePath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QJsonDocument exportJson(const QByteArray& name, RedisKeyType type)
    {
        return QJsonDocument::fromJson(exportKey(name, type, &KeyMenuItems::saveToJSONFile));
    }

    static inline vantor::test::RedisServer* server = nullptr;
    test::ScopedBrowserSettings settings;
    test::RecordingKeyActionServices services;
    QTemporaryDir dir;
    std::shared_ptr<test::RecordingRedis> redis;
    OneKeyHost host;
    KeyMenuItems menu;
};

TEST_F(KeyExports, DumpAndRawFilesHoldTheExactBytes)
{
    // The length is given because the value starts with a zero byte, where a plain C string would
    // end. It also holds bytes that are not UTF-8 and a line break, so any text conversion on the
    // way would show.
    const QByteArray value("\x00\xff\x80 binary\r\n", 12);
    auto set = redis->send("SET", {RedisArg::data("bin"), RedisArg::data(value)}).wait();
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(exportKey("bin", RedisKeyType::string, &KeyMenuItems::saveToRawFile), value);
    EXPECT_EQ(services.offeredNames.back(), QStringLiteral("bin"));

    auto dump = redis->send("DUMP", {RedisArg::data("bin")}).wait();
    ASSERT_TRUE(dump.ok());
    const QByteArray dumped = exportKey("bin", RedisKeyType::string, &KeyMenuItems::dumpToFile);
    EXPECT_EQ(dumped.toStdString(), *dump.value().data());
    // What was dumped restores to the same value.
    ASSERT_TRUE(redis->send("RESTORE", {RedisArg::data("copy"), RedisArg::int64(0), RedisArg::data(dumped)}).wait().ok());
    EXPECT_EQ(redis->send("GET", {RedisArg::data("copy")}).wait().value().data(), value.toStdString());
}

TEST_F(KeyExports, JsonShapesPerType)
{
    server->cli({"HSET", "h", "f", "v", "empty", ""});
    server->cli({"ZADD", "z", "1.5", "a", "2", "b/c"});
    server->cli({"RPUSH", "l", "x", "y"});
    server->cli({"SADD", "s", "m"});
    const QJsonObject hash = exportJson("h", RedisKeyType::hash).object();
    EXPECT_EQ(hash, (QJsonObject{{"f", "v"}, {"empty", ""}}));
    EXPECT_EQ(services.offeredNames.back(), QStringLiteral("h.json"));
    const QJsonArray zset = exportJson("z", RedisKeyType::zset).array();
    // Scores are compared as JSON strings, so 2 must stay "2" and not become a number or "2.0".
    EXPECT_EQ(zset, (QJsonArray{QJsonObject{{"content", "a"}, {"score", "1.5"}},
                                QJsonObject{{"content", "b/c"}, {"score", "2"}}}))
        << "scores stay the server's text";
    EXPECT_EQ(exportJson("l", RedisKeyType::list).array(), (QJsonArray{"x", "y"}));
    EXPECT_EQ(exportJson("s", RedisKeyType::set).array(), (QJsonArray{"m"}));
    // The member b/c must be written with a bare slash. This looks at the raw bytes because
    // parsing would turn an escaped slash back into a plain one.
    EXPECT_FALSE(exportKey("z", RedisKeyType::zset, &KeyMenuItems::saveToJSONFile).contains("\\/"));
    // A key that vanished: an empty array for a list.
    EXPECT_EQ(exportJson("gone", RedisKeyType::list).array(), QJsonArray());
    // JSON-module text is written as the server sent it.
    EXPECT_EQ(jsonExportData(RedisKeyType::rejson, vantor::RESPValue::bulkText("{\"a\":1}")).data, QByteArray("{\"a\":1}"));
}

TEST_F(KeyExports, TextThatIsNotUtf8AsksFirst)
{
    server->cli({"RPUSH", "bad", "ok"});
    // Sent through the connection with an explicit length, as 0xff 0xfe is not valid UTF-8.
    ASSERT_TRUE(redis->send("RPUSH", {RedisArg::data("bad"), RedisArg::data(QByteArray("\xff\xfe", 2))}).wait().ok());
    // Declining must leave no file at all, which the helper reports as empty bytes.
    services.answerLossy = false;
    EXPECT_TRUE(exportKey("bad", RedisKeyType::list, &KeyMenuItems::saveToJSONFile).isEmpty());
    EXPECT_EQ(services.lossyQuestions, 1);
    services.answerLossy = true;
    // After consent both elements are exported, the unreadable one included, hence a size of 2.
    EXPECT_EQ(exportJson("bad", RedisKeyType::list).array().size(), 2);
}

TEST_F(KeyExports, FailuresAreShown)
{
    // Missing key, wrong type, and a file that cannot be written.
    exportKey("gone", RedisKeyType::string, &KeyMenuItems::dumpToFile);
    ASSERT_EQ(services.alertLog.shown.size(), 1u);
    EXPECT_EQ(services.alertLog.shown[0].messageText, QStringLiteral("Operation failed"));
    EXPECT_EQ(services.alertLog.shown[0].informativeText, QStringLiteral("The target key does not exist."));

    server->cli({"HSET", "h", "f", "v"});
    // The host claims a string while the key is a hash, so the server itself rejects the read.
    // Alerts pile up within the test, so the expected count grows by one per failure.
    exportKey("h", RedisKeyType::string, &KeyMenuItems::saveToRawFile);
    ASSERT_EQ(services.alertLog.shown.size(), 2u);
    EXPECT_TRUE((services.alertLog.shown[1].messageText + services.alertLog.shown[1].informativeText).contains("WRONGTYPE"));

    // The parent folder does not exist. DUMP works for a hash, so the save is the only step that
    // can fail here.
    services.savePath = dir.filePath("no/such/folder/file");
    exportKey("h", RedisKeyType::hash, &KeyMenuItems::dumpToFile);
    ASSERT_EQ(services.alertLog.shown.size(), 3u);
    EXPECT_EQ(services.alertLog.shown[2].messageText, QStringLiteral("Failed to Save File"));
}

TEST(KeyExportNames, OnePathComponent)
{
    struct Case {
        QByteArray key;
        bool json;
        QString name;
    };
    // Slashes, zero bytes and line breaks each become an underscore. Names with nothing usable,
    // such as dots alone or invalid UTF-8, give an empty name, or the fixed fallback for JSON. The
    // limit of 255 includes the extension: 300 x's become 250 plus the 5 characters of .json.
    const Case cases[] = {
        {"user:1", false, "user:1"},
        {"user:1", true, "user:1.json"},
        {"../../etc/passwd", false, ".._.._etc_passwd"},
        {"..", false, ""},
        {"..", true, "DravoExport.json"},
        {".", true, "DravoExport.json"},
        {QByteArray("a\0b\nc", 5), false, "a_b_c"},
        {QByteArray("\xff", 1), false, ""},
        {QByteArray("\xff", 1), true, "DravoExport.json"},
        {QByteArray(300, 'x'), false, QString(255, 'x')},
        {QByteArray(300, 'x'), true, QString(250, 'x') + ".json"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(defaultExportFileName(c.key, c.json), c.name) << c.key.toStdString();
    // Cut before a whole character: 100 three-byte characters fit 85 times.
    EXPECT_EQ(sanitizedFileName(QString(100, QChar(0x20AC))), QString(85, QChar(0x20AC)));
}

TEST(KeyFileImport, RegularFilesUpToTheLimit)
{
    QTemporaryDir dir;
    // Makes a file of the wanted size by resizing it, so no content has to be built in memory
    // first.
    auto make = [&](const QString& name, qint64 size) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.resize(size);
        return f.fileName();
    };
    // The limit is inclusive: a file of exactly that size is read whole, and one byte more is
    // refused with its own message.
    const auto atLimit = readKeyFile(make("limit", maximumKeyFileSize));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(atLimit));
    EXPECT_EQ(std::get<QByteArray>(atLimit).size(), maximumKeyFileSize);
    const auto over = readKeyFile(make("over", maximumKeyFileSize + 1));
    ASSERT_TRUE(std::holds_alternative<KeyFileRefusal>(over));
    EXPECT_EQ(std::get<KeyFileRefusal>(over).message, QStringLiteral("The file is too large to import."));
    // An empty file is a valid import with no bytes, not a refusal.
    const auto empty = readKeyFile(make("empty", 0));
    ASSERT_TRUE(std::holds_alternative<QByteArray>(empty));
    EXPECT_TRUE(std::get<QByteArray>(empty).isEmpty());
    // A folder, a missing file, a device and an empty path all get the same refusal. /dev/zero
    // matters most, since it opens normally but reading it never reaches an end.
    for (const QString& path : {dir.path(), dir.filePath("missing"), QStringLiteral("/dev/zero"), QString()}) {
        const auto refused = readKeyFile(path);
        ASSERT_TRUE(std::holds_alternative<KeyFileRefusal>(refused)) << path.toStdString();
        EXPECT_EQ(std::get<KeyFileRefusal>(refused).message,
                  QStringLiteral("The selected file is not readable. Please try another file."));
    }
}

} // namespace
} // namespace dravo
