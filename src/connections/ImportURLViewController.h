#pragma once

#include <memory>

#include "connections/ModalSheet.h"
#include "model/ImportURLSheet.h"

class QLineEdit;

namespace dravo {

// The "Import from URL" sheet: one field for a Redis URL; Import makes a new
// saved connection of it and closes, or says why not and keeps the text.
class ImportURLViewController : public ModalSheet {
    Q_OBJECT
  public:
    ImportURLViewController(Keychain& keychain, AlertPresenter& alerts, ImportURLSheet::ImportedHandler imported,
                            QWidget* parent = nullptr);

    QLineEdit* textField() const { return textField_; }

  protected:
    QString saveButtonTitle() const override;
    void save() override;

  private:
    ImportURLSheet sheet_;
    QLineEdit* textField_;
};

}  // namespace dravo
