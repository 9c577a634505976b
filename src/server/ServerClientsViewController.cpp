/*
 * Shows the server's clients in a table and lets the user reload the list, kill one client or read
 * its raw line. A load sends CLIENT LIST, comes back to the main thread, and there parses, sorts
 * and stores the clients in the model. The selected row is an index into that model's list, so the
 * buttons are checked again after a selection change and after a load. Replies hold the page
 * through a QPointer, because it may be deleted before they arrive.
 */
#include "server/ServerClientsViewController.h"

#include "connect/AuditableRedis.h"
#include "connect/WindowConnection.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "server/ClientRawLogViewController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace dravo {

ServerClientsViewController::ServerClientsViewController(AlertPresenter& alerts, KillConfirmation confirmKill,
                                                         QWidget* parent)
    : QWidget(parent), alerts_(alerts), confirmKill_(std::move(confirmKill)), model_(new ClientListModel(this)),
      tableView_(new QTableView), refreshButton_(new QPushButton(tr("Refresh"))),
      killButton_(new QPushButton(tr("Kill"))), viewRawButton_(new QPushButton(tr("View Raw")))
{
    setObjectName(QStringLiteral("clientsPage"));
    tableView_->setObjectName(QStringLiteral("clientTable"));
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    killButton_->setObjectName(QStringLiteral("killButton"));
    viewRawButton_->setObjectName(QStringLiteral("viewRawButton"));

    tableView_->setModel(model_);
    tableView_->setAlternatingRowColors(true);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setShowGrid(false);
    tableView_->setWordWrap(false);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->verticalHeader()->setDefaultSectionSize(24);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int widths[] = {60, 120, 90, 40, 70, 70};
    for (int column = 0; column < int(std::size(widths)); ++column)
        tableView_->setColumnWidth(column, widths[column]);
    // Connected only after setModel, which gives the view a new selection model; an earlier
    // connection would listen to the wrong one.
    QObject::connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { updateButtons(); });
    QObject::connect(tableView_, &QTableView::doubleClicked, this, [this] { showRawLine(); });

    // When reconnectIfClosed returns true, the window is reconnecting and no command is sent on
    // the closed client. Otherwise, or with no window connection, the list is loaded directly.
    QObject::connect(refreshButton_, &QPushButton::clicked, this, [this] {
        if (!connection_ || !connection_->reconnectIfClosed(redis_))
            refresh();
    });
    QObject::connect(killButton_, &QPushButton::clicked, this, &ServerClientsViewController::killSelectedClient);
    QObject::connect(viewRawButton_, &QPushButton::clicked, this, &ServerClientsViewController::showRawLine);
    refreshButton_->setEnabled(false);
    killButton_->setEnabled(false);
    viewRawButton_->setEnabled(false);

    auto* bottomBar = new QWidget;
    bottomBar->setFixedHeight(30);
    auto* barLayout = new QHBoxLayout(bottomBar);
    barLayout->setContentsMargins(8, 0, 8, 0);
    barLayout->addWidget(refreshButton_);
    barLayout->addStretch();
    barLayout->addWidget(viewRawButton_);
    barLayout->addWidget(killButton_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(tableView_, 1);
    layout->addWidget(bottomBar);
}

