#pragma once

#include <QDialog>
#include <optional>

#include "connect/SSHPasswordAsker.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace dravo {

// The window ssh's password and passphrase questions are put in: the
// program's icon, ssh's own question (or "Please enter the SSH password:"),
// one masked field, OK and Cancel. OK answers the field's text, even empty;
// Cancel or closing the window answers none.
class SSHPasswordDialog : public QDialog {
    Q_OBJECT
  public:
    explicit SSHPasswordDialog(const QString& question = QString(), QWidget* parent = nullptr);

    // Shows a new dialog, application-modal, and answers once it ends.
    static SSHPasswordDialog* ask(const QString& question, SSHPasswordAnswer answer);

    const std::optional<QString>& password() const { return password_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QLineEdit* passwordInput() const { return passwordInput_; }

  public slots:
    void confirmButtonClick();
    void cancelButtonClick();

  private:
    QLabel* titleLabel_;
    QLineEdit* passwordInput_;
    QLabel* dravoIcon_;
    QPushButton* confirmButton_;
    QPushButton* cancelButton_;
    std::optional<QString> password_;
};

}  // namespace dravo
