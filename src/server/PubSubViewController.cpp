// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "client/RedisConnection.h"

#include "server/PubSubViewController.h"

#include "connect/ConnectionStatus.h"
#include "connect/ConnectionStatusText.h"
#include "connect/RedisConnector.h"
#include "connect/RedisConnectorDelegate.h"
#include "connect/widgets/AuthInputViewController.h"
#include "model/DravoError.h"
#include "platform/MainThread.h"
#include "platform/MainThreadExecutor.h"
#include "server/PubSubWindowController.h"
#include "values/FormatterSelector.h"
#include "values/ValuePrompts.h"

#include <QComboBox>
#include <QDateTime>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace dravo {

// The connector holds its delegate weakly; this object forwards to the view
// for as long as the view lives.
class PubSubViewController::DelegateBridge : public RedisConnectorDelegate {
public:
    explicit DelegateBridge(PubSubViewController* owner) : owner_(owner) {}
    void detach() { owner_ = nullptr; }

    void redisConnected(std::shared_ptr<AuditableRedis>, std::shared_ptr<Config>) override
    {
        if (owner_)
            owner_->redisConnected();
    }
    void connectionStatusChanged(const ConnectionStatus& status) override
    {
        if (owner_)
            owner_->connectionStatusChanged(status);
    }
    void presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt) override
    {
        if (owner_)
            owner_->presentPasswordPrompt(std::move(prompt));
        else
            prompt->answer(std::nullopt);
    }

private:
    PubSubViewController* owner_;
};

namespace {

// Where the subscription's receivers, on the event loop, find the view.
// Only read on the main thread.
struct ViewHandle {
    QPointer<PubSubViewController> view;
};

} // namespace

PubSubViewController::PubSubViewController(AlertPresenter& alerts, Keychain& keychain, QWidget* parent)
    : QWidget(parent), alerts_(alerts), keychain_(keychain), bridge_(std::make_shared<DelegateBridge>(this)),
      inbox_(std::make_shared<PubSubInbox>()), model_(new PubSubMessageModel(this)),
      viewer_(new FormatterSelector(ValuePrompts::messageBoxes())), tableView_(new QTableView), noticeBox_(new QLabel),
      splitView_(new QSplitter(Qt::Vertical)), editorContainerView_(new QWidget),
      formatterSelectorContainerView_(new QWidget), statusLabel_(new QLabel), messageCountLabel_(new QLabel),
      clearButton_(new QPushButton(tr("Clear")))
{
    setObjectName(QStringLiteral("pubSubView"));
    tableView_->setObjectName(QStringLiteral("messageTable"));
    noticeBox_->setObjectName(QStringLiteral("noticeBox"));
    splitView_->setObjectName(QStringLiteral("splitView"));
    statusLabel_->setObjectName(QStringLiteral("statusLabel"));
    // Rich text for the pattern's font; every other status is escaped.
    statusLabel_->setTextFormat(Qt::RichText);
    messageCountLabel_->setObjectName(QStringLiteral("messageCountLabel"));
    clearButton_->setObjectName(QStringLiteral("clearButton"));

    auto* notice = static_cast<QLabel*>(noticeBox_);
    notice->setText(tr("Type a channel pattern (or leave it empty for every channel) and press Subscribe.\n"
                       "Messages published on matching channels appear here, newest first."));
    notice->setAlignment(Qt::AlignCenter);
    notice->setWordWrap(true);
    notice->setEnabled(false);

    tableView_->setModel(model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setAlternatingRowColors(true);
    tableView_->setShowGrid(false);
    tableView_->setWordWrap(false);
    tableView_->setTextElideMode(Qt::ElideRight);
    tableView_->verticalHeader()->hide();
    tableView_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    tableView_->verticalHeader()->setDefaultSectionSize(22);
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    tableView_->setColumnWidth(PubSubMessageModel::timeColumn, 110);
    tableView_->setColumnWidth(PubSubMessageModel::channelColumn, 160);
    QObject::connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this] { showSelectedMessage(); });

    // The payload shows in the value views' selector, read-only: decoders,
    // JSON and Hex, encoder scripts. Its pop-ups sit in the bottom bar, its
    // editor below the messages.
    viewer_->isEditable = false;
    viewer_->isInline = true;
    viewer_->updateInlineAppearance();
    auto* editorLayout = new QVBoxLayout(editorContainerView_);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->addWidget(viewer_->editorContainer());
    splitView_->addWidget(tableView_);
    splitView_->addWidget(editorContainerView_);
    splitView_->setStretchFactor(0, 3);
    splitView_->setStretchFactor(1, 2);
    // Sizes to start from, else the split shares out by the panes' own
    // heights, and the table's leaves the payload a few lines.
    splitView_->setSizes({300, 200});

    auto* selectorLayout = new QHBoxLayout(formatterSelectorContainerView_);
    selectorLayout->setContentsMargins(0, 0, 0, 0);
    selectorLayout->addWidget(viewer_);

    clearButton_->setEnabled(false);
    QObject::connect(clearButton_, &QPushButton::clicked, this, &PubSubViewController::clearMessages);

    auto* bottomBar = new QWidget;
    bottomBar->setFixedHeight(34);
    auto* barLayout = new QHBoxLayout(bottomBar);
    barLayout->setContentsMargins(8, 0, 12, 0);
    barLayout->addWidget(statusLabel_, 1);
    barLayout->addWidget(messageCountLabel_);
    barLayout->addWidget(clearButton_);
    barLayout->addSpacing(12);
    barLayout->addWidget(formatterSelectorContainerView_);

    auto* separator = new QFrame;
    separator->setFrameShape(QFrame::HLine);
    separator->setFixedHeight(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(noticeBox_, 1);
    layout->addWidget(splitView_, 1);
    layout->addWidget(separator);
    layout->addWidget(bottomBar);
    splitView_->hide();
}

