#pragma once

#include <QDialog>
#include <memory>

#include "connect/PasswordPrompt.h"

class QLineEdit;

namespace dravo {

// The password prompt: the prompt's words when it has some, one masked
// field, a confirming button and Cancel.
// Answers its PasswordPrompt once, then closes. Closing it any other way
// counts as Cancel.
class AuthInputViewController : public QDialog {
    Q_OBJECT
  public:
    explicit AuthInputViewController(std::shared_ptr<PasswordPrompt> prompt, QWidget* parent = nullptr);

    QLineEdit* textField() const { return textField_; }

  public slots:
    void authButtonClick();
    void cancelButtonClick();
    void reject() override;

  private:
    std::shared_ptr<PasswordPrompt> prompt_;
    QLineEdit* textField_;
};

}  // namespace dravo
