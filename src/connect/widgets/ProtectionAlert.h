#pragma once

#include <QDialog>
#include <vector>

class QLabel;
class QTextEdit;

namespace dravo {

struct ProtectedCommand;

// The application-modal window that lists the commands about to be sent to a
// connection in alert mode, with Send and Cancel. exec() returns 0 for Cancel
// (also when the window is closed any other way) and 1 for Send.
class ProtectionAlert : public QDialog {
    Q_OBJECT
  public:
    explicit ProtectionAlert(QWidget* parent = nullptr);

    void setCommands(const std::vector<ProtectedCommand>& commands);
    // What the action does in plain words, shown first; empty hides it.
    void setDescription(const QString& description);
    QTextEdit* textView() const { return textView_; }
    QLabel* descriptionLabel() const { return description_; }

  public slots:
    void send();
    void cancel();

  private:
    QLabel* description_;
    QTextEdit* textView_;
};

}  // namespace dravo
