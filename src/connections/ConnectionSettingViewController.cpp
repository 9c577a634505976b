/*
 * Builds and runs the sheet that creates or edits one connection: a grid of controls over a
 * ConnectionFormModel that holds the values and does the loading, saving and deleting. Values move
 * in a loop: showFields copies model_.fields into the controls and readFields copies them back, so
 * saving and the host check call readFields before they ask the model. The update functions show
 * or hide rows from the TLS mode, the connection mode and the model's notices. A successful save
 * or a confirmed deletion closes the sheet; a created connection is announced by notification, a
 * changed or deleted one through callback_.
 */
#include "connections/ConnectionSettingViewController.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "connect/widgets/ReadableColors.h"
#include "connections/AppNotifications.h"
#include "connections/ConnectionFormViews.h"
#include "connections/Confirmer.h"
#include "model/Alert.h"

namespace dravo {

namespace {

QLineEdit* makeSingleLineTextField(QWidget* parent, const QString& objectName, const QString& placeholder = {}) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    return field;
}

// A host field, "Port" and a port field in one cell.
QWidget* hostCell(QWidget* parent, QLineEdit* host, QLineEdit* port) {
    auto* cell = new QWidget(parent);
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The port keeps its 80 pixels while the host has the stretch factor, so spare width goes to
    // the host field.
    host->setMinimumWidth(100);
    port->setFixedWidth(80);
    // Adding the fields to this layout moves them from the sheet into `cell`. The row then has the
    // cell as its single control, and hiding the cell hides both fields and the "Port" label.
    layout->addWidget(host, 1);
    layout->addSpacing(12);
    layout->addWidget(new QLabel(QObject::tr("Port"), cell));
    layout->addSpacing(8);
    layout->addWidget(port);
    return cell;
}

// The words under a secret field when the keyring did not give the saved
// secret, in the warning colour, with the link that removes it on purpose.
QLabel* secretNoticeLabel(QWidget* parent, const QString& objectName) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setWordWrap(true);
    // Rich text is set explicitly so that the link is always parsed as markup. Text put into this
    // label therefore has to be HTML-escaped first, as updateSecretNotices does.
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    ReadableColors::follow(label, [](QWidget* notice, const QPalette& inherited) {
        QPalette palette = inherited;
        // The colour is worked out from the `inherited` palette handed to the callback, not from
        // the notice's own palette, which already holds the changed colour once this has run.
        palette.setColor(QPalette::WindowText, ReadableColors::strengthened(QColor(0xb2, 0x50, 0x00),
                                                                            inherited.color(QPalette::Window),
                                                                            ReadableColors::textContrast));
        notice->setPalette(palette);
    });
    return label;
}

}  // namespace

// Members are initialised in the order of their declaration, and model_ takes its references from
// services_, so services_ has to stay declared before model_ in the header. The window title and
// layoutForm both ask the model whether it is editing, which is why they come in the body.
ConnectionSettingViewController::ConnectionSettingViewController(ConnectionFormServices services,
                                                                 std::optional<QString> existingId,
                                                                 std::function<void(const QString&)> callback,
                                                                 QWidget* parent)
    : ModalSheet(parent),
      services_(std::move(services)),
      model_(services_.configs, services_.keychain, std::move(existingId)),
      callback_(std::move(callback)) {
    setObjectName(QStringLiteral("connectionSettingViewController"));
    setWindowTitle(model_.isEditing() ? tr("Edit Connection") : tr("New Connection"));
    layoutForm();
}

ConnectionSettingViewController::~ConnectionSettingViewController() = default;

QString ConnectionSettingViewController::saveButtonTitle() const {
    return model_.isEditing() ? tr("Save") : tr("Create");
}

