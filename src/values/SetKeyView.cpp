#include "values/SetKeyView.h"

#include "model/DisplayHelpers.h"
#include "platform/MainThreadExecutor.h"
#include "values/CollectionCopyText.h"
#include "values/CollectionSheets.h"
#include "values/PagedCollectionModel.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QPointer>

namespace dravo {

namespace {

std::vector<QByteArray> contentsOf(const std::vector<Field>& rows)
{
    std::vector<QByteArray> out;
    out.reserve(rows.size());
    for (const Field& row : rows)
        out.push_back(row.content);
    return out;
}

} // namespace

SetKeyView::SetKeyView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : PagedCollectionView(context,
                          Setup{QString(), SortingBehavior::unsupported, NameColumnBehavior::hidden(), true, 120},
                          std::move(prompts), parent),
      requests_(std::make_unique<SetKeyRequests>(context))
{
    setObjectName(QStringLiteral("setKeyView"));
    setDelegate(requests_.get());
}

SetKeyView::~SetKeyView() = default;

void SetKeyView::buildRowMenu(QMenu* menu)
{
    PagedCollectionView::buildRowMenu(menu);
    QMenu* copyMenu = new QMenu(tr("Copy Selection As"), menu);
    copyMenu->addAction(tr("JSON"), this, &SetKeyView::copyAsJSON);
    copyMenu->addAction(tr("SADD Command"), this, &SetKeyView::copyAsSADD);
    // After "Copy Content", before the separator and the delete item.
    menu->insertMenu(menu->actions().at(1), copyMenu);
}

void SetKeyView::addRow()
{
    if (!CollectionSheets::shared().openSingleValue)
        return;
    QPointer<SetKeyView> self(this);
    CollectionSheets::shared().openSingleValue(SingleValueSheetRequest{
        this, tr("Content"), context().configId, matchedRule, std::nullopt,
        [self](const QByteArray& value) -> SheetFuture {
            if (!self)
                return std::nullopt;
            return self->reloadAfter(self->requests_->add(value));
        }});
}

QString SetKeyView::jsonCopyText() const
{
    return jsonArrayCopyText(contentsOf(selectedFields())).value_or(QString());
}

QString SetKeyView::saddCopyText() const
{
    return commandCopyText(QStringLiteral("SADD"), context().name, contentsOf(selectedFields()));
}

void SetKeyView::copyAsJSON()
{
    confirmJSONCopy(false, tr("Some of the selected members are not valid UTF-8 text. JSON shows them as "
                                   "their display text, and their bytes are lost."), [this] {
        QApplication::clipboard()->setText(jsonCopyText());
    });
}

void SetKeyView::copyAsSADD()
{
    QApplication::clipboard()->setText(saddCopyText());
}

} // namespace dravo