// The table allows a single selected row, so the first is the only one; -1 means none.
int ServerClientsViewController::selectedRow() const
{
    const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

// Refresh stays disabled until the list's reply arrives, so repeated clicks do not pile up
// requests. The completion enables it on success and on failure alike.
void ServerClientsViewController::refresh()
{
    refreshButton_->setEnabled(false);
    reloadClients(enableRefreshButton());
}

std::function<void()> ServerClientsViewController::enableRefreshButton()
{
    // The returned function only passes the guard along. It is tested on the main thread, where
    // the button lives, so a button deleted in the meantime is left alone.
    QPointer<QPushButton> button(refreshButton_);
    return [button] {
        MainThreadExecutor::shared().execute([button] {
            if (button)
                button->setEnabled(true);
        });
    };
}

void ServerClientsViewController::reloadClients(std::function<void()> completion)
{
    if (!redis_)
        return;
    QPointer<ServerClientsViewController> weak(this);
    if (!ownIdAsked_) {
        // Set before the answer is in, so that a reload started meanwhile does not ask again.
        ownIdAsked_ = true;
        hopToMainThread(redis_->send(QStringLiteral("CLIENT"), {QStringLiteral("ID")}))
            .whenSuccess([weak](const vantor::RESPValue& reply) {
                // A reply that is not an integer leaves the own id as it was.
                if (auto id = reply.intValue(); weak && id)
                    weak->model_->setOwnId(QString::number(*id));
            });
    }
    auto reply = redis_->send(QStringLiteral("CLIENT"), {QStringLiteral("LIST")});
    // Attached to the reply itself rather than to the main-thread hop: it runs where the reply
    // arrives, possibly before the table is updated, and even if the page is gone. The completion
    // must therefore do its own thread switch.
    if (completion)
        reply.whenComplete([completion](const vantor::Result<vantor::RESPValue>&) { completion(); });
    hopToMainThread(reply).whenComplete([weak](const vantor::Result<vantor::RESPValue>& result) {
        if (!weak)
            return;
        // A failed load shows the error and keeps the clients already in the table.
        if (!result.ok()) {
            showError(weak->alerts_, weak->window(), DravoError::wrap(result.error()));
            return;
        }
        const QString text = QString::fromStdString(result.value().string().value_or(std::string()));
        QList<Client> clients = parseClientList(text);
        sortClients(clients);
        weak->model_->setClients(std::move(clients));
        // Qt clears the selection on a model reset without sending selectionChanged, so the
        // buttons are updated explicitly.
        weak->updateButtons();
    });
}

void ServerClientsViewController::updateButtons()
{
    const int row = selectedRow();
    const QList<Client>& list = model_->clients();
    // Kill needs an id to name the client, so a row without one can only be viewed raw.
    killButton_->setEnabled(row >= 0 && row < list.size() && list[row].id.has_value());
    viewRawButton_->setEnabled(row >= 0);
}

// Asks first, sends the kill, then reloads the list if the server answered without an error.
void ServerClientsViewController::killSelectedClient()
{
    const int row = selectedRow();
    const QList<Client>& list = model_->clients();
    if (row < 0 || row >= list.size() || !list[row].id)
        return;
    // Copies, because list refers to the model's own data, which a reload could replace while the
    // question is open.
    const QString id = *list[row].id;
    const Client client = list[row];
    // Without a confirmation function nothing is ever killed.
    if (!confirmKill_ || !confirmKill_(this, client))
        return;
    if (!redis_)
        return;
    const RedisArgs args{QStringLiteral("kill"), QStringLiteral("id"), id};
    // The kill question names the client and what is done to it: it is the
    // action's one question, and alert mode does not ask again after it.
    QPointer<ServerClientsViewController> weak(this);
    // Worked out before sending, so the message describes the model's own id at the time of the
    // request.
    const bool own = model_->ownId() == id;
    hopToMainThread(redis_->send(QStringLiteral("client"), args, std::nullopt, true))
        .whenComplete([weak, id, own](const vantor::Result<vantor::RESPValue>& result) {
            if (!weak)
                return;
            if (!result.ok()) {
                showError(weak->alerts_, weak->window(), DravoError::wrap(result.error()));
                return;
            }
            // The server answers how many clients it killed. It never kills
            // the connection that asks, and a client that went meanwhile
            // is not there to kill: either way the user hears it.
            if (result.value().intValue() == 0) {
                // Only an integer 0 leads here; a count of 1, or a reply without an integer, goes
                // straight to the reload.
                showAlert(weak->alerts_, weak->window(), tr("Nothing was killed"),
                          own ? tr("Client %1 is this page's own connection: the server does not kill the "
                                   "connection that sends the kill.")
                                    .arg(id)
                              : tr("Client %1 was no longer connected.").arg(id));
            }
            weak->reloadClients();
        });
}

void ServerClientsViewController::showRawLine()
{
    const int row = selectedRow();
    const QList<Client>& list = model_->clients();
    if (row < 0 || row >= list.size())
        return;
    auto* sheet = new ClientRawLogViewController(this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setWindowTitle(tr("Client"));
    sheet->textView()->setPlainText(list[row].raw);
    // The sheet deletes itself on close, and the QPointer then becomes null by itself. Its text
    // was copied in, so later reloads do not change it.
    rawLogSheet_ = sheet;
    sheet->show();
}

} // namespace dravo