PubSubViewController::~PubSubViewController()
{
    bridge_->detach();
}

void PubSubViewController::setConfig(ConfigPtr config)
{
    config_ = std::move(config);
    showIdle();
    viewer_->setOriginalData({});
    viewer_->reloadContent();
    if (!config_)
        return;
    connector_ = std::make_unique<RedisConnector>(config_, alerts_, keychain_);
    connector_->setDelegate(bridge_);
    connector_->connect();
}

void PubSubViewController::releaseConnection()
{
    ++connectionRequest_;
    connector_.reset();
    redis_.reset();
    connected_ = false;
}

void PubSubViewController::setAllowSubscribe(bool allow)
{
    allowSubscribe_ = allow;
    if (auto* window = qobject_cast<PubSubWindowController*>(this->window()))
        window->patternTextField()->setReadOnly(!allow);
}

void PubSubViewController::setFlags(bool allowSubscribe, bool allowUnsubscribe)
{
    setAllowSubscribe(allowSubscribe);
    allowUnsubscribe_ = allowUnsubscribe;
    emit toolbarStateChanged();
}

void PubSubViewController::requestSubscribe()
{
    if (!allowSubscribe_)
        return;
    setFlags(false, false);
    if (connected_)
        QTimer::singleShot(0, this, &PubSubViewController::subscribe);
}

void PubSubViewController::redisConnected()
{
    connected_ = true;
    reconnecting_ = false;
    emit toolbarStateChanged();
    // Later, so that the connector's own first commands go out before the
    // connection enters pub/sub mode.
    if (!allowSubscribe_ && !allowUnsubscribe_)
        QTimer::singleShot(0, this, &PubSubViewController::subscribe);
}

