#pragma once

#include "app/preferences/PreferencePane.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace dravo {

// The General pane: theme, command history size, page size of collection
// values and alternating table rows.
class GeneralPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    static constexpr qint64 maxPageSize = 1'000'000;

    explicit GeneralPreferenceViewController(PreferenceServices services, QWidget* parent = nullptr);

    // The page size an edit of the field stores: the field's whole-number
    // value (the stored size when that is 0), kept within 1 to 1,000,000.
    static qint64 pageSizeForText(const QString& text, qint64 stored);

    QComboBox* themeButton() const { return themeButton_; }
    QLineEdit* historyLimitTextField() const { return historyLimitTextField_; }
    QLineEdit* pageSizeTextField() const { return pageSizeTextField_; }
    QCheckBox* alternatingRowButton() const { return alternatingRowButton_; }

protected:
    void viewDidLoad() override;

private:
    void loadValues();
    // After a write: a failed one is reported and the controls show the
    // stored values again.
    void written(bool saved);
    void themeChange();
    void alternatingRowButtonClick();
    void historyLimitChanged(const QString& text);
    void pageSizeChanged(const QString& text);

    PreferenceServices services_;
    QComboBox* themeButton_ = nullptr;
    QLineEdit* historyLimitTextField_ = nullptr;
    QLineEdit* pageSizeTextField_ = nullptr;
    QCheckBox* alternatingRowButton_ = nullptr;
};

} // namespace dravo
