#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "connections/ConnectionFormModel.h"
#include "connections/ModalSheet.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dravo {

class AlertPresenter;
class ColorPickerView;
class ConfigManager;
class Confirmer;
class Keychain;
class NotificationCenter;
class PasswordInputView;
class PrivateKeyPickView;

// What the connection form needs from the program.
struct ConnectionFormServices {
    ConfigManager& configs;
    Keychain& keychain;
    AlertPresenter& alerts;
    Confirmer& confirmer;
    NotificationCenter& center;
    // Asks for a file (dialog title, folder to start in or empty); none when
    // the user cancelled. The program shows an open dialog.
    std::function<std::optional<QString>(QWidget* parent, const QString& title, const QString& startFolder)>
        pickFile;
    // Shows the settings window of a saved connection ("More...").
    std::function<void(const QString& configId)> showMoreSettings;
};

// The sheet that creates or edits a saved connection: one grid of labelled
// rows; the rules live in ConnectionFormModel.
class ConnectionSettingViewController : public ModalSheet {
    Q_OBJECT
  public:
    // Rows of the grid, in order.
    enum Row {
        nameRow, colorRow, line1Row, hostRow, passwordRow, passwordNoticeRow, usernameRow, usernameHelpRow,
        line2Row, sslRow, sslClientCertificateRow, sslPrivateKeyRow, line3Row, modeRow, sshHostRow,
        sshUserRow, sshPasswordRow, sshPasswordNoticeRow, sshPrivateKeyRow, passphraseRow, rowCount
    };

    // `existingId` none creates a connection. `callback` hears the id after
    // an edit was saved or the connection was deleted.
    ConnectionSettingViewController(ConnectionFormServices services, std::optional<QString> existingId,
                                    std::function<void(const QString&)> callback, QWidget* parent = nullptr);
    ~ConnectionSettingViewController() override;

    ConnectionFormModel& model() { return model_; }
    // Whether a grid row is shown (not hidden by its rule).
    bool isRowShown(Row row) const;

    // Actions (also bound to the controls).
    void saveConnection();
    void deleteConnection();
    void showMoreSettings();
    void pickSSLClientCertificate();
    void pickSSLPrivateKey();
    void pickSSHPrivateKey();

  protected:
    QString saveButtonTitle() const override;
    void save() override { saveConnection(); }

  private:
    void layoutForm();
    void addRow(Row row, const QString& label, QWidget* control);
    void addLine(Row row);
    void showFields();
    void readFields();
    void setRowShown(Row row, bool shown);
    void updateSSLRows();
    void updateModeRows();
    // The notices under the secret fields, as the model has them now.
    void updateSecretNotices();
    void hostEditingEnded();
    // Asks for a file and puts it into the picker; false when nothing changed.
    bool pickInto(PrivateKeyPickView* view, const QString& title, const QString& startFolder);

    ConnectionFormServices services_;
    ConnectionFormModel model_;
    std::function<void(const QString&)> callback_;
    QGridLayout* grid_ = nullptr;
    std::vector<std::vector<QWidget*>> rows_;
    std::vector<int> rowHeights_;

    QLineEdit* nameTextField_;
    ColorPickerView* colorPickerView_;
    QLineEdit* hostTextField_;
    QLineEdit* portTextField_;
    PasswordInputView* passwordInputView_;
    QLineEdit* usernameTextField_;
    QComboBox* sslModePicker_;
    PrivateKeyPickView* sslClientCertificatePickView_;
    PrivateKeyPickView* sslPrivateKeyPickView_;
    QComboBox* overSSHButton_;
    QLineEdit* sshHostTextField_;
    QLineEdit* sshPortTextField_;
    QLineEdit* sshUsernameTextField_;
    PasswordInputView* sshPasswordInputView_;
    PrivateKeyPickView* privateKeyPickView_;
    PasswordInputView* privateKeyPassphraseInputView_;
    QLabel* passwordNoticeLabel_;
    QLabel* sshPasswordNoticeLabel_;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* moreButton_ = nullptr;
};

}  // namespace dravo