// Puts an optional label in column 0 and the control in column 1, and records both in rows_ so
// that setRowShown can switch them together. An empty label leaves column 0 blank, as in the
// notice and help rows.
void ConnectionSettingViewController::addRow(Row row, const QString& label, QWidget* control) {
    std::vector<QWidget*> widgets;
    if (!label.isEmpty()) {
        auto* title = new QLabel(label, this);
        title->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid_->addWidget(title, row, 0);
        widgets.push_back(title);
    }
    grid_->addWidget(control, row, 1);
    // The control has to be the last entry, because isRowShown judges the row by back().
    widgets.push_back(control);
    rows_[std::size_t(row)] = widgets;
    // Rows of wrapping text get no minimum, so their own text decides the height; the mode row
    // gets 24 pixels and the others 28. The number is kept in rowHeights_ because setRowShown
    // clears the grid's minimum for a hidden row and needs the old value to bring it back.
    const bool ownHeight = row == usernameHelpRow || row == passwordNoticeRow || row == sshPasswordNoticeRow;
    rowHeights_[std::size_t(row)] = ownHeight ? 0 : row == modeRow ? 24 : 28;
    grid_->setRowMinimumHeight(row, rowHeights_[std::size_t(row)]);
}

// Adds a separator across both columns. It is recorded in rows_ and rowHeights_ like a normal row,
// so the row functions work on it too.
void ConnectionSettingViewController::addLine(Row row) {
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    grid_->addWidget(line, row, 0, 1, 2);
    rows_[std::size_t(row)] = {line};
    rowHeights_[std::size_t(row)] = 20;
    grid_->setRowMinimumHeight(row, 20);
}

