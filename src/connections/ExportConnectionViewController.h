#pragma once

#include <functional>
#include <optional>

#include "connections/ModalSheet.h"
#include "model/ExportConnectionSheet.h"

class QCheckBox;
class QLabel;
class QLineEdit;

namespace dravo {

class AlertPresenter;
class Confirmer;

// The export sheet: a password that seals the connection file, whether the
// file holds the connection's passwords, then a save dialog. Failures are
// shown and the sheet stays open; passwords to include that the keyring did
// not give are asked about before the save dialog.
class ExportConnectionViewController : public ModalSheet {
    Q_OBJECT
  public:
    // Asks where to write (dialog title, proposed file name); none when cancelled.
    using SaveFileAsker = std::function<std::optional<QString>(QWidget*, const QString&, const QString&)>;

    ExportConnectionViewController(ConfigPtr config, Keychain& keychain, AlertPresenter& alerts,
                                   Confirmer& confirmer, SaveFileAsker askSaveFile,
                                   QWidget* parent = nullptr);

  protected:
    QString saveButtonTitle() const override;
    void save() override;

  private:
    void update();

    ExportConnectionSheet sheet_;
    AlertPresenter& alerts_;
    Confirmer& confirmer_;
    SaveFileAsker askSaveFile_;
    QLineEdit* passwordField_;
    QCheckBox* includePasswordsButton_;
    QLabel* warningLabel_;
};

}  // namespace dravo
