/*
 * Asks for a password and whether to include the connection's own passwords, then exports the
 * connection to a file. The widgets feed sheet_, which decides whether export is possible, words
 * the warnings and does the work; update() carries the fields over and shows the answer. save()
 * then goes through preparing, asking about unreadable passwords, choosing a file and writing, and
 * gives up at the first step that is refused or fails. It dismisses the sheet only when writing
 * reported no error.
 */
#include "connections/ExportConnectionViewController.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>

#include "connect/widgets/ReadableColors.h"
#include "connections/Confirmer.h"
#include "model/Alert.h"

namespace dravo {

ExportConnectionViewController::ExportConnectionViewController(ConfigPtr config, Keychain& keychain,
                                                               AlertPresenter& alerts, Confirmer& confirmer,
                                                               SaveFileAsker askSaveFile, QWidget* parent)
    : ModalSheet(parent),
      sheet_(std::move(config), keychain),
      alerts_(alerts),
      confirmer_(confirmer),
      askSaveFile_(std::move(askSaveFile)) {
    setObjectName(QStringLiteral("exportConnectionViewController"));
    setWindowTitle(tr("Export Connection"));
    auto* intro = new QLabel(tr("The connection file is encrypted with this password. Whoever imports it "
                                "needs the same password."),
                             this);
    intro->setWordWrap(true);
    passwordField_ = new QLineEdit(this);
    passwordField_->setObjectName(QStringLiteral("passwordTextField"));
    passwordField_->setEchoMode(QLineEdit::Password);
    includePasswordsButton_ = new QCheckBox(tr("Include the connection's passwords"), this);
    includePasswordsButton_->setObjectName(QStringLiteral("includePasswordsButton"));
    warningLabel_ = new QLabel(this);
    warningLabel_->setObjectName(QStringLiteral("warningLabel"));
    warningLabel_->setWordWrap(true);
    // Orange, made to read on the window of the theme in force.
    ReadableColors::follow(warningLabel_, [](QWidget* label, const QPalette& inherited) {
        QPalette palette = inherited;
        palette.setColor(QPalette::WindowText, ReadableColors::strengthened(QColor(0xb2, 0x50, 0x00),
                                                                            inherited.color(QPalette::Window),
                                                                            ReadableColors::textContrast));
        label->setPalette(palette);
    });
    auto* form = new QFormLayout;
    form->setVerticalSpacing(10);
    // Set here: a form inside the sheet's content would take that layout's
    // spacing of 0 and put its labels against their fields.
    form->setHorizontalSpacing(8);
    form->addRow(intro);
    form->addRow(tr("Password:"), passwordField_);
    form->addRow(QString(), includePasswordsButton_);
    form->addRow(QString(), warningLabel_);
    contentLayout()->addLayout(form);
    finishButtons();
    // The sheet takes its content's size, so its width is set by a strut
    // there: wrapped texts then break at that width.
    contentLayout()->addSpacerItem(new QSpacerItem(400, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
    connect(passwordField_, &QLineEdit::textChanged, this, &ExportConnectionViewController::update);
    connect(includePasswordsButton_, &QCheckBox::toggled, this, &ExportConnectionViewController::update);
    // The signals fire on changes only, so this first call sets the button and the warning for the
    // untouched fields.
    update();
}

QString ExportConnectionViewController::saveButtonTitle() const { return tr("Export..."); }

// Hides QWidget::update() within this class; a repaint has to be requested with the qualified
// name.
void ExportConnectionViewController::update() {
    sheet_.setPassword(passwordField_->text());
    sheet_.setIncludePasswords(includePasswordsButton_->isChecked());
    saveButton()->setEnabled(sheet_.exportEnabled());
    const auto warning = sheet_.weakPasswordWarning();
    warningLabel_->setText(warning.value_or(QString()));
    // Without a warning the label is hidden, not just emptied, so that it leaves no gap in the
    // form.
    warningLabel_->setVisible(warning.has_value());
}

void ExportConnectionViewController::save() {
    // Copies the fields once more, so the check below judges what they hold now, however save()
    // was reached.
    update();
    if (!sheet_.exportEnabled()) return;
    const auto prepared = sheet_.prepareExport();
    if (!prepared || !askSaveFile_) return;
    if (!prepared->unreadable.isEmpty()) {
        Confirmation question;
        question.style = Confirmation::Style::warning;
        question.messageText = sheet_.missingPasswordsMessage();
        question.informativeText = ExportConnectionSheet::missingPasswordsDetails(prepared->unreadable);
        question.buttons = {tr("Export Without Them"), tr("Cancel")};
        // Declining leaves the sheet open with nothing written, so the choice to include passwords
        // can still be changed.
        if (!confirmer_.confirm(question, this)) return;
    }
    const auto path = askSaveFile_(this, tr("Export Connection"), sheet_.proposedFileName());
    if (!path) return;
    // Writes what was prepared before the dialogs, so the file matches what the question above was
    // about.
    if (const auto error = sheet_.finishExport(prepared->exported, *path)) {
        showError(alerts_, this, *error);
        return;
    }
    dismiss();
}

}  // namespace dravo