// Makes the controls, loads the model, fills the grid, adds the buttons and connects the signals,
// then shows the loaded values. The order matters: addRow needs the grid and the sized vectors,
// and showFields needs every control and row to exist.
void ConnectionSettingViewController::layoutForm() {
    nameTextField_ = makeSingleLineTextField(this, QStringLiteral("nameTextField"), tr("Untitled"));
    colorPickerView_ = new ColorPickerView(this);
    colorPickerView_->setObjectName(QStringLiteral("colorPickerView"));
    hostTextField_ = makeSingleLineTextField(this, QStringLiteral("hostTextField"), QStringLiteral("localhost"));
    portTextField_ = makeSingleLineTextField(this, QStringLiteral("portTextField"), QStringLiteral("6379"));
    passwordInputView_ = new PasswordInputView(this);
    passwordInputView_->setObjectName(QStringLiteral("passwordInputView"));
    usernameTextField_ = makeSingleLineTextField(this, QStringLiteral("usernameTextField"));
    sslModePicker_ = new QComboBox(this);
    sslModePicker_->setObjectName(QStringLiteral("sslModePicker"));
    // Indexes follow SSLMode: disabled, insecure, enabled.
    sslModePicker_->addItems({tr("Off"), tr("Encrypted, server not verified"),
                              tr("Encrypted, server verified")});
    sslClientCertificatePickView_ = new PrivateKeyPickView(this);
    sslClientCertificatePickView_->setObjectName(QStringLiteral("sslClientCertificatePickView"));
    sslPrivateKeyPickView_ = new PrivateKeyPickView(this);
    sslPrivateKeyPickView_->setObjectName(QStringLiteral("sslPrivateKeyPickView"));
    overSSHButton_ = new QComboBox(this);
    overSSHButton_->setObjectName(QStringLiteral("overSSHButton"));
    // The item index is cast to ConnectionMode in readFields and back in showFields, so the order
    // of these texts has to match the enum.
    overSSHButton_->addItems(
        {tr("Standalone"), tr("SSH Tunnel"), tr("Cluster (Beta)"), tr("Cluster via SSH Tunnel (Beta)")});
    sshHostTextField_ = makeSingleLineTextField(this, QStringLiteral("sshHostTextField"));
    sshPortTextField_ = makeSingleLineTextField(this, QStringLiteral("sshPortTextField"), QStringLiteral("22"));
    sshUsernameTextField_ = makeSingleLineTextField(this, QStringLiteral("sshUsernameTextField"));
    sshPasswordInputView_ = new PasswordInputView(this);
    sshPasswordInputView_->setObjectName(QStringLiteral("sshPasswordInputView"));
    privateKeyPickView_ = new PrivateKeyPickView(this);
    privateKeyPickView_->setObjectName(QStringLiteral("privateKeyPickView"));
    privateKeyPassphraseInputView_ = new PasswordInputView(this);
    privateKeyPassphraseInputView_->setObjectName(QStringLiteral("privateKeyPassphraseInputView"));
    privateKeyPassphraseInputView_->passwordTextField()->setPlaceholderText(tr("Optional"));
    passwordNoticeLabel_ = secretNoticeLabel(this, QStringLiteral("passwordNoticeLabel"));
    sshPasswordNoticeLabel_ = secretNoticeLabel(this, QStringLiteral("sshPasswordNoticeLabel"));

    // Has to come before the closing showFields, which copies model_.fields into the controls; a
    // later load would not reach the screen.
    model_.load();

    auto* gridHost = new QWidget(this);
    grid_ = new QGridLayout(gridHost);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(12);
    // Rows get their height from setRowMinimumHeight; hidden rows take none.
    grid_->setVerticalSpacing(0);
    grid_->setColumnMinimumWidth(0, 100);
    grid_->setColumnStretch(1, 1);
    gridHost->setMinimumWidth(500);
    // rowCount closes the Row enum, so its value is the number of real rows, 20 now. addRow and
    // addLine write by index and do not grow the vectors, so both are sized here first, and a new
    // row has to be put before rowCount in the enum.
    rows_.assign(rowCount, {});
    rowHeights_.assign(rowCount, 0);

    auto* help = new QLabel(tr("Username is supported after Redis 6 with Redis ACL."), this);
    help->setObjectName(QStringLiteral("usernameHelpLine"));
    help->setWordWrap(true);
    makeSecondaryLabel(help);
    QFont small = help->font();
    // The help line is scaled from its own font size; 10 points become 8.5.
    small.setPointSizeF(small.pointSizeF() * 0.85);
    help->setFont(small);

    addRow(nameRow, tr("Name"), nameTextField_);
    addRow(colorRow, tr("Color"), colorPickerView_);
    addLine(line1Row);
    addRow(hostRow, tr("Host"), hostCell(this, hostTextField_, portTextField_));
    addRow(passwordRow, tr("Password"), passwordInputView_);
    addRow(passwordNoticeRow, QString(), passwordNoticeLabel_);
    addRow(usernameRow, tr("Username"), usernameTextField_);
    addRow(usernameHelpRow, QString(), help);
    addLine(line2Row);
    addRow(sslRow, tr("TLS"), sslModePicker_);
    addRow(sslClientCertificateRow, tr("Client cert"), sslClientCertificatePickView_);
    addRow(sslPrivateKeyRow, tr("Private key"), sslPrivateKeyPickView_);
    addLine(line3Row);
    addRow(modeRow, tr("Mode"), overSSHButton_);
    addRow(sshHostRow, tr("SSH host"), hostCell(this, sshHostTextField_, sshPortTextField_));
    addRow(sshUserRow, tr("User"), sshUsernameTextField_);
    addRow(sshPasswordRow, tr("Password"), sshPasswordInputView_);
    addRow(sshPasswordNoticeRow, QString(), sshPasswordNoticeLabel_);
    addRow(sshPrivateKeyRow, tr("Private key"), privateKeyPickView_);
    addRow(passphraseRow, tr("Key Passphrase"), privateKeyPassphraseInputView_);
    // Spare height goes below the rows, never between them.
    grid_->setRowStretch(rowCount, 1);
    contentLayout()->addWidget(gridHost);

    // Only a saved connection can be deleted or have more settings. For a new one deleteButton_
    // and moreButton_ stay null, so later code has to check them.
    if (model_.isEditing()) {
        deleteButton_ = new QPushButton(tr("Delete"), this);
        deleteButton_->setObjectName(QStringLiteral("deleteButton"));
        // Qt makes push buttons in a QDialog auto-default, which lets Enter press them. Turning
        // that off keeps Enter from starting a deletion.
        deleteButton_->setAutoDefault(false);
        // Red, made to read on the button of the theme in force.
        ReadableColors::follow(deleteButton_, [](QWidget* button, const QPalette& inherited) {
            QPalette palette = inherited;
            palette.setColor(QPalette::ButtonText, ReadableColors::strengthened(QColor(0xd7, 0x00, 0x15),
                                                                                inherited.color(QPalette::Button),
                                                                                ReadableColors::textContrast));
            button->setPalette(palette);
        });
        moreButton_ = new QPushButton(tr("More..."), this);
        moreButton_->setObjectName(QStringLiteral("moreButton"));
        moreButton_->setAutoDefault(false);
        buttonRow()->addWidget(deleteButton_);
        buttonRow()->addWidget(moreButton_);
        connect(deleteButton_, &QPushButton::clicked, this, &ConnectionSettingViewController::deleteConnection);
        connect(moreButton_, &QPushButton::clicked, this, &ConnectionSettingViewController::showMoreSettings);
    }
    finishButtons();
    // Runs after finishButtons because it measures the save button. Delete becomes at least as
    // wide as that button's preferred width: with a hint of 90 pixels, Delete is never narrower
    // than 90.
    if (deleteButton_) deleteButton_->setMinimumWidth(saveButton()->sizeHint().width());

    // The host has its own handler because the model looks at the typed text and may change other
    // fields as well; it is therefore missing from the trimming loop below.
    connect(hostTextField_, &QLineEdit::editingFinished, this, &ConnectionSettingViewController::hostEditingEnded);
    // These fields lose spaces at both ends when editing finishes, so " prod " becomes "prod". The
    // secret fields are left out on purpose of this list: spaces there stay part of the secret.
    for (QLineEdit* field : {nameTextField_, portTextField_, usernameTextField_, sshHostTextField_,
                             sshPortTextField_, sshUsernameTextField_}) {
        connect(field, &QLineEdit::editingFinished, field, [field] { field->setText(field->text().trimmed()); });
    }
    // QComboBox sends activated for a choice by the user and not for setCurrentIndex, so
    // showFields has to call the update functions itself.
    connect(sslModePicker_, &QComboBox::activated, this, &ConnectionSettingViewController::updateSSLRows);
    connect(overSSHButton_, &QComboBox::activated, this, &ConnectionSettingViewController::updateModeRows);
    connect(sslClientCertificatePickView_, &PrivateKeyPickView::pickRequested, this,
            &ConnectionSettingViewController::pickSSLClientCertificate);
    connect(sslPrivateKeyPickView_, &PrivateKeyPickView::pickRequested, this,
            &ConnectionSettingViewController::pickSSLPrivateKey);
    connect(privateKeyPickView_, &PrivateKeyPickView::pickRequested, this,
            &ConnectionSettingViewController::pickSSHPrivateKey);
    // Typing into a secret's field, or the notice's link, replaces a saved
    // secret the keyring did not give.
    const auto replacing = [this](QLineEdit* field, void (ConnectionFormModel::*replace)()) {
        // The returned slot takes no arguments, which Qt allows for signals that send some, so it
        // serves both textEdited and linkActivated. The `replace` pointer selects the model
        // method, which lets one body handle the main and the SSH password.
        return [this, field, replace] {
            (model_.*replace)();
            // The notices are asked for again only after the model has dropped the unreadable
            // secret, otherwise the old notice would stay. The focus then goes to the field, so
            // that a new password can be typed right after a click on the link.
            updateSecretNotices();
            field->setFocus();
        };
    };
    QLineEdit* passwordField = passwordInputView_->passwordTextField();
    QLineEdit* sshPasswordField = sshPasswordInputView_->passwordTextField();
    // textEdited comes from the user's edits and not from setText, so filling the field in
    // showFields does not count as replacing the secret. It comes with each edit, so the model
    // method runs again on every keystroke.
    connect(passwordField, &QLineEdit::textEdited, this,
            replacing(passwordField, &ConnectionFormModel::replaceUnreadablePassword));
    connect(passwordNoticeLabel_, &QLabel::linkActivated, this,
            replacing(passwordField, &ConnectionFormModel::replaceUnreadablePassword));
    connect(sshPasswordField, &QLineEdit::textEdited, this,
            replacing(sshPasswordField, &ConnectionFormModel::replaceUnreadableSSHPassword));
    connect(sshPasswordNoticeLabel_, &QLabel::linkActivated, this,
            replacing(sshPasswordField, &ConnectionFormModel::replaceUnreadableSSHPassword));
    // "Ask every time" drops the saved secret: the notice goes with it.
    connect(passwordInputView_->passwordStrategyPicker(), &QComboBox::activated, this, [this] {
        // The flag has to be in the model before the refresh, since updateSecretNotices asks the
        // model for the notice at once. The other fields wait for the next readFields.
        model_.fields.storePassword = passwordInputView_->storesInKeychain();
        updateSecretNotices();
    });
    connect(sshPasswordInputView_->passwordStrategyPicker(), &QComboBox::activated, this, [this] {
        model_.fields.storeSSHPassword = sshPasswordInputView_->storesInKeychain();
        updateSecretNotices();
    });

    showFields();
}

