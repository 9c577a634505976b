#pragma once

#include "connect/WindowConnection.h"
#include "server/ClientListModel.h"
#include "server/ClientRawLogViewController.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QPushButton;
class QTableView;

namespace dravo {

class AlertPresenter;
class AuditableRedis;
class ClientRawLogViewController;

// The "Clients" page: CLIENT LIST as a table sorted by id, CLIENT KILL ID of
// the selected client after a confirmation, and the raw line in a sheet.
// Both commands go through the audited road.
class ServerClientsViewController : public QWidget {
    Q_OBJECT
public:
    // Asks whether to kill the client (named in the question); true for "Kill".
    using KillConfirmation = std::function<bool(QWidget* page, const Client& client)>;

    ServerClientsViewController(AlertPresenter& alerts, KillConfirmation confirmKill, QWidget* parent = nullptr);

    const std::shared_ptr<AuditableRedis>& redis() const { return redis_; }
    void setRedis(std::shared_ptr<AuditableRedis> redis) { redis_ = std::move(redis); }
    // Refresh on a closed client reconnects the window through it.
    void setWindowConnection(WindowConnection* connection) { connection_ = connection; }
    const QList<Client>& clients() const { return model_->clients(); }
    ClientListModel* model() const { return model_; }
    QTableView* tableView() const { return tableView_; }
    QPushButton* refreshButton() const { return refreshButton_; }
    QPushButton* killButton() const { return killButton_; }
    QPushButton* viewRawButton() const { return viewRawButton_; }
    // The last raw-line sheet shown, while it is open.
    ClientRawLogViewController* rawLogSheet() const { return rawLogSheet_; }

    // Sends CLIENT LIST (and, once, CLIENT ID to mark the own connection).
    // `completion` runs on the event loop when the list's reply arrives,
    // whatever it is; nothing happens without a client.
    void reloadClients(std::function<void()> completion = nullptr);
    // Enables Refresh later, on the main thread; safe from any thread.
    std::function<void()> enableRefreshButton();
    void updateButtons();
    void killSelectedClient();
    void showRawLine();
    // Disables Refresh and loads the list again.
    void refresh();

    int selectedRow() const;

private:
    AlertPresenter& alerts_;
    KillConfirmation confirmKill_;
    std::shared_ptr<AuditableRedis> redis_;
    QPointer<WindowConnection> connection_;
    ClientListModel* model_;
    QTableView* tableView_;
    QPushButton* refreshButton_;
    QPushButton* killButton_;
    QPushButton* viewRawButton_;
    QPointer<ClientRawLogViewController> rawLogSheet_;
    bool ownIdAsked_ = false;
};

} // namespace dravo
