// The console's index of key names answers as the key tree's own search
// does: names that hold the bytes, in tree order, the first ones only.

#include "browser/TreeFolder.h"
#include "query/KeyNameIndex.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace dravo;

namespace {

KeyNameIndex indexOf(const TreeFolder& root, std::chrono::milliseconds slice)
{
    KeyNameIndex::Builder builder(root);
    while (!builder.step(std::chrono::steady_clock::now() + slice)) {
    }
    return builder.take();
}

QList<QByteArray> names(const QList<RedisKey>& keys)
{
    QList<QByteArray> out;
    for (const RedisKey& key : keys)
        out << key.name;
    return out;
}

TEST(KeyNameIndex, AnswersAsTheTreeSearch)
{
    auto root = TreeFolder::makeRoot();
    const auto add = [&](const QList<QString>& path, const QByteArray& name) { root->insert(path, name, std::nullopt); };
    // Leaves before and after folders, names that touch each other in the
    // index's block ("ab" then "cd"), bytes that are not text.
    add({QStringLiteral("ab")}, "ab");
    add({QStringLiteral("user"), QStringLiteral("1")}, "user:1");
    add({QStringLiteral("cd")}, "cd");
    add({QStringLiteral("user"), QStringLiteral("2"), QStringLiteral("x")}, "user:2:x");
    add({QStringLiteral("user"), QStringLiteral("10")}, "user:10");
    add({QStringLiteral("bin")}, QByteArray("b\0in\xff", 5));
    add({QStringLiteral("")}, "");
    for (int i = 0; i < 3000; ++i)
        add({QStringLiteral("many"), QString::number(i)}, "many:" + QByteArray::number(i));
    // Names over several of the index's blocks, and one longer than a block.
    for (int i = 0; i < 3000; ++i)
        add({QStringLiteral("long"), QString::number(i)}, "long:" + QByteArray::number(i) + ":" + QByteArray(990, 'z'));
    add({QStringLiteral("huge")}, "huge:" + QByteArray(3 << 20, 'h') + ":end");

    const QByteArray queries[] = {"",      "user", "user:1", "1",       "bc",   "dm",       "b\0i",
                                  "\xff", "x",    "many:", "many:2999", "9:29", "nosuch", "many:299",
                                  "long:1", "long:2999:", "z:long", "zzzz", "h:end", "hhhhh"};
    for (const auto slice : {std::chrono::milliseconds(0), std::chrono::milliseconds(50)}) {
        const KeyNameIndex index = indexOf(*root, slice);
        EXPECT_EQ(index.nameCount(), std::size_t(root->leafCount()));
        for (QByteArray query : queries) {
            if (query == "b")
                query = QByteArray("b\0i", 3);
            for (const qsizetype limit : {qsizetype(1), qsizetype(6)}) {
                // The tree's search returns the first limit + 1.
                EXPECT_EQ(index.search(query, limit + 1), names(root->search(query, limit)))
                    << query.toStdString() << " limit " << limit;
            }
        }
        EXPECT_TRUE(index.search("bc", 10).isEmpty()); // across two names is no match
        EXPECT_EQ(index.search(QByteArray("b\0i", 3), 10), QList<QByteArray>{QByteArray("b\0in\xff", 5)});
    }
}

} // namespace
