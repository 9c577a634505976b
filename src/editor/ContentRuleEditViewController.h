#pragma once

#include "encoding/ContentRuleForm.h"

#include <QDialog>

#include <functional>

class QComboBox;
class QLineEdit;

namespace dravo {

class AlertPresenter;
class SettingsStore;

// The sheet that edits one content rule: key name pattern, key type,
// preferred viewer and encoder. Save hands a new rule to `callback`; Cancel
// closes without calling it. The rule passed in is never changed.
class ContentRuleEditViewController : public QDialog {
    Q_OBJECT
public:
    explicit ContentRuleEditViewController(QWidget* parent = nullptr);

    std::function<void(ContentRulePtr)> callback;
    // The rule to show (none: a new rule); fills the controls.
    void setRule(ContentRulePtr rule);
    // The settings whose enabled encoder scripts the encoder pop-up offers
    // (by default the program's); fills the controls again.
    void setSettingsStore(SettingsStore& settings);
    // Where "Learn More" says that its page could not be opened; none: a
    // message box on the sheet.
    void setAlertPresenter(AlertPresenter* alerts) { alerts_ = alerts; }

    // The form as the controls hold it now.
    ContentRuleForm form() const;
    void saveRule();

private:
    QLineEdit* nameTextField_;
    QComboBox* typeButton_;
    QComboBox* viewerButton_;
    QComboBox* encoderButton_;
    ContentRulePtr rule_;
    SettingsStore* settings_ = nullptr;
    AlertPresenter* alerts_ = nullptr;
    std::vector<EncoderMenuItem> encoderItems_;
};

} // namespace dravo
