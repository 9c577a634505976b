// The command history table: order and its toggle, masked secrets, the cut
// of long arguments, bytes in hex, and commands sent by the console.

#include "QueryRunSupport.h"

#include "query/CommandHistoryViewController.h"

#include <QHeaderView>
#include <QTableView>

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
        {"MIGRATE", {"h", "1", "", "0", "5", "AUTH", "pw", "KEYS", "a"}, "h 1  0 5 AUTH ******** KEYS a"},
        {"MIGRATE", {"h", "1", "", "0", "5", "auth2", "u", "pw"}, "h 1  0 5 auth2 ******** ********"},
        {"config", {"set", "requirepass", "pw", "MASTERAUTH", "m"},
         "set requirepass ******** MASTERAUTH ********"},
        {"ACL", {"SETUSER", "bob", "on", ">pw", "~*", "#abc"}, "SETUSER bob on >******** ~* #********"},
        {"SET", {"k", fifty}, "k " + fifty.left(48) + QChar(0x2026)},
        {"SET", {fifty}, fifty},
        {"SET", {fifty + "y"}, fifty + QChar(0x2026)},
        {"SET", {QByteArray("\xff\xfe", 2)}, "BINARY HEX FF FE"},
        {"EXPIRE", {"k", 10}, "k 10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(historyArgumentCell(c.command, c.args).toStdString(), c.cell.toStdString()) << c.command.toStdString();
}

class CommandHistory : public test::QueryServerTest {};

TEST_F(CommandHistory, NewestFirstAndTheTimeHeaderToggles)
{
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(redis->send(QStringLiteral("get"), {QString::fromLatin1(name)}).wait().ok());
    ASSERT_TRUE(redis->send(QStringLiteral("AUTH"), {QStringLiteral("nobody"), QStringLiteral("pw")}).wait().error().message().size() > 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return audit->history().size() == 4; }, 5000));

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

} // namespace
