/*
 * Provides a server page with a table, a Refresh button and the road from a command to its reply.
 * request sends the command and passes a successful reply to the caller's function on the main
 * thread; rows reach the table through setRows. Refresh shows the busy state: loadData and request
 * disable it, and setRows or a failed request enables it again.
 */
#include "server/ServerContentViewController.h"

#include "connect/AuditableRedis.h"
#include "connect/WindowConnection.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace dravo {

ServerContentViewController::ServerContentViewController(AlertPresenter& alerts, QWidget* parent)
    : QWidget(parent), alerts_(alerts), model_(new ServerTableModel(this)), tableView_(new QTableView),
      refreshButton_(new QPushButton(tr("Refresh")))
{
    setObjectName(QStringLiteral("serverContentPage"));
    tableView_->setObjectName(QStringLiteral("table"));
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));

    tableView_->setModel(model_);
    tableView_->setAlternatingRowColors(true);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setShowGrid(false);
    tableView_->setWordWrap(false);
    tableView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tableView_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->verticalHeader()->setDefaultSectionSize(24);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tableView_->setMinimumWidth(300);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);

    auto* bottomBar = new QWidget;
    bottomBar->setFixedHeight(30);
    auto* barLayout = new QHBoxLayout(bottomBar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    barLayout->addWidget(refreshButton_);
    barLayout->addStretch();
    refreshButton_->setEnabled(false);
    // A closed client makes the window reconnect instead of loading here; the page loads itself
    // only when reconnectIfClosed returns false or there is no window connection.
    QObject::connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (!connection_ || !connection_->reconnectIfClosed(redis_))
            loadData();
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tableView_, 1);
    layout->addWidget(separator);
    layout->addWidget(bottomBar);

    setColumns({{QStringLiteral("key"), tr("Name"), 200}, {QStringLiteral("value"), tr("Value"), 0}});
}

void ServerContentViewController::setRedis(std::shared_ptr<AuditableRedis> redis)
{
    redis_ = std::move(redis);
    // Runs after the current call has returned and reads redis_ at that moment, so the last client
    // set decides. With the page as context, the timer is dropped if the page is deleted first.
    QTimer::singleShot(0, this, [this] { refreshButton_->setEnabled(redis_ != nullptr); });
}

// Only marks the page busy; it sends no command itself.
void ServerContentViewController::loadData()
{
    refreshButton_->setEnabled(false);
}

void ServerContentViewController::setRows(QList<QStringList> rows)
{
    model_->setRows(std::move(rows));
    QTimer::singleShot(0, this, [this] { refreshButton_->setEnabled(true); });
}

void ServerContentViewController::setColumns(QList<ServerTableColumn> columns)
{
    // The model gets its columns first, because widths are then set on the sections the view has
    // for them.
    model_->setColumns(std::move(columns));
    applyColumnWidths();
}

void ServerContentViewController::applyColumnWidths()
{
    const QList<ServerTableColumn>& columns = model_->columns();
    int minimum = 0;
    for (int i = 0; i < columns.size(); ++i) {
        minimum += columns[i].minimumWidth;
        // A minimum of 0 means no fixed wish: the column keeps its current width and adds nothing
        // to the sum.
        if (columns[i].minimumWidth > 0)
            tableView_->setColumnWidth(i, columns[i].minimumWidth);
    }
    tableView_->horizontalHeader()->setMinimumSectionSize(40);
    // The table is never narrower than 300. The default columns add up to 200 + 0 = 200, so 300
    // holds; columns of 200 and 250 would give 450.
    tableView_->setMinimumWidth(std::max(300, minimum));
}

// show runs only for a successful reply and only while the page exists, so it may use the page
// freely. Without a client nothing is sent and Refresh stays disabled.
void ServerContentViewController::request(const QString& command, const std::vector<RedisArg>& args,
                                          std::function<void(const vantor::RESPValue&)> show)
{
    refreshButton_->setEnabled(false);
    if (!redis_)
        return;
    QPointer<ServerContentViewController> weak(this);
    hopToMainThread(redis_->send(command, args))
        .whenComplete([weak, show = std::move(show)](const vantor::Result<vantor::RESPValue>& result) {
            if (!weak)
                return;
            if (!result.ok()) {
                showError(weak->alerts_, weak->window(), DravoError::wrap(result.error()));
                // A failed load leaves its busy state: Refresh can try again.
                weak->refreshButton_->setEnabled(weak->redis_ != nullptr);
                return;
            }
            show(result.value());
        });
}

} // namespace dravo
