/*
 * Builds the frame that window-modal sheets share and runs their saves. The constructor makes the
 * content area and the buttons, and a subclass fills the content and then calls finishButtons(). A
 * click on Save, Return or the shortcut ends in save(), which can hand its future to awaitSave();
 * the reply then closes the sheet or frees Save again and shows an alert. While saving_ is set,
 * setSaveEnabled() cannot switch Save back on. Alerts go through one presenter shared by the
 * sheets, which can be replaced.
 */
#include "dialogs/ModalSheet.h"

#include <QAbstractButton>

#include "connect/WatchedTransaction.h"
#include "platform/MainThreadExecutor.h"
#include "values/SheetWrite.h"
#include "values/WriteRefusal.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace dravo {

namespace {

constexpr int minimumButtonWidth = 64;

// Starts as the message box presenter on first use; presentAlert and setAlertPresenter work on
// this same object.
ModalSheet::AlertPresenterFunction& alertPresenter()
{
    static ModalSheet::AlertPresenterFunction presenter = ModalSheet::messageBoxPresenter();
    return presenter;
}

} // namespace

ModalSheet::ModalSheet(QWidget* parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    // A sheet always fits its content: rows shown or hidden resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setSpacing(20);
    content_ = new QVBoxLayout;
    content_->setSpacing(0);
    layout->addLayout(content_, 1);
    buttons_ = new QHBoxLayout;
    buttons_->setSpacing(8);
    layout->addLayout(buttons_);
    cancelButton_ = new QPushButton(tr("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("cancelButton"));
    // Inside a dialog an auto-default button becomes the default while it has the focus, so Return
    // would press Cancel there.
    cancelButton_->setAutoDefault(false);
    saveButton_ = new QPushButton(this);
    saveButton_->setObjectName(QStringLiteral("saveButton"));
    saveButton_->setAutoDefault(false);
    // Return anywhere but in a multi-line editor presses the default button.
    saveButton_->setDefault(true);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { dismiss(); });
    connect(saveButton_, &QPushButton::clicked, this, [this] { save(); });
    saveShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // Going through click() makes the shortcut obey the button: a disabled Save ignores it, so it
    // cannot start a second save.
    connect(saveShortcut_, &QShortcut::activated, saveButton_, &QPushButton::click);
}

QString ModalSheet::saveButtonTitle() const { return tr("Save"); }

// Not part of the constructor because saveButtonTitle() is virtual: while the base is being
// constructed, a subclass's override would not be called. With size hints of 70 and 81 both
// buttons become at least 81 wide.
void ModalSheet::finishButtons()
{
    saveButton_->setText(saveButtonTitle());
    // Both buttons as wide as the wider caption needs, never below 64.
    const int width = std::max({minimumButtonWidth, saveButton_->sizeHint().width(),
                                cancelButton_->sizeHint().width()});
    saveButton_->setMinimumWidth(width);
    cancelButton_->setMinimumWidth(width);
    buttons_->addStretch(1);
    buttons_->addWidget(cancelButton_);
    buttons_->addWidget(saveButton_);
}

void ModalSheet::setSaveShortcut(const QKeySequence& shortcut)
{
    // With Save no longer the default button, Return stays with the editor.
    saveButton_->setDefault(false);
    saveShortcut_->setKey(shortcut);
}

void ModalSheet::setResizable(bool resizable)
{
    layout()->setSizeConstraint(resizable ? QLayout::SetDefaultConstraint : QLayout::SetFixedSize);
}

void ModalSheet::present()
{
    if (parentWidget())
        setWindowModality(Qt::WindowModal);
    open();
}

void ModalSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Buttons also accept Tab focus but take no text, so they are passed over. Visibility is asked
    // relative to the sheet, which leaves out rows a subclass has hidden.
    const auto takesTyping = [this](QWidget* w) {
        return w && w != this && !qobject_cast<QAbstractButton*>(w) && w->isVisibleTo(this) && w->isEnabled() &&
               (w->focusPolicy() & Qt::TabFocus);
    };
    if (takesTyping(focusWidget()))
        return;
    // The focus chain is a ring, so the walk ends when it is back at the sheet.
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        if (takesTyping(w) && isAncestorOf(w)) {
            w->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// The base class is named because reject() is overridden to call dismiss(); a plain call would
// recurse without end.
void ModalSheet::dismiss() { QDialog::reject(); }

// Sends Escape through the virtual dismiss(), so an override of that covers Cancel and Escape
// alike.
void ModalSheet::reject() { dismiss(); }

void ModalSheet::setAlertPresenter(AlertPresenterFunction presenter) { alertPresenter() = std::move(presenter); }

ModalSheet::AlertPresenterFunction ModalSheet::messageBoxPresenter()
{
    return [](QWidget* sheet, const Alert& alert) {
        // Both texts in the body: a window title is cut short, and some
        // window managers show none on a sheet.
        auto* box = new QMessageBox(alert.style == Alert::Style::critical ? QMessageBox::Critical
                                                                          : QMessageBox::Warning,
                                    QString(), alert.messageText, QMessageBox::Ok, sheet ? sheet->window() : nullptr);
        box->setObjectName(QStringLiteral("sheetAlert"));
        box->setInformativeText(alert.informativeText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (sheet) {
            box->setWindowModality(Qt::WindowModal);
            box->open();
        } else {
            box->setWindowModality(Qt::ApplicationModal);
            box->show();
        }
    };
}

void ModalSheet::presentAlert(QWidget* sheet, const Alert& alert)
{
    // An empty presenter drops the alert; it does not bring the message box back.
    if (alertPresenter())
        alertPresenter()(sheet, alert);
}

void ModalSheet::beginSaving()
{
    saving_ = true;
    saveButton_->setEnabled(false);
}

void ModalSheet::endSaving()
{
    saving_ = false;
    saveButton_->setEnabled(true);
}

void ModalSheet::setSaveEnabled(bool enabled)
{
    saveButton_->setEnabled(enabled && !saving_);
}

void ModalSheet::awaitSave(std::optional<vantor::Future<void>> future)
{
    beginSaving();
    if (!future)
        return;
    // The sheet deletes itself on closing, so the reply may find it gone; the key is copied into
    // the callback for the same reason.
    QPointer<ModalSheet> self(this);
    hopToMainThread(*future).whenComplete([self, key = writtenKey_](const vantor::Result<void>& result) {
        if (self)
            self->endSaving();
        // Cancelled while the write was on its way, or gone with the view
        // that opened it: the window tells what became of it.
        if (key && tellGoneSheetWrite(self, SheetWrite{*key}, result))
            return;
        // WriteSettled arrives as an error but closes the sheet like a success, with no alert.
        if (result.ok() || result.error().is<WriteSettled>()) {
            if (self)
                self->dismiss();
            return;
        }
        // No alert comes back for an error that needs no words, such as a refused confirmation.
        if (const auto alert = commandWriteAlert(result.error()))
            presentAlert(sheetShows(self) ? self.data() : nullptr, *alert);
    });
}

} // namespace dravo
