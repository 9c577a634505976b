#pragma once

#include "editor/Editor.h"
#include "model/ContentRule.h"
#include "values/ValuePrompts.h"

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace dravo {

class FormatterSelector;
class RedisContentField;

class RedisContentFieldDelegate {
public:
    virtual ~RedisContentFieldDelegate() = default;
    // Whether the edited content differs from the value the field was given.
    virtual void redisContentFieldDidChange(RedisContentField* field, bool changed) = 0;
};

// The value editor of the key sheets: a caption, the viewer and encoder
// pop-ups of its FormatterSelector and a bordered editor below. It sends
// nothing: the sheet takes the encoded bytes from `formatterSelector()` when
// the user saves.
class RedisContentField : public QWidget, public FormatterSelectorDelegate {
    Q_OBJECT
public:
    explicit RedisContentField(ValuePrompts prompts = ValuePrompts::messageBoxes(), QWidget* parent = nullptr);

    RedisContentFieldDelegate* delegate = nullptr;
    // Told the same as `delegate`, for hosts that take a function.
    std::function<void(bool changed)> onChange;

    // Caption (shown followed by ":"), the connection (the selector's config
    // button is hidden without one), the key's rule and the starting value
    // (none: the empty value).
    void configure(const QString& caption, const std::optional<QString>& configId, ContentRulePtr matchedRule,
                   const std::optional<QByteArray>& value);

    FormatterSelector* formatterSelector() const { return formatterSelector_; }
    QLabel* label() const { return label_; }

    void formatterSelectorDidChange(QObject* selector, bool changed) override;

private:
    QLabel* label_;
    FormatterSelector* formatterSelector_;
    QWidget* editorContainerView_;
};

} // namespace dravo
