#include "server/ServerMasterViewController.h"

#include <QListWidget>
#include <QVBoxLayout>

namespace dravo {

ServerMasterViewController::ServerMasterViewController(QWidget* parent)
    : QWidget(parent), tableView_(new QListWidget)
{
    setObjectName(QStringLiteral("serverSections"));
    tableView_->setObjectName(QStringLiteral("sectionList"));
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setFrameShape(QFrame::NoFrame);
    for (ServerInfoType type : allServerInfoTypes) {
        auto* item = new QListWidgetItem(serverInfoTypeTitle(type), tableView_);
        item->setSizeHint(QSize(0, 28));
    }
    QObject::connect(tableView_, &QListWidget::currentRowChanged, this, [this](int) {
        const QList<QListWidgetItem*> selected = tableView_->selectedItems();
        if (!selected.isEmpty())
            selectSection(tableView_->row(selected.first()));
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
    setMinimumWidth(140);
}

void ServerMasterViewController::selectSection(int row)
{
    if (row < 0 || row >= int(allServerInfoTypes.size()))
        return;
    if (onSelectionChange)
        onSelectionChange(allServerInfoTypes[row]);
}

} // namespace dravo
