/*
 * Runs a pub/sub window: a toolbar around a PubSubViewController that does the actual work.
 * Toolbar clicks and Return in the pattern field go straight to the content, whose
 * toolbarStateChanged signal comes back to validateToolbarItems, which reads the content's flags.
 * showForConfig records the window in a process-wide set, hands the Config to the content and
 * shows the window. Closing takes it out of the set and releases the connection before Qt deletes
 * the window.
 */
#include "server/PubSubWindowController.h"

#include "connect/widgets/CloseShortcut.h"
#include "server/PubSubViewController.h"

#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolBar>

namespace dravo {

namespace {

std::set<PubSubWindowController*>& openWindows()
{
    // Made on first use. The set holds plain pointers and owns nothing, so a window has to take
    // itself out before it is gone.
    static std::set<PubSubWindowController*> windows;
    return windows;
}

} // namespace

PubSubWindowController::PubSubWindowController(AlertPresenter& alerts, Keychain& keychain, QWidget* parent)
    : QMainWindow(parent), content_(new PubSubViewController(alerts, keychain)), toolbar_(new QToolBar),
      patternTextField_(new QLineEdit)
{
    setObjectName(QStringLiteral("pubSubWindow"));
    // The window deletes itself once a close is accepted, so a pointer from open() must not be
    // used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Pub/Sub"));
    toolbar_->setObjectName(QStringLiteral("pubSubToolbar"));
    toolbar_->setMovable(false);
    toolbar_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(toolbar_);

    patternTextField_->setObjectName(QStringLiteral("input"));
    patternTextField_->setPlaceholderText(tr("Channel pattern, e.g. news.* (empty: every channel)"));
    patternTextField_->setClearButtonEnabled(true);
    patternTextField_->setMinimumWidth(280);
    auto* label = new QLabel(tr("Pattern"));
    label->setContentsMargins(6, 0, 6, 0);
    toolbar_->addWidget(label);
    toolbar_->addWidget(patternTextField_);
    subscribeItem_ = toolbar_->addAction(tr("Subscribe"));
    subscribeItem_->setObjectName(QStringLiteral("subscribe"));
    unsubscribeItem_ = toolbar_->addAction(tr("Unsubscribe"));
    unsubscribeItem_->setObjectName(QStringLiteral("unsubscribe"));

    QObject::connect(patternTextField_, &QLineEdit::returnPressed, content_, &PubSubViewController::requestSubscribe);
    QObject::connect(subscribeItem_, &QAction::triggered, content_, &PubSubViewController::requestSubscribe);
    QObject::connect(unsubscribeItem_, &QAction::triggered, content_, &PubSubViewController::unsubscribe);
    QObject::connect(content_, &PubSubViewController::toolbarStateChanged, this,
                     &PubSubWindowController::validateToolbarItems);

    setCentralWidget(content_);
    addCloseShortcut(this);
    resize(820, 560);
    // No signal has arrived yet, so the first state is read here, once both actions exist.
    validateToolbarItems();
}

PubSubWindowController::~PubSubWindowController()
{
    // Covers a window destroyed without a close event; after a close the entry is already gone and
    // erase does nothing.
    openWindows().erase(this);
}

const std::set<PubSubWindowController*>& PubSubWindowController::pubSubWindowControllers()
{
    return openWindows();
}

PubSubWindowController* PubSubWindowController::open(const ConfigPtr& config, AlertPresenter& alerts,
                                                     Keychain& keychain)
{
    auto* window = new PubSubWindowController(alerts, keychain);
    window->showForConfig(config);
    return window;
}

void PubSubWindowController::showForConfig(ConfigPtr config)
{
    openWindows().insert(this);
    config_ = std::move(config);
    // A null Config leaves the title as it was, but still goes to the content.
    if (config_)
        setWindowTitle(tr("Pub/Sub – %1").arg(config_->displayName()));
    content_->setConfig(config_);
    show();
}

// While a subscription is requested both flags are false, so all three controls are disabled and
// the pattern cannot be edited meanwhile.
void PubSubWindowController::validateToolbarItems()
{
    subscribeItem_->setEnabled(content_->allowSubscribe());
    patternTextField_->setEnabled(content_->allowSubscribe());
    unsubscribeItem_->setEnabled(content_->allowUnsubscribe());
}

void PubSubWindowController::closeEvent(QCloseEvent* event)
{
    openWindows().erase(this);
    // Closed, the window runs nothing for its connection, even before it
    // is deleted.
    content_->releaseConnection();
    QMainWindow::closeEvent(event);
}

} // namespace dravo
