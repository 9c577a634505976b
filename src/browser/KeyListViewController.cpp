#include "browser/KeyListViewController.h"

#include "browser/KeyListCellDelegate.h"
#include "browser/KeyListOutlineView.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravo {

KeyListViewController::KeyListViewController(AlertPresenter& alerts, QWidget* parent)
    : QWidget(parent), controller_(alerts)
{
    setObjectName(QStringLiteral("keyList"));
    dbSelector_ = new QComboBox(this);
    dbSelector_->setObjectName(QStringLiteral("dbSelector"));
    dbSelector_->addItem(tr("DB %1").arg(0));
    dbSelector_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    searchField_ = new QLineEdit(this);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(tr("Search"));
    searchField_->setClearButtonEnabled(true);
    refreshButton_ = new QToolButton(this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    refreshButton_->setText(QStringLiteral("⟳"));
    refreshButton_->setToolTip(tr("Refresh"));
    outline_ = new KeyListOutlineView(this);
    outline_->setItemDelegate(new KeyListCellDelegate(outline_));
    outline_->setModel(&controller_.model());

    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(6, 6, 6, 4);
    bar->addWidget(dbSelector_);
    bar->addWidget(searchField_, 1);
    bar->addWidget(refreshButton_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(outline_, 1);

    // Without a connection the controls wait.
    for (QWidget* w : {static_cast<QWidget*>(dbSelector_), static_cast<QWidget*>(searchField_),
                       static_cast<QWidget*>(refreshButton_)})
        w->setEnabled(false);

    controller_.setOutline(outline_);
    outline_->setMousedownDelegate(&controller_);
    controller_.setAlertWindow(this);
    controller_.loadSettings();

    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& t) { controller_.setSearchText(t); });
    connect(searchField_, &QLineEdit::returnPressed, this, [this] {
        controller_.setSearchText(searchField_->text());
        controller_.search();
    });
    connect(refreshButton_, &QToolButton::clicked, this, [this] { controller_.refresh(); });
    connect(dbSelector_, &QComboBox::activated, this, [this](int index) {
        if (!syncingSelector_)
            controller_.dbSelectorAction(index);
    });
    connect(&controller_, &KeyListController::searchTextChanged, searchField_, &QLineEdit::setText);
    connect(&controller_, &KeyListController::refreshEnabledChanged, refreshButton_, &QWidget::setEnabled);
    // The clear button empties the field without an edit: search for all keys again.
    connect(searchField_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t.isEmpty() && !controller_.searchText().isEmpty()) {
            controller_.setSearchText(t);
            controller_.search();
        }
    });
    connect(&controller_, &KeyListController::databaseSelectorChanged, this, &KeyListViewController::syncDatabaseSelector);
    connect(&controller_, &KeyListController::controlsEnabledChanged, this, [this](bool enabled) {
        dbSelector_->setEnabled(enabled);
        searchField_->setEnabled(enabled);
        refreshButton_->setEnabled(controller_.refreshEnabled());
    });
    connect(outline_, &QAbstractItemView::clicked, this, &KeyListViewController::rowClicked);
    connect(outline_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { controller_.openSelection(); });
    auto favoritesState = [this](const QModelIndex& index, bool expanded) {
        if (isMarker(controller_.model().itemAt(index), KeyListMarker::favorites))
            controller_.favoritesExpansionChanged(expanded);
    };
    connect(outline_, &KeyListOutlineView::expanded, this, [favoritesState](const QModelIndex& i) { favoritesState(i, true); });
    connect(outline_, &KeyListOutlineView::collapsed, this, [favoritesState](const QModelIndex& i) { favoritesState(i, false); });
    // Texts of rows (counts, the scan button) follow the scanner's state.
    connect(&controller_.model(), &QAbstractItemModel::dataChanged, outline_->viewport(),
            qOverload<>(&QWidget::update));

    loadKeyTimer_.setInterval(KeyListController::typeTimerMilliseconds);
    connect(&loadKeyTimer_, &QTimer::timeout, this, [this] { controller_.loadVisibleKeyTypes(); });
}

KeyListViewController::~KeyListViewController()
{
    // The controller outlives the view's signals; cut the outline first.
    controller_.setOutline(nullptr);
    outline_->setMousedownDelegate(nullptr);
}

void KeyListViewController::setRedis(std::shared_ptr<AuditableRedis> redis, const QString& configId)
{
    controller_.setRedis(std::move(redis), configId);
}

void KeyListViewController::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    loadKeyTimer_.start();
}

void KeyListViewController::syncDatabaseSelector()
{
    syncingSelector_ = true;
    const QStringList& items = controller_.dbItems();
    if (!items.isEmpty()) {
        bool same = dbSelector_->count() == items.size();
        for (int i = 0; same && i < items.size(); ++i)
            same = dbSelector_->itemText(i) == items[i];
        if (!same) {
            dbSelector_->clear();
            dbSelector_->addItems(items);
        }
    }
    if (controller_.dbSelectedIndex() >= 0 && controller_.dbSelectedIndex() < dbSelector_->count())
        dbSelector_->setCurrentIndex(controller_.dbSelectedIndex());
    syncingSelector_ = false;
}

void KeyListViewController::rowClicked(const QModelIndex& index)
{
    const KeyListItem item = controller_.model().itemAt(index);
    if (isMarker(item, KeyListMarker::scanMoreButton)) {
        controller_.scanMoreOrStop();
        return;
    }
    controller_.clickRow(index);
}

} // namespace dravo