// Overwrites every control with the model's values, so whatever was typed since the last
// readFields is lost. Callers that run after the user could type have to call readFields first.
void ConnectionSettingViewController::showFields() {
    const ConnectionFormFields& f = model_.fields;
    nameTextField_->setText(f.name);
    colorPickerView_->selectColorName(f.colorName);
    hostTextField_->setText(f.host);
    portTextField_->setText(f.port);
    passwordInputView_->passwordTextField()->setText(f.password);
    passwordInputView_->setStoresInKeychain(f.storePassword);
    usernameTextField_->setText(f.username);
    sslModePicker_->setCurrentIndex(int(f.sslMode));
    sslClientCertificatePickView_->setBookmark(f.sslClientCertificate);
    sslPrivateKeyPickView_->setBookmark(f.sslPrivateKey);
    overSSHButton_->setCurrentIndex(int(f.mode));
    sshHostTextField_->setText(f.sshHost);
    sshPortTextField_->setText(f.sshPort);
    sshUsernameTextField_->setText(f.sshUsername);
    sshPasswordInputView_->passwordTextField()->setText(f.sshPassword);
    sshPasswordInputView_->setStoresInKeychain(f.storeSSHPassword);
    privateKeyPassphraseInputView_->passwordTextField()->setText(f.sshPassphrase);
    privateKeyPickView_->setBookmark(f.sshPrivateKey);
    // Setting the pickers above sends no activated signal, so the rows are matched to the new
    // modes here. updateModeRows also refreshes the secret notices.
    updateSSLRows();
    updateModeRows();
}

