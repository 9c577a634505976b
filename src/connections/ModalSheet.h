#pragma once

#include <QDialog>

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace dravo {

// A window-modal sheet with its content above Save and Cancel. Save runs
// save() (Ctrl+Return); Cancel (Escape) closes and changes nothing.
// Subclasses build their content in contentLayout() and call
// finishButtons() once their content is in place.
class ModalSheet : public QDialog {
    Q_OBJECT
  public:
    explicit ModalSheet(QWidget* parent = nullptr);

    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // Shows the sheet on its parent's window without a modal loop.
    void present();
    // Closes the sheet.
    void dismiss();

  protected:
    virtual QString saveButtonTitle() const;
    virtual void save() = 0;

    QVBoxLayout* contentLayout() const { return content_; }
    // Row of the buttons; widgets added at its start sit left of Cancel.
    QHBoxLayout* buttonRow() const { return buttons_; }
    void finishButtons();

  private:
    QVBoxLayout* content_;
    QHBoxLayout* buttons_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
};

}  // namespace dravo
