#pragma once

#include "browser/KeyContentHost.h"

#include "values/CollectionSheets.h"
#include "values/ValuePrompts.h"

#include <QDialog>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace dravo {

// The small sheet that edits a row's numeric name (a sorted-set score) as
// text. It knows nothing of Redis: Save hands the text's UTF-8 bytes to the
// callback and shows a busy state until its future completes; success
// closes the sheet, failure shows the error and keeps the text. Save is
// enabled while the text differs from the one it opened with.
class NumericFieldEditViewController : public QDialog {
    Q_OBJECT
public:
    explicit NumericFieldEditViewController(ValuePrompts prompts, QWidget* parent = nullptr);

    // Label shown as given; the field shows the bytes as UTF-8 (empty when
    // they are not UTF-8, and Save is then always enabled).
    void configure(const QString& label, const QByteArray& bytes);

    std::function<SheetFuture(const QByteArray& bytes)> callback;
    // The key the sheet writes: a failure after the sheet has gone (with
    // the view that opened it) is told over its window.
    KeyContentContext writtenKey;

    void save();
    QLineEdit* textField() const { return textField_; }
    QPushButton* saveChangeButton() const { return saveButton_; }
    QLabel* label() const { return label_; }
    bool isSaving() const { return saving_; }

private:
    void updateSaveButton();
    void setSaving(bool saving);

    ValuePrompts prompts_;
    QLabel* label_;
    QLineEdit* textField_;
    QPushButton* saveButton_;
    QPushButton* cancelButton_;
    QProgressBar* loadingIndicator_;
    std::optional<QByteArray> originalData_;
    bool saving_ = false;
};

} // namespace dravo