void PubSubViewController::connectionStatusChanged(const ConnectionStatus& status)
{
    setStatusText(connectionStatusText(config_.get(), status));
    // A reconnect for a new subscription that fails gives the request back,
    // instead of leaving the window waiting for a connection that will not come.
    if (reconnecting_ && status.isProblem()) {
        reconnecting_ = false;
        if (!allowUnsubscribe_)
            setFlags(true, false);
    }
}

void PubSubViewController::presentPasswordPrompt(std::shared_ptr<PasswordPrompt> prompt)
{
    auto* dialog = new AuthInputViewController(prompt, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->show();
}

void PubSubViewController::subscribe()
{
    if (allowSubscribe_ || allowUnsubscribe_)
        return; // the request was given back or is already served
    setStatusText(tr("Subscribing..."));
    QString pattern = QStringLiteral("*");
    if (auto* window = qobject_cast<PubSubWindowController*>(this->window())) {
        if (!window->patternTextField()->text().isEmpty())
            pattern = window->patternTextField()->text();
    }
    if (!connector_)
        return;
    // A single server gives its connection at once; a cluster gives one of
    // its masters (a published message reaches every node), later.
    const quint64 request = ++connectionRequest_;
    QPointer<PubSubViewController> self(this);
    connector_->requestConnection([self, request, pattern](std::shared_ptr<vantor::RedisConnection> connection) {
        if (!self || request != self->connectionRequest_ || self->allowSubscribe_ || self->allowUnsubscribe_)
            return;
        self->subscribeOn(std::move(connection), pattern);
    });
}

void PubSubViewController::subscribeOn(std::shared_ptr<vantor::RedisConnection> connection, const QString& pattern)
{
    if (!connection) {
        // No master of the cluster answers: the request goes back.
        if (config_ && config_->clusterMode.value_or(false)) {
            setFlags(true, false);
            showIdle();
        }
        return;
    }
    if (!connection->isConnected()) {
        // The server closed the last connection (or it was lost): a new one
        // first; redisConnected subscribes again.
        if (!reconnecting_) {
            reconnecting_ = true;
            connector_->connect();
        }
        return;
    }
    setFlags(false, false);
    splitView_->show();
    noticeBox_->hide();
    redis_ = connection;
    alertsOfRequest_.clear();

    auto handle = std::make_shared<ViewHandle>(ViewHandle{this});
    auto inbox = inbox_;
    auto onMessage = [inbox, handle](const vantor::RedisChannelName& publisher, const vantor::RESPValue& payload) {
        auto bytes = payload.data();
        if (!bytes)
            return;
        PubSubMessage message{QByteArray::fromStdString(*bytes), QByteArray::fromStdString(publisher.rawValue()),
                              QDateTime::currentMSecsSinceEpoch()};
        // Here rather than on the main thread: the texts cost a pass over
        // the payload.
        makeCellTexts(message);
        if (inbox->push(std::move(message))) {
            postToMainThread([handle] {
                if (handle->view)
                    handle->view->drainInbox();
            });
        }
    };
    auto onSubscribe = [handle, pattern](const vantor::RedisSubscriptionChangeDetails&) {
        postToMainThread([handle, pattern] {
            if (PubSubViewController* view = handle->view) {
                view->setFlags(false, true);
                view->showSubscribed(pattern);
            }
        });
    };
    auto onUnsubscribe = [handle](const vantor::RedisSubscriptionChangeDetails&,
                                  const vantor::RedisUnsubscribeEventSource&) {
        postToMainThread([handle] {
            if (handle->view)
                handle->view->subscriptionEnded();
        });
    };
    auto onError = [handle](const vantor::Error& error) {
        postToMainThread([handle, error] {
            if (handle->view)
                handle->view->subscriptionFailed(error);
        });
    };
    const QByteArray patternBytes = pattern.toUtf8();
    hopToMainThread(connection->psubscribe({patternBytes.toStdString()}, nullptr, std::nullopt, std::move(onMessage),
                                           std::move(onSubscribe), std::move(onUnsubscribe), std::move(onError)))
        .whenFailure([handle](const vantor::Error& error) {
            PubSubViewController* view = handle->view;
            if (!view)
                return;
            view->showRequestAlert(error);
            // The request failed: the pattern can be changed and tried again.
            if (!view->allowUnsubscribe_) {
                view->setFlags(true, false);
                view->showIdle();
            }
        });
}

void PubSubViewController::drainInbox()
{
    // Each insertion costs the view a pass over all its rows, so in a flood
    // the batches come at most every kDrainInterval: fewer, larger ones.
    if (lastDrain_.isValid() && lastDrain_.elapsed() < kDrainInterval.count()) {
        if (!drainTimerPending_) {
            drainTimerPending_ = true;
            QTimer::singleShot(kDrainInterval.count() - lastDrain_.elapsed(), this, [this] {
                drainTimerPending_ = false;
                drainInbox();
            });
        }
        return;
    }
    lastDrain_.start();
    bool more = false;
    std::vector<PubSubMessage> batch = inbox_->take(PubSubInbox::kMaxBatch, more);
    if (more && !drainTimerPending_) {
        // The rest after the events that waited meanwhile (painting, input).
        drainTimerPending_ = true;
        QTimer::singleShot(kDrainInterval.count(), this, [this] {
            drainTimerPending_ = false;
            drainInbox();
        });
    }
    if (batch.empty())
        return;
    model_->append(std::move(batch));
    updateMessageCount();
}

void PubSubViewController::subscriptionEnded()
{
    setFlags(true, false);
    showIdle();
}

void PubSubViewController::subscriptionFailed(const vantor::Error& error)
{
    if (allowUnsubscribe_ || errorShown_)
        return;
    errorShown_ = true;
    showRequestAlert(error);
}

void PubSubViewController::showRequestAlert(const vantor::Error& error)
{
    // A refused PSUBSCRIBE fails the request and is also reported to the
    // subscription's error receiver: one alert for the two.
    const std::string message = error.message();
    if (alertsOfRequest_.contains(message))
        return;
    alertsOfRequest_.insert(message);
    showError(alerts_, window(), DravoError::wrap(error));
}

void PubSubViewController::unsubscribe()
{
    if (!redis_)
        return;
    setStatusText(tr("Unsubscribing..."));
    QPointer<PubSubViewController> weak(this);
    hopToMainThread(redis_->punsubscribe({}, nullptr, std::nullopt))
        .whenComplete([weak](const vantor::Result<void>&) {
            if (weak)
                weak->setStatusText(tr("Idle"));
        });
}

void PubSubViewController::clearMessages()
{
    model_->clear();
    viewer_->setOriginalData({});
    viewer_->reloadContent();
    if (allowSubscribe_)
        showIdle();
    updateMessageCount();
}

void PubSubViewController::updateMessageCount()
{
    messageCountLabel_->setText(messageCountText(model_->count()));
    clearButton_->setEnabled(model_->count() > 0);
}

void PubSubViewController::showIdle()
{
    if (model_->count() == 0) {
        splitView_->hide();
        noticeBox_->show();
    }
    setStatusText(tr("Idle"));
}

void PubSubViewController::showSubscribed(const QString& pattern)
{
    splitView_->show();
    noticeBox_->hide();
    const QString font = QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    statusLabel_->setText(tr("Subscribed to: ").toHtmlEscaped() + QStringLiteral("<span style=\"font-family:'%1'\">%2</span>")
                                                       .arg(font, pattern.toHtmlEscaped()));
}

void PubSubViewController::setStatusText(const QString& text)
{
    statusLabel_->setText(text.toHtmlEscaped());
}

void PubSubViewController::showSelectedMessage()
{
    const QModelIndexList rows = tableView_->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    viewer_->showValue(row >= 0 && row < model_->count() ? model_->messageAt(row).message : QByteArray());
}

} // namespace dravo
