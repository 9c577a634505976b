/*
 * Shows a sorted set as a paged table with scores in the name column, and adds the row actions
 * particular to it: copying as JSON or as a ZADD command, editing a score and showing a member on
 * a map. Reading and writing go through the ZSetKeyRequests it owns and sets as the base view's
 * delegate; GEOPOS is sent from here directly. Callbacks that may outlive the view hold it in a
 * QPointer and test it first.
 */
#include "values/ZSetKeyView.h"

#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionCopyText.h"
#include "values/CollectionSheets.h"
#include "values/GeoMapView.h"
#include "values/PagedCollectionModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QVBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QPointer>

#include <cmath>

namespace dravo {

// The requests object keeps its own copy of the context, so a renamed key reaches its commands
// through followRename.
ZSetKeyView::ZSetKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : PagedCollectionView(context,
                          Setup{tr("Score"), SortingBehavior::supported, NameColumnBehavior::editAsDouble(tr("Score")),
                                true, 120},
                          std::move(prompts), parent),
      requests_(std::make_unique<ZSetKeyRequests>(context))
{
    setObjectName(QStringLiteral("zsetKeyView"));
    setDelegate(requests_.get());
}

ZSetKeyView::~ZSetKeyView() = default;

void ZSetKeyView::buildRowMenu(QMenu* menu)
{
    PagedCollectionView::buildRowMenu(menu);
    // The base menu's last action is the anchor the new items go before, so it has to be fetched
    // before anything is added. The copy menu, the score and map items and their separators end up
    // above it in the order they are inserted.
    QAction* deleteItem = menu->actions().last();
    QMenu* copyMenu = new QMenu(tr("Copy Selection As"), menu);
    copyMenu->addAction(tr("JSON"), this, &ZSetKeyView::copyAsJSON);
    copyMenu->addAction(tr("ZADD Command"), this, &ZSetKeyView::copyAsZADD);
    menu->insertMenu(deleteItem, copyMenu);
    menu->insertSeparator(deleteItem);
    QAction* edit = new QAction(tr("Edit Score..."), menu);
    edit->setProperty("clickedRowItem", true);
    // The clicked row is asked for when the item is triggered, not when the menu is built.
    connect(edit, &QAction::triggered, this, [this] { editName(clickedRow()); });
    menu->insertAction(deleteItem, edit);
    QAction* map = new QAction(tr("Show on Map"), menu);
    map->setProperty("clickedRowItem", true);
    connect(map, &QAction::triggered, this, [this] { showOnMap(clickedRow()); });
    menu->insertAction(deleteItem, map);
    menu->insertSeparator(deleteItem);
}

void ZSetKeyView::showOnMap(int row)
{
    const auto field = model()->rowAt(row);
    if (!field)
        return;
    // The view can be closed while GEOPOS is on its way; the pointer is then null and the reply is
    // dropped.
    QPointer<ZSetKeyView> self(this);
    using Position = std::optional<std::pair<double, double>>;
    auto position = context().redis->send(QStringLiteral("GEOPOS"), {context().name, field->content})
                        .map([](const vantor::RESPValue& reply) -> Position {
                            const auto* outer = reply.array();
                            // GEOPOS answers with one entry for each member asked, here one: a
                            // pair of longitude and latitude, or nil. A nil or a coordinate that
                            // does not parse becomes an empty position, which is told as a notice
                            // and not as an error.
                            const auto* pair = outer && outer->size() == 1 ? (*outer)[0].array() : nullptr;
                            if (!pair || pair->size() != 2)
                                return std::nullopt;
                            bool lonOk = false, latOk = false;
                            const double lon = QByteArray::fromStdString((*pair)[0].data().value_or("")).toDouble(&lonOk);
                            const double lat = QByteArray::fromStdString((*pair)[1].data().value_or("")).toDouble(&latOk);
                            if (!lonOk || !latOk)
                                return std::nullopt;
                            return std::make_pair(lon, lat);
                        });
    // Widgets may be used only on the main thread, so the result is moved there before the view is
    // touched.
    hopToMainThread(position).whenComplete([self, member = field->content](const vantor::Result<Position>& result) {
        if (!self)
            return;
        if (!result.ok()) {
            self->showError(result.error());
            return;
        }
        if (!result.value()) {
            if (self->prompts().alert)
                self->prompts().alert(self, Alert{tr("No position"),
                                                  tr("This member does not hold a geographic position."),
                                                  Alert::Style::informational});
            return;
        }
        auto* dialog = new QDialog(self);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowTitle(displayString(member));
        auto* layout = new QVBoxLayout(dialog);
        auto* map = new GEOMapViewController(dialog);
        map->lon = result.value()->first;
        map->lat = result.value()->second;
        layout->addWidget(map);
        dialog->resize(560, 330);
        dialog->open();
    });
}

void ZSetKeyView::addRow()
{
    if (!CollectionSheets::shared().openAddRow)
        return;
    QPointer<ZSetKeyView> self(this);
    CollectionSheets::shared().openAddRow(AddRowSheetRequest{
        AddRowSheetRequest::Kind::sortedSet, this, context().configId, matchedRule,
        [self](const AddRowInput& input) -> SheetFuture {
            // With the view gone nothing is sent, and the sheet gets no future to wait for.
            if (!self)
                return std::nullopt;
            return self->reloadAfter(self->requests_->addMember(input.text, input.value));
        },
        context()});
}

std::optional<QString> ZSetKeyView::jsonCopyText() const
{
    QJsonArray array;
    for (const Field& row : selectedFields()) {
        // JSON has no infinity or NaN, so one such score in the selection gives no text at all
        // instead of a copy with a wrong value. With scores 1 and inf selected, nothing is copied.
        const double score = displayString(row.name).toDouble();
        if (std::isinf(score) || std::isnan(score) || displayString(row.name).contains(QLatin1String("inf")))
            return std::nullopt;
        array.append(QJsonObject{{QStringLiteral("score"), score}, {QStringLiteral("content"), displayString(row.content)}});
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)).trimmed();
}

QString ZSetKeyView::zaddCopyText() const
{
    // ZADD takes the score before the member, so two rows give key, score, member, score, member
    // in one command. Infinite scores are kept, since ZADD accepts them.
    QString text = QStringLiteral("ZADD ") + quotedCommandArgument(context().name);
    for (const Field& row : selectedFields())
        text += QLatin1Char(' ') + quotedCommandArgument(row.name) + QLatin1Char(' ') +
                quotedCommandArgument(row.content);
    return text;
}

void ZSetKeyView::copyAsJSON()
{
    // The text is built once the callback runs. When there is none, the clipboard keeps what it
    // held.
    confirmJSONCopy(false, tr("Some of the selected members are not valid UTF-8 text. JSON shows them as "
                                   "their display text, and their bytes are lost."), [this] {
        if (const auto text = jsonCopyText())
            QApplication::clipboard()->setText(*text);
    });
}

void ZSetKeyView::copyAsZADD() { QApplication::clipboard()->setText(zaddCopyText()); }

} // namespace dravo