// The counterpart of showFields: a field added to the form belongs in both. If it is missing here,
// what the user types never reaches the model; if it is missing there, this function replaces the
// loaded value with an empty one.
void ConnectionSettingViewController::readFields() {
    ConnectionFormFields& f = model_.fields;
    f.name = nameTextField_->text();
    f.colorName = colorPickerView_->selectedColorName();
    f.host = hostTextField_->text();
    f.port = portTextField_->text();
    f.password = passwordInputView_->passwordTextField()->text();
    f.storePassword = passwordInputView_->storesInKeychain();
    f.username = usernameTextField_->text();
    f.sslMode = SSLMode(sslModePicker_->currentIndex());
    f.sslClientCertificate = sslClientCertificatePickView_->bookmark();
    f.sslPrivateKey = sslPrivateKeyPickView_->bookmark();
    f.mode = ConnectionMode(overSSHButton_->currentIndex());
    f.sshHost = sshHostTextField_->text();
    f.sshPort = sshPortTextField_->text();
    f.sshUsername = sshUsernameTextField_->text();
    f.sshPassword = sshPasswordInputView_->passwordTextField()->text();
    f.storeSSHPassword = sshPasswordInputView_->storesInKeychain();
    // The passphrase row is never visible, so this normally reads back the text that showFields
    // put there, which is how the stored value survives a save.
    f.sshPassphrase = privateKeyPassphraseInputView_->passwordTextField()->text();
    f.sshPrivateKey = privateKeyPickView_->bookmark();
}

