// The command history table: order and its toggle, masked secrets, the cut
// of long arguments, bytes in hex, and commands sent by the console.

#include "QueryRunSupport.h"

#include "query/CommandHistoryViewController.h"

#include <QHeaderView>
#include <QTableView>
#include "support/Patience.h"

using namespace dravo;

namespace {

TEST(CommandHistoryText, MaskingCutAndBytes)
{
    struct Case {
        QString command;
        RedisArgs args;
        QString cell;
    };
    const QString fifty(50, QLatin1Char('x'));
    const Case cases[] = {
        {"auth", {"user", "secret"}, "******** ********"},
        {"HELLO", {"3", "AUTH", "default", "pw", "SETNAME", "n"}, "3 AUTH ******** ******** SETNAME n"},
        {"MIGRATE", {"h", "1", "", "0", "5", "AUTH", "pw", "KEYS", "a"}, "h 1 \"\" 0 5 AUTH ******** KEYS a"},
        {"MIGRATE", {"h", "1", "", "0", "5", "auth2", "u", "pw"}, "h 1 \"\" 0 5 auth2 ******** ********"},
        {"config", {"set", "requirepass", "pw", "MASTERAUTH", "m"},
         "set requirepass ******** MASTERAUTH ********"},
        {"ACL", {"SETUSER", "bob", "on", ">pw", "~*", "#abc"}, "SETUSER bob on >******** ~* #********"},
        {"ACL", {"SETUSER", "bob", QByteArray(">p w\xff", 5)}, "SETUSER bob >********"},
        {"SET", {"k", fifty}, "k " + fifty.left(48) + QChar(0x2026)},
        {"SET", {fifty}, fifty},
        {"SET", {fifty + "y"}, fifty + QChar(0x2026)},
        // As the console reads them: empty, blanks, control characters,
        // line breaks, quotes and bytes that are not UTF-8 quoted.
        {"SET", {QByteArray("\xff\xfe", 2)}, "\"\\xff\\xfe\""},
        {"SET", {"k2", ""}, "k2 \"\""},
        {"SET", {"m1", "one two"}, "m1 \"one two\""},
        {"SET", {QByteArray("line\nbreak"), QByteArray("a\0\0b", 4)}, "\"line\\nbreak\" \"a\\x00\\x00b\""},
        {"SET", {QStringLiteral("say \"hi\""), QString(QChar(0x00A0))}, "\"say \\\"hi\\\"\" \"\u00a0\""},
        {"SET", {"user:1", "caf\u00e9"}, "user:1 caf\u00e9"},
        // Quoted for what lies past the cut.
        {"SET", {"k", fifty + " y"}, "k \"" + fifty.left(47) + QChar(0x2026)},
        {"SET", {QByteArray(60, 'a') + QByteArray(1, '\0')}, "\"" + QString(49, QLatin1Char('a')) + QChar(0x2026)},
        {"EXPIRE", {"k", 10}, "k 10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(historyArgumentCell(c.command, c.args).toStdString(), c.cell.toStdString()) << c.command.toStdString();
}

// The cell and the tooltip read only the arguments that can show; they must
// read as the whole list joined and cut would (masks across the cut, long
// and multi-byte arguments, bytes that are not UTF-8, millions of names).
TEST(CommandHistoryText, LongCommandsShowTheirFirstCharactersAsTheWholeListWould)
{
    const auto whole = [](const QString& command, const RedisArgs& args, qsizetype length) {
        QString text = historyArgumentTexts(command, args).join(QLatin1Char(' '));
        if (text.size() > length) {
            const qsizetype cut = text[length - 1].isHighSurrogate() ? length - 1 : length;
            text = text.left(cut) + QChar(0x2026);
        }
        return text;
    };
    const auto names = [](qsizetype count, const char* prefix = "gone:") {
        RedisArgs args;
        args.reserve(std::size_t(count));
        for (qsizetype i = 0; i < count; ++i)
            args.push_back(RedisArg::data(prefix + QByteArray::number(i)));
        return args;
    };
    const auto padded = [](RedisArgs head, qsizetype fill, RedisArgs tail) {
        for (qsizetype i = 0; i < fill; ++i)
            head.push_back(RedisArg::str(QString()));
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    const QByteArray accents = QString(20000, QChar(0xE9)).toUtf8();
    const QByteArray euros = QString(20000, QChar(0x20AC)).toUtf8();
    QString emoji;
    for (int i = 0; i < 9000; ++i)
        emoji += QString::fromUcs4(U"\U0001F600");
    QByteArray badTail = QByteArray(40000, 'a') + "\xff";
    struct Case {
        const char* name;
        QString command;
        RedisArgs args;
    };
    const Case cases[] = {
        {"a few names", "DEL", names(3)},
        {"many names", "DEL", names(200000)},
        {"empty arguments", "DEL", padded({}, 20000, {"k"})},
        {"one long text", "SET", {"k", QString(100000, QLatin1Char('v'))}},
        {"two-byte characters", "SET", {"k", accents}},
        {"three-byte characters", "SET", {"k", euros}},
        {"four-byte characters", "SET", {emoji.toUtf8()}},
        {"four-byte characters split by the cuts", "SET", {"ab", emoji.toUtf8()}},
        {"four-byte characters as text", "SET", {"ab", emoji}},
        {"not UTF-8 past the cut", "SET", {"k", badTail}},
        {"numbers", "ZADD", {"z", 1.5, "m", 42, "n"}},
        {"AUTH", "AUTH", names(30000)},
        // Masks across the cell's and the tooltip's cuts, and past the
        // arguments that can show.
        {"HELLO AUTH across the cell's cut", "HELLO", padded({"3"}, 40, {"AUTH", "user", "secret"})},
        {"HELLO AUTH across the cut", "HELLO", padded({"3"}, 4086, {"AUTH", "user", "secret", "SETNAME", "n"})},
        {"HELLO AUTH past the cut", "HELLO", padded({"3"}, 4092, {"AUTH", "user", "secret", "SETNAME", "n"})},
        {"MIGRATE AUTH2 across the cut", "MIGRATE", padded({"h", "1"}, 4081, {"AUTH2", "u", "pw", "KEYS", "a"})},
        {"CONFIG SET across the cut", "CONFIG",
         padded({"SET"}, 4076, {"requirepass", "secret-one", "masterauth", "secret-two"})},
        {"ACL rules across the cut", "ACL", padded({"SETUSER", "bob"}, 4078, {">secret", "#hash", "~*"})},
        {"long password", "CONFIG", {"SET", "requirepass", QString(40000, QLatin1Char('p')), "port", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(historyArgumentCell(c.command, c.args).toStdString(), whole(c.command, c.args, 50).toStdString());
        const QString tip = historyArgumentTip(c.command, c.args);
        EXPECT_LE(tip.size(), 4096 + 1);
        EXPECT_TRUE(tip == whole(c.command, c.args, 4096));
    }
    // What a deletion of many names shows.
    EXPECT_EQ(historyArgumentCell("DEL", names(200000)),
              QStringLiteral("gone:0 gone:1 gone:2 gone:3 gone:4 gone:5 gone:6 g") + QChar(0x2026));
    EXPECT_EQ(historyArgumentTip("DEL", names(3)), QStringLiteral("gone:0 gone:1 gone:2"));
}

class CommandHistory : public test::QueryServerTest {};

TEST_F(CommandHistory, NewestFirstAndTheTimeHeaderToggles)
{
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(redis->send(QStringLiteral("get"), {QString::fromLatin1(name)}).wait().ok());
    ASSERT_TRUE(redis->send(QStringLiteral("AUTH"), {QStringLiteral("nobody"), QStringLiteral("pw")}).wait().error().message().size() > 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() == 4; }, vantor::test::patienceMs));

    CommandHistoryViewController view;
    view.setAudit(audit);
    view.resize(600, 400);
    view.show();
    QAbstractItemModel* model = view.tableView()->model();
    ASSERT_EQ(model->rowCount(), 4);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("AUTH"));
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("******** ********"));
    EXPECT_EQ(model->index(1, 1).data().toString(), QStringLiteral("GET"));
    EXPECT_EQ(model->index(1, 2).data().toString(), QStringLiteral("c"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d$"))
                    .match(model->index(0, 0).data().toString())
                    .hasMatch());

    QHeaderView* header = view.tableView()->horizontalHeader();
    auto click = [&](int section) {
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + 10, header->height() / 2));
    };
    click(0);
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("a"));
    click(2); // other headers do not sort
    EXPECT_EQ(model->index(0, 2).data().toString(), QStringLiteral("a"));
    click(0);
    EXPECT_EQ(model->index(0, 1).data().toString(), QStringLiteral("AUTH"));

