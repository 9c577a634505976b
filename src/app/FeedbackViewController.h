#pragma once

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include "connections/NetworkModule.h"

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace dravo {

class AlertPresenter;

// The feedback window: a message and an optional e-mail address, sent as
// one JSON POST to the feedback endpoint. A send that succeeds says so and
// closes the window; one that fails says so and keeps the text.
class FeedbackViewController : public QWidget {
    Q_OBJECT
  public:
    FeedbackViewController(AlertPresenter& alerts, QUrl endpoint, QString version, QWidget* parent = nullptr);

    QPlainTextEdit* contentTextView() const { return contentTextView_; }
    QLineEdit* emailTextField() const { return emailTextField_; }
    QPushButton* sendButton() const { return sendButton_; }

    void closeButtonClick();
    void sendButtonClick();

    static QString failureText();
    // Shown instead of sending when no feedback address is set; the
    // informative text says how to set one.
    static QString notSetUpText();
    static QString notSetUpDetail();

  signals:
    // After a send was decided (tests wait on it).
    void sendFinished(bool succeeded);

  private:
    void textDidChange();
    // detail: why sending failed, shown under the failure text.
    void finish(bool succeeded, const QString& detail = {});

    AlertPresenter& alerts_;
    QUrl endpoint_;
    QString version_;
    QPlainTextEdit* contentTextView_;
    QLineEdit* emailTextField_;
    QPushButton* sendButton_;
    QPointer<HttpSession> network_;
};

}  // namespace dravo
