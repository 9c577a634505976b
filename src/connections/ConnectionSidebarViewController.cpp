#include "connections/ConnectionSidebarViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "connections/FavoriteViewController.h"

namespace dravo {

ConnectionSidebarViewController::ConnectionSidebarViewController(const QString& buildVersion, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("connectionSidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 16, 12, 12);
    layout->setSpacing(8);

    auto* title = new QLabel(QStringLiteral("Dravo"), this);
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(12);

    auto* addFavorite = new QPushButton(tr("New Connection"), this);
    addFavorite->setObjectName(QStringLiteral("addFavoriteButton"));
    auto* addGroup = new QPushButton(tr("New Group"), this);
    addGroup->setObjectName(QStringLiteral("addGroupButton"));
    layout->addWidget(addFavorite);
    layout->addWidget(addGroup);
    layout->addStretch(1);

    buildVersionLabel_ = new QLabel(tr("Build %1").arg(buildVersion), this);
    buildVersionLabel_->setObjectName(QStringLiteral("buildVersionLabel"));
    buildVersionLabel_->setAlignment(Qt::AlignCenter);
    buildVersionLabel_->setEnabled(false);
    buildVersionLabel_->setVisible(!buildVersion.isEmpty());
    layout->addWidget(buildVersionLabel_);

    connect(addFavorite, &QPushButton::clicked, this,
            &ConnectionSidebarViewController::addFavoriteButtonClick);
    connect(addGroup, &QPushButton::clicked, this, &ConnectionSidebarViewController::addGroupButtonClick);
}

FavoriteViewController* ConnectionSidebarViewController::favoriteViewController() const {
    auto* splitter = qobject_cast<QSplitter*>(parentWidget());
    if (!splitter || splitter->count() == 0) return nullptr;
    return qobject_cast<FavoriteViewController*>(splitter->widget(splitter->count() - 1));
}

void ConnectionSidebarViewController::addFavoriteButtonClick() {
    if (FavoriteViewController* list = favoriteViewController()) list->newServer(this);
}

void ConnectionSidebarViewController::addGroupButtonClick() {
    if (FavoriteViewController* list = favoriteViewController())
        list->showGroupEditor(FavoriteRow{0, -1}, true, this);
}

}  // namespace dravo
