#pragma once

#include <functional>
#include <vector>

#include "connections/ModalSheet.h"
#include "model/ContentRule.h"
#include "model/EncoderMenu.h"

class QComboBox;
class QLineEdit;

namespace dravo {

class SettingsStore;

// Edits one content rule: key pattern, key type, viewer and encoder. Save
// hands a new rule to the callback; Cancel changes nothing.
class ContentRuleSheet : public ModalSheet {
    Q_OBJECT
  public:
    // `rule` fills the fields when set.
    ContentRuleSheet(SettingsStore& settings, ContentRulePtr rule, std::function<void(ContentRulePtr)> callback,
                     QWidget* parent = nullptr);

    // The rule the fields describe.
    ContentRulePtr ruleFromFields() const;

  protected:
    void save() override;

  private:
    std::function<void(ContentRulePtr)> callback_;
    std::vector<EncoderMenuItem> encoders_;
    QLineEdit* patternField_;
    QComboBox* typePicker_;
    QComboBox* viewerPicker_;
    QComboBox* encoderPicker_;
};

}  // namespace dravo
