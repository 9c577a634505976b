/*
 * Builds the feedback window and takes one message from the Send click to a final verdict. A click
 * first checks the text and the endpoint, then posts a JSON body over a fresh session. The reply
 * handler decides success with the feedback helpers and passes the result to finish, which shows
 * an alert and emits sendFinished. A missing endpoint takes a shorter path with its own alert, but
 * it also ends in sendFinished(false).
 */
#include "app/FeedbackViewController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/FeedbackRequest.h"
#include "app/WindowPlacement.h"
#include "connect/widgets/CloseShortcut.h"
#include "connections/NetworkModule.h"
#include "model/Alert.h"
#include "platform/SettingsStore.h"

namespace dravo {

FeedbackViewController::FeedbackViewController(AlertPresenter& alerts, QUrl endpoint, QString version,
                                               QWidget* parent)
    : QWidget(parent, Qt::Window), alerts_(alerts), endpoint_(std::move(endpoint)), version_(std::move(version)) {
    // Keeps the version field of the request from ever being empty.
    if (version_.isEmpty()) version_ = QStringLiteral("Unknown");
    setObjectName(QStringLiteral("feedbackWindow"));
    setWindowTitle(tr("Send Feedback"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* intro = new QLabel(tr("Tell us what works, what does not, and what you miss."), this);
    intro->setWordWrap(true);
    contentTextView_ = new QPlainTextEdit(this);
    contentTextView_->setObjectName(QStringLiteral("contentTextView"));
    // The greeting is set before textChanged is connected below, so filling it in does not run
    // textDidChange. It also means the field starts non-empty and Send starts enabled.
    contentTextView_->setPlainText(tr("Hey there,") + QLatin1Char('\n'));
    // Typing then begins on the empty line under the greeting.
    contentTextView_->moveCursor(QTextCursor::End);
    emailTextField_ = new QLineEdit(this);
    emailTextField_->setObjectName(QStringLiteral("emailTextField"));
    emailTextField_->setPlaceholderText(tr("Your e-mail address, if you would like an answer (optional)"));
    auto* buttons = new QHBoxLayout;
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("closeButton"));
    sendButton_ = new QPushButton(tr("Send"), this);
    sendButton_->setObjectName(QStringLiteral("sendButton"));
    sendButton_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(close);
    buttons->addWidget(sendButton_);
    layout->addWidget(intro);
    layout->addWidget(contentTextView_, 1);
    layout->addWidget(emailTextField_);
    layout->addLayout(buttons);
    addCloseShortcut(this);
    resize(480, 360);
    fitWindowIntoScreen(this);

    connect(contentTextView_, &QPlainTextEdit::textChanged, this, &FeedbackViewController::textDidChange);
    connect(close, &QPushButton::clicked, this, &FeedbackViewController::closeButtonClick);
    connect(sendButton_, &QPushButton::clicked, this, &FeedbackViewController::sendButtonClick);
}

QString FeedbackViewController::failureText() {
    // The address stays outside the translated pieces, so no translation can alter it.
    return tr("Failed to send feedback due to unknown reasons. Please contact to ") + feedback::supportAddress +
           tr(". Sorry for that!");
}

QString FeedbackViewController::notSetUpText() { return tr("The feedback service is not set up."); }

QString FeedbackViewController::notSetUpDetail() {
    // One arg call fills all three places in a single pass, so a file path that happens to contain
    // "%3" is left as it is.
    return tr("This copy of Dravo has no address to send feedback to. To set one, quit Dravo and add the line "
              "\"%1=https://…\" (the address of your feedback service) to %2. Meanwhile, you can write to %3.")
        .arg(feedback::endpointKey, SettingsStore::standard().filePath(), feedback::supportAddress);
}

void FeedbackViewController::textDidChange() { sendButton_->setEnabled(!contentTextView_->toPlainText().isEmpty()); }

void FeedbackViewController::closeButtonClick() { close(); }

void FeedbackViewController::sendButtonClick() {
    // This slot is public and can be called without the button, so the check is repeated here.
    // Nothing is trimmed: a message of spaces counts as text. This early return emits no
    // sendFinished.
    if (contentTextView_->toPlainText().isEmpty()) return;
    sendButton_->setEnabled(false);
    // Both tests are needed: a default QUrl is invalid, while a bare word such as "feedback"
    // parses as a valid relative URL with no host to send to.
    if (!endpoint_.isValid() || endpoint_.host().isEmpty()) {
        Alert alert{notSetUpText(), notSetUpDetail(), Alert::Style::warning};
        // The alert is tied to this window only while it is visible; otherwise it gets no parent.
        alerts_.present(alert, isVisible() ? this : nullptr);
        emit sendFinished(false);
        return;
    }
    const QByteArray body =
        feedback::requestBody(contentTextView_->toPlainText(), version_, emailTextField_->text());
    // Each send has its own network access, as it has its own time-outs.
    delete network_;
    // Receives the reason when no network module can be had, which finish then shows as the
    // detail.
    QString unavailable;
    NetworkModule* module = network::module(&unavailable);
    if (!module) {
        finish(false, unavailable);
        return;
    }
    // Held in a QPointer, so if the session is destroyed elsewhere first, the delete before the
    // next send acts on null.
    network_ = module->makeSession(this);
    HttpRequest request;
    request.verb = "POST";
    request.url = endpoint_;
    request.timeoutMs = feedback::kRequestTimeoutMs;
    request.maxReplyBytes = feedback::kMaxReplySize;
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    request.body = body;
    network_->send(request, nullptr, [this](HttpReply reply) {
        // Size is tested before succeeded, so an oversized body is never parsed. A body of exactly
        // 65536 bytes still passes; 65537 does not.
        const bool ok = !reply.tooLarge && reply.body.size() <= feedback::kMaxReplySize &&
                        feedback::succeeded(reply.failed, reply.status, reply.contentType, reply.body);
        QString detail;
        // The transport's own error text wins over the status. A 200 whose JSON lacks a true "ok"
        // is reported as status 200, and with neither an error text nor a status the detail stays
        // empty.
        if (!ok) {
            if (!reply.errorText.isEmpty())
                detail = reply.errorText;
            else if (reply.status != 0)
                detail = tr("The feedback service answered with HTTP status %1.").arg(reply.status);
        }
        finish(ok, detail);
    });
}

// Ends a send that got past the endpoint check, whether the network module was missing or a reply
// came. Each call emits sendFinished once, after the alert has been presented.
void FeedbackViewController::finish(bool succeeded, const QString& detail) {
    if (succeeded) {
        Alert alert;
        alert.messageText = tr("Your feedback has been sent successfully!");
        alert.style = Alert::Style::informational;
        // The window goes once the user has read the alert.
        alerts_.present(alert, nullptr);
        // Emitted before close, so directly connected listeners run while the window is still
        // open.
        emit sendFinished(true);
        close();
        return;
    }
    // Failure leaves the window and its text alone, so the user can still copy or change the
    // message.
    Alert alert;
    alert.messageText = failureText();
    alert.informativeText = detail;
    alert.style = Alert::Style::warning;
    alerts_.present(alert, isVisible() ? this : nullptr);
    emit sendFinished(false);
}

}  // namespace dravo
