#pragma once

#include <QDialog>

class QPlainTextEdit;
class QPushButton;

namespace dravo {

// The sheet that shows one client's raw CLIENT LIST line, read-only and
// wrapped; Close (or Escape) dismisses it.
class ClientRawLogViewController : public QDialog {
    Q_OBJECT
public:
    explicit ClientRawLogViewController(QWidget* parent = nullptr);

    QPlainTextEdit* textView() const { return textView_; }
    QPushButton* button() const { return button_; }
    void closeWindow();

private:
    QPlainTextEdit* textView_;
    QPushButton* button_;
};

} // namespace dravo
