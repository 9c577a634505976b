#include <QAbstractItemModelTester>
#include <QMimeData>

#include "ListFixture.h"
#include "connections/FavoriteItemModel.h"

namespace dravo {
namespace {

class FavoriteItemModelTest : public test::ListFixture {};

TEST_F(FavoriteItemModelTest, StaysConsistentThroughEdits) {
    addAll(QStringLiteral("A,B,C,D"));
    ConnectionItem::store(*settings, items(QStringLiteral("A,g[B,C],D")));
    auto list = makeList();
    FavoriteItemModel model(*list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    ASSERT_EQ(model.rowCount(), 3);
    const QModelIndex group = model.index(1, 0);
    EXPECT_EQ(model.rowCount(group), 2);
    EXPECT_EQ(model.index(1, 0, group).data(FavoriteItemModel::ConfigIdRole).toString(), QStringLiteral("C"));
    EXPECT_EQ(model.data(group, Qt::SizeHintRole).toSize().height(), 18);
    EXPECT_EQ(model.data(model.index(0, 0), Qt::SizeHintRole).toSize().height(), 36);

    list->newGroup(QStringLiteral("new"), FavoriteRow{0}, false);
    list->deleteRow(FavoriteRow{1}, alerts, nullptr);
    add(QStringLiteral("E"));
    list->appendConnection(QStringLiteral("E"));
    list->acceptDrop(FavoriteRow{0}, std::nullopt, 3);
    list->deleteRow(FavoriteRow{0}, alerts, nullptr);
    EXPECT_EQ(model.rowCount(), list->rowCount());
}

TEST_F(FavoriteItemModelTest, BoxColourOnlyForKnownColourNames) {
    struct Case {
        std::optional<QString> name;
        bool colored;
    } cases[] = {{std::nullopt, false},
                 {QStringLiteral("default"), false},
                 {QStringLiteral("purple"), false},
                 {QStringLiteral("Blue"), false},
                 {QStringLiteral("blue"), true},
                 {QStringLiteral("green"), true}};
    for (const auto& c : cases)
        EXPECT_EQ(FavoriteItemModel::connectionColor(c.name).has_value(), c.colored)
            << c.name.value_or("-").toStdString();

    add(QStringLiteral("A"), QStringLiteral(""), QStringLiteral("red"));
    auto list = makeList();
    FavoriteItemModel model(*list);
    EXPECT_EQ(model.index(0, 0).data().toString(), QStringLiteral("Untitled"));
    EXPECT_TRUE(model.index(0, 0).data(FavoriteItemModel::PlaceholderNameRole).toBool());
    EXPECT_TRUE(model.index(0, 0).data(FavoriteItemModel::FillColorRole).value<QColor>().isValid());
}

TEST_F(FavoriteItemModelTest, DropsMapToTheListRules) {
    addAll(QStringLiteral("A,B,C"));
    ConnectionItem::store(*settings, items(QStringLiteral("A,g[B],C")));
    auto list = makeList();
    FavoriteItemModel model(*list);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QMimeData data;
    data.setData(FavoriteItemModel::mimeType, QByteArrayLiteral("Dravo Row"));
    QMimeData foreign;
    foreign.setText(QStringLiteral("A"));

    // Without a drag from this list nothing drops.
    EXPECT_FALSE(model.canDropMimeData(&data, Qt::MoveAction, 0, 0, {}));
    model.setDraggedRow(FavoriteRow{2});
    EXPECT_FALSE(model.canDropMimeData(&foreign, Qt::MoveAction, 0, 0, {}));
    EXPECT_FALSE(
        model.canDropMimeData(&data, Qt::MoveAction, -1, -1, model.index(1, 0)));  // onto the group row
    EXPECT_TRUE(model.canDropMimeData(&data, Qt::MoveAction, 1, 0, model.index(1, 0)));
    ASSERT_TRUE(model.dropMimeData(&data, Qt::MoveAction, 1, 0, model.index(1, 0)));
    EXPECT_EQ(layout(list->items()), QStringLiteral("A,g[B,C]"));

    model.setDraggedRow(FavoriteRow{1});
    EXPECT_FALSE(
        model.canDropMimeData(&data, Qt::MoveAction, 0, 0, model.index(1, 0)));  // a group into itself
    EXPECT_TRUE(model.dropMimeData(&data, Qt::MoveAction, 0, 0, {}));
    EXPECT_EQ(layout(list->items()), QStringLiteral("g[B,C],A"));
}

}  // namespace
}  // namespace dravo