// Asks isHidden and not isVisible, because a child widget counts as not visible as long as the
// sheet itself is not on screen. A row that was never filled counts as not shown.
bool ConnectionSettingViewController::isRowShown(Row row) const {
    const auto& widgets = rows_[std::size_t(row)];
    return !widgets.empty() && !widgets.back()->isHidden();
}

void ConnectionSettingViewController::setRowShown(Row row, bool shown) {
    for (QWidget* widget : rows_[std::size_t(row)]) widget->setVisible(shown);
    // Hiding the widgets is not enough, since the grid would still reserve the row's minimum
    // height. The SSH host row, for example, goes from 28 to 0 and back to 28 from rowHeights_.
    grid_->setRowMinimumHeight(row, shown ? rowHeights_[std::size_t(row)] : 0);
}

// The certificate and key rows appear for both encrypted modes. Hiding them does not clear the
// pickers: readFields still reads their bookmarks when TLS is off.
void ConnectionSettingViewController::updateSSLRows() {
    const bool shown = sslModePicker_->currentIndex() != int(SSLMode::disabled);
    for (Row row : {sslClientCertificateRow, sslPrivateKeyRow}) setRowShown(row, shown);
    // Fits the sheet to the rows that are left, so that it shrinks as well as grows.
    adjustSize();
}

void ConnectionSettingViewController::updateModeRows() {
    const int mode = overSSHButton_->currentIndex();
    const bool ssh = mode == int(ConnectionMode::sshTunnel) || mode == int(ConnectionMode::clusterOverSSH);
    // sshPasswordNoticeRow is missing here because it also depends on the model having a notice;
    // updateSecretNotices decides it and adjusts the sheet's size. Hidden SSH fields keep their
    // text.
    for (Row row : {sshHostRow, sshUserRow, sshPasswordRow, sshPrivateKeyRow}) setRowShown(row, ssh);
    // The passphrase row is never shown; its stored value is kept.
    setRowShown(passphraseRow, false);
    updateSecretNotices();
}

// Run this after anything that changes the mode, a store flag or the state of a saved secret. It
// reads the mode from the picker, not from model_.fields, which may still hold the value from
// before the user's choice.
void ConnectionSettingViewController::updateSecretNotices() {
    const int mode = overSSHButton_->currentIndex();
    const bool ssh = mode == int(ConnectionMode::sshTunnel) || mode == int(ConnectionMode::clusterOverSSH);
    const auto show = [this](Row row, QLabel* label, PasswordInputView* view,
                             const std::optional<QString>& notice, bool shown) {
        // The notice and the link words are escaped because the label shows rich text; only the
        // anchor is markup. Without a notice the old text stays in the label, which does not
        // matter as the row is hidden below.
        if (notice)
            label->setText(notice->toHtmlEscaped() + QStringLiteral(" <a href=\"remove\">") +
                           tr("Remove the saved password").toHtmlEscaped() + QStringLiteral("</a>"));
        // The field is empty while the saved secret cannot be read, so the placeholder tells the
        // user that an empty field does not mean there is no password. It is cleared once the
        // notice is gone.
        view->passwordTextField()->setPlaceholderText(notice ? tr("Kept as saved") : QString());
        setRowShown(row, shown && notice);
    };
    // The main password exists in every mode, so its notice depends on the model alone. The SSH
    // notice also needs an SSH mode: with a notice but in Standalone mode, its row stays hidden.
    show(passwordNoticeRow, passwordNoticeLabel_, passwordInputView_, model_.passwordNotice(), true);
    show(sshPasswordNoticeRow, sshPasswordNoticeLabel_, sshPasswordInputView_, model_.sshPasswordNotice(),
         ssh);
    adjustSize();
}

void ConnectionSettingViewController::hostEditingEnded() {
    // Reads all fields, not just the host: if the model answers true, showFields rewrites the
    // whole form and would otherwise undo what was typed elsewhere.
    readFields();
    if (model_.hostEditingEnded()) {
        showFields();
    } else {
        // Nothing but the host is put back here, as the model now holds it, which may differ from
        // the typed text.
        hostTextField_->setText(model_.fields.host);
    }
}