    // Without a connection's history the table is empty.
    CommandHistoryViewController empty;
    empty.show();
    EXPECT_EQ(empty.tableView()->model()->rowCount(), 0);
}

// Left open, the table follows the history: each command sent meanwhile (a
// keep-alive PING as much as a typed one) gets a row of its own, a clicked
// row stays on its entry, and entries trimmed from the history leave.
TEST_F(CommandHistory, TheOpenTableFollowsTheHistory)
{
    // The history keeps the limit's entries and the one recorded last.
    ASSERT_TRUE(store->setValue(QString::fromLatin1(SettingsKeys::historyLimit), 5));
    ASSERT_TRUE(redis->send(QStringLiteral("get"), {QStringLiteral("first")}).wait().ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() == 1; }, vantor::test::patienceMs));

    CommandHistoryViewController view;
    view.setAudit(audit);
    view.resize(600, 400);
    view.show();
    QTableView* table = view.tableView();
    QAbstractItemModel* model = table->model();
    const auto time = [](const CommandHistoryItem& entry) {
        return entry.date.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
    };
    // Every row shows the entry it stands for: newest first, or oldest first.
    const auto rowsFollow = [&](bool ascending) {
        const auto& history = audit->history();
        if (model->rowCount() != int(history.size()))
            return false;
        for (int row = 0; row < model->rowCount(); ++row) {
            const CommandHistoryItem& entry = history[ascending ? std::size_t(row) : history.size() - 1 - std::size_t(row)];
            if (model->index(row, 0).data().toString() != time(entry) ||
                model->index(row, 1).data().toString() != entry.command.toUpper() ||
                model->index(row, 2).data().toString() != historyArgumentCell(entry.command, entry.args))
                return false;
        }
        return true;
    };
    const auto click = [&](int row) {
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(model->index(row, 1)).center());
        const QModelIndexList selected = table->selectionModel()->selectedRows(2);
        return selected.size() == 1 ? selected.front().data().toString() : QString();
    };
    const auto selectedArgument = [&] {
        const QModelIndexList selected = table->selectionModel()->selectedRows(2);
        return selected.size() == 1 ? selected.front().data().toString() : QString();
    };

    ASSERT_TRUE(rowsFollow(false));
    EXPECT_EQ(click(0), QStringLiteral("first"));
    // Sent while the table shows, in the order a window's use gives them.
    const std::pair<QString, RedisArgs> sent[] = {
        {QStringLiteral("ping"), {}},
        {QStringLiteral("set"), {QStringLiteral("k1"), QStringLiteral("one")}},
        {QStringLiteral("ping"), {}},
        {QStringLiteral("hget"), {QStringLiteral("h"), QStringLiteral("f")}},
        {QStringLiteral("ping"), {}},
        {QStringLiteral("del"), {QStringLiteral("k1")}},
        {QStringLiteral("get"), {QStringLiteral("last")}},
    };
    for (const auto& [command, args] : sent) {
        SCOPED_TRACE(command.toStdString());
        const quint64 recorded = audit->trimmedCount() + audit->history().size();
        ASSERT_TRUE(redis->send(command, args).wait().ok());
        ASSERT_TRUE(QTest::qWaitFor([&] { return audit->trimmedCount() + audit->history().size() > recorded; },
                                    vantor::test::patienceMs));
        EXPECT_TRUE(rowsFollow(false));
        // The clicked entry keeps its row until it is trimmed away.
        const bool kept = audit->history().front().args == RedisArgs{QStringLiteral("first")};
        EXPECT_EQ(selectedArgument(), kept ? QStringLiteral("first") : QString());
    }
    // The limit trimmed the oldest entries, their rows with them.
    EXPECT_EQ(audit->history().size(), 6u);
    EXPECT_EQ(model->rowCount(), 6);
    EXPECT_EQ(click(0), QStringLiteral("last"));
    EXPECT_EQ(click(5), QStringLiteral("k1 one"));

    // Oldest first, new entries come at the bottom.
    QHeaderView* header = table->horizontalHeader();
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(0) + 10, header->height() / 2));
    ASSERT_TRUE(rowsFollow(true));
    EXPECT_EQ(click(0), QStringLiteral("k1 one"));
    ASSERT_TRUE(redis->send(QStringLiteral("get"), {QStringLiteral("after")}).wait().ok());
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().back().args == RedisArgs{QStringLiteral("after")}; },
                                vantor::test::patienceMs));
    EXPECT_TRUE(rowsFollow(true));
    EXPECT_EQ(model->index(5, 2).data().toString(), QStringLiteral("after"));
    EXPECT_EQ(click(5), QStringLiteral("after"));
}

} // namespace
