#pragma once

#include "browser/KeyContentHost.h"
#include "browser/KeyUIActionDelegate.h"
#include "dialogs/ModalSheet.h"

class QLineEdit;

namespace dravo {

// Copies one key to a new name on the same connection and database: DUMP,
// then RESTORE without REPLACE (a taken name is refused by the server) and
// without expiry. Announces "keyCreated".
class DuplicateKeyViewController : public ModalSheet {
    Q_OBJECT
public:
    DuplicateKeyViewController(KeyContentContext context, WeakKeyUIActionDelegate delegate, QWidget* parent = nullptr);

    QLineEdit* textField() const { return textField_; }

protected:
    void save() override;

private:
    KeyContentContext context_;
    WeakKeyUIActionDelegate delegate_;
    QLineEdit* textField_;
};

} // namespace dravo