// Stays open on an error so that the user can correct the form; dismiss is reached only after a
// successful save.
void ConnectionSettingViewController::saveConnection() {
    readFields();
    const ConnectionFormModel::SaveResult result = model_.save();
    if (result.error) {
        // Shows the fields as the model holds them after the attempt, before the alert comes up
        // over the sheet.
        showFields();
        showError(services_.alerts, this, *result.error);
        return;
    }
    // Without an error the result has to carry a config, as the edit branch reads its id. A new
    // connection goes out only as a notification; callback_ is not called for it.
    if (result.created)
        AppNotifications::postNewConfigAppended(result.config, services_.center);
    else if (callback_)
        callback_(result.config->id);
    dismiss();
}

// Does nothing for a connection that was never saved. Cancelling the question leaves the sheet
// open and the connection untouched.
void ConnectionSettingViewController::deleteConnection() {
    if (!model_.existingId()) return;
    // Copied before the deletion, so the callback gets the id whatever the model does with its
    // own.
    const QString id = *model_.existingId();
    const ConfigPtr stored = model_.storedConfig();
    // If the connection is no longer stored there is nothing to confirm or delete, but the
    // callback still hears the id and the sheet still closes.
    if (stored) {
        Confirmation question;
        question.style = Confirmation::Style::warning;
        question.messageText =
            tr("Are you sure you want to delete the connection \"%1\"?").arg(stored->displayName());
        question.informativeText = tr("Its saved passwords are deleted too. This cannot be undone.");
        question.buttons = {tr("Delete"), tr("Cancel")};
        question.returnAndEscape = true;
        question.firstIsDestructive = true;
        if (!services_.confirmer.confirm(question, this)) return;
        // Told over the connection window: this sheet goes at once.
        model_.deleteConnection(services_.alerts, parentWidget());
    }
    if (callback_) callback_(id);
    dismiss();
}

// Closes the sheet without saving, so changes still in the controls are dropped.
void ConnectionSettingViewController::showMoreSettings() {
    if (!model_.existingId()) return;
    const QString id = *model_.existingId();
    // Held in a local, like the id, so that the call after dismiss touches no member of the sheet,
    // even if dismissing should destroy it.
    auto show = services_.showMoreSettings;
    dismiss();
    if (show) show(id);
}

// Returns false and leaves the picker's earlier choice alone when there is no file dialog
// function, the user cancels or the file is refused.
bool ConnectionSettingViewController::pickInto(PrivateKeyPickView* view, const QString& title,
                                               const QString& startFolder) {
    if (!services_.pickFile) return false;
    const std::optional<QString> path = services_.pickFile(this, title, startFolder);
    if (!path) return false;
    const QFileInfo info(*path);
    // The model's own rule comes first, then the file system: the path has to lead to a regular
    // file, not a folder, and the user must be able to read it.
    if (!ConnectionFormModel::isSelectableKeyFile(*path) || !info.isFile() || !info.isReadable()) {
        showAlert(services_.alerts, this, tr("Failed to open the file."),
                  tr("Please try to select another file and try again."));
        return false;
    }
    view->setBookmark(Bookmark::fromFilePath(*path));
    return true;
}

// The result is ignored in both TLS pickers, because no row depends on which file was chosen. The
// empty folder names no place to start in.
void ConnectionSettingViewController::pickSSLClientCertificate() {
    pickInto(sslClientCertificatePickView_, tr("Choose SSL client certificate:"), QString());
}

void ConnectionSettingViewController::pickSSLPrivateKey() {
    pickInto(sslPrivateKeyPickView_, tr("Choose SSL private key:"), QString());
}

// Starts in the .ssh folder of the home directory, so /home/me gives /home/me/.ssh. After a
// successful pick the mode rows are laid out again, which also fits the sheet's size.
void ConnectionSettingViewController::pickSSHPrivateKey() {
    if (pickInto(privateKeyPickView_, tr("Choose the private key you would like to use for connecting:"),
                 QDir::homePath() + QStringLiteral("/.ssh")))
        updateModeRows();
}

}  // namespace dravo
