#pragma once

#include "browser/KeyContentHost.h"
#include "model/Alert.h"
#include "runtime/Future.h"

#include <QDialog>
#include <QKeySequence>

#include <functional>
#include <optional>

class QHBoxLayout;
class QPushButton;
class QShortcut;
class QVBoxLayout;

namespace dravo {

// The base of the small window-modal sheets that edit or create something:
// content above a button row [Cancel] [Save] in the lower right corner, 20
// from the edges, both buttons equally wide and at least 64 wide. Save (and
// Return, or the shortcut a subclass sets) runs save(); Cancel (and Escape)
// runs dismiss(). A sheet is shown without a modal loop and deletes itself
// when it closes. Subclasses build their content in contentLayout() and
// call finishButtons() once it is in place.
class ModalSheet : public QDialog {
    Q_OBJECT
public:
    // Shows an alert for a sheet (its window as parent); a message box in
    // the program, a recorder in tests.
    using AlertPresenterFunction = std::function<void(QWidget* sheet, const Alert& alert)>;

    explicit ModalSheet(QWidget* parent = nullptr);

    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    // The key the sheet's saves write, whose window tells their outcome
    // once the sheet has gone.
    void setWrittenKey(const KeyContentContext& key) { writtenKey_ = key; }
    // Shows the sheet on its parent's window without a modal loop.
    void present();
    // Closes the sheet (Cancel, Escape, a save that succeeded).
    virtual void dismiss();

    static void setAlertPresenter(AlertPresenterFunction presenter);
    // The program's presenter: a message box on the sheet's window with
    // the alert's message and informative text in its body.
    static AlertPresenterFunction messageBoxPresenter();
    static void presentAlert(QWidget* sheet, const Alert& alert);

protected:
    // Typing goes to the first field the sheet shows, unless one has the
    // focus already.
    void showEvent(QShowEvent* event) override;
    virtual QString saveButtonTitle() const;
    // The Save action; the base does nothing and stays open.
    virtual void save() {}

    QVBoxLayout* contentLayout() const { return content_; }
    // Row of the buttons; widgets added at its start sit left of Cancel.
    QHBoxLayout* buttonRow() const { return buttons_; }
    void finishButtons();

    // Sheets whose content takes Return as a line break save with another
    // key (Ctrl+S); Return then no longer presses Save.
    void setSaveShortcut(const QKeySequence& shortcut);
    // Sheets fit their content unless made resizable (a value editor).
    void setResizable(bool resizable);

    // Waits for the command a save started: success dismisses the sheet; a
    // failure enables Save again, keeps what the user typed and shows the
    // error (a cancelled confirmation shows nothing). No future: Save stays
    // disabled, Cancel still closes. The sheet may close meanwhile (with
    // the view that opened it): a failure is then told over the window of
    // the written key (tellWindowOfWrite), or without a parent.
    void awaitSave(std::optional<vantor::Future<void>> future);

    // A save runs from the first step of save() until its reply: Save stays
    // disabled meanwhile, whatever the user types, so it is never sent twice.
    void beginSaving();
    // Ends a save that stopped before anything was sent (an encoding failed).
    void endSaving();
    bool isSaving() const { return saving_; }
    // Enables Save unless a save is running.
    void setSaveEnabled(bool enabled);

    // Escape.
    void reject() override;

private:
    QVBoxLayout* content_;
    QHBoxLayout* buttons_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
    QShortcut* saveShortcut_;
    bool saving_ = false;
    std::optional<KeyContentContext> writtenKey_;
};

} // namespace dravo
