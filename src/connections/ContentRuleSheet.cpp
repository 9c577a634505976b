/*
 * Builds a form for one content rule, fills it from an existing rule and turns the fields back
 * into a new rule on save. Each picker begins with an entry that stands for no choice, so index 0
 * leaves that part of the rule unset, and the viewer and encoder pickers run one ahead of the
 * lists behind them. The encoder menu is fetched once, in the constructor; filling and reading the
 * picker both rely on encoders_ keeping that order.
 */
#include "connections/ContentRuleSheet.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>

#include "connections/ContentRuleList.h"
#include "model/RedisKeyType.h"

namespace dravo {

ContentRuleSheet::ContentRuleSheet(SettingsStore& settings, ContentRulePtr rule,
                                   std::function<void(ContentRulePtr)> callback, QWidget* parent)
    : ModalSheet(parent), callback_(std::move(callback)), encoders_(encoderMenu(settings)) {
    setObjectName(QStringLiteral("contentRuleSheet"));
    setWindowTitle(rule ? tr("Edit Content Rule") : tr("New Content Rule"));
    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    // Set here: a form inside the sheet's content would take that layout's
    // spacing of 0 and put its labels against their fields.
    form->setHorizontalSpacing(8);
    patternField_ = new QLineEdit(this);
    patternField_->setObjectName(QStringLiteral("patternTextField"));
    patternField_->setPlaceholderText(tr("* (every key)"));
    patternField_->setMinimumWidth(280);
    typePicker_ = new QComboBox(this);
    typePicker_->setObjectName(QStringLiteral("typePicker"));
    typePicker_->addItem(tr("Any"));
    // The type's number travels as item data, so ruleFromFields() does not depend on the order of
    // the entries.
    for (RedisKeyType type : contentRuleKeyTypes()) typePicker_->addItem(displayName(type), int(type));
    viewerPicker_ = new QComboBox(this);
    viewerPicker_->setObjectName(QStringLiteral("viewerPicker"));
    viewerPicker_->addItem(tr("Auto"));
    viewerPicker_->addItems(ContentRuleList::viewerNames());
    encoderPicker_ = new QComboBox(this);
    encoderPicker_->setObjectName(QStringLiteral("encoderPicker"));
    encoderPicker_->addItem(tr("Auto"));
    for (const EncoderMenuItem& item : encoders_) {
        // A separator takes up a row in the picker as it does in encoders_. Skipping it would
        // shift each encoder after it by one.
        if (item.isSeparator)
            encoderPicker_->insertSeparator(encoderPicker_->count());
        else
            encoderPicker_->addItem(item.title);
    }
    form->addRow(tr("Key pattern:"), patternField_);
    form->addRow(tr("Key type:"), typePicker_);
    form->addRow(tr("Viewer:"), viewerPicker_);
    form->addRow(tr("Encoder:"), encoderPicker_);
    contentLayout()->addLayout(form);
    finishButtons();

    if (rule) {
        patternField_->setText(rule->keyNamePattern.value_or(QString()));
        // findData() gives -1 for a type that is not offered; max() turns that into row 0, "Any".
        if (rule->keyType) typePicker_->setCurrentIndex(std::max(0, typePicker_->findData(int(*rule->keyType))));
        // Viewer 1 ("JSON") selects picker row 2. An index outside the names leaves the picker on
        // "Auto".
        if (rule->preferredViewer && *rule->preferredViewer >= 0 &&
            *rule->preferredViewer < ContentRuleList::viewerNames().size())
            viewerPicker_->setCurrentIndex(int(*rule->preferredViewer) + 1);
        if (rule->preferredEncoder) {
            // Menu rows and picker rows line up after the picker's "Auto".
            for (std::size_t i = 0; i < encoders_.size(); ++i) {
                if (!encoders_[i].isSeparator && menuItemHasEncoder(encoders_[i], rule->preferredEncoder))
                    encoderPicker_->setCurrentIndex(int(i) + 1);
            }
        }
    }
}

ContentRulePtr ContentRuleSheet::ruleFromFields() const {
    auto rule = std::make_shared<ContentRule>();
    // An empty field leaves the pattern unset, which the rules table shows as "*".
    if (!patternField_->text().isEmpty()) rule->keyNamePattern = patternField_->text();
    if (typePicker_->currentIndex() > 0) rule->keyType = RedisKeyType(typePicker_->currentData().toInt());
    if (viewerPicker_->currentIndex() > 0) rule->preferredViewer = viewerPicker_->currentIndex() - 1;
    // Undoes the shift by one: picker row 1 is encoders_[0].
    if (encoderPicker_->currentIndex() > 0)
        rule->preferredEncoder = encoderOfMenuItem(&encoders_, encoderPicker_->currentIndex() - 1);
    return rule;
}

void ContentRuleSheet::save() {
    const ContentRulePtr rule = ruleFromFields();
    // The rule and the callback are held in locals, so nothing of this sheet is needed once
    // dismiss() has been called, and the callback runs with the sheet already dismissed.
    auto callback = callback_;
    dismiss();
    if (callback) callback(rule);
}

}  // namespace dravo
