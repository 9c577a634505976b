#pragma once

#include "dialogs/ModalSheet.h"
#include "values/CollectionSheets.h"
#include "values/ValuePrompts.h"

#include <QSize>

namespace dravo {

class RedisContentField;

// The sheet that edits or enters one value of a collection: one value
// field (caption, viewer and encoder pop-ups, editor) above Cancel and Save.
// It sends nothing itself: Save encodes the value with the chosen encoder
// and hands the bytes to the opener's callback, then closes when the
// callback's future succeeds, or shows the error and stays open. Save is
// enabled only while the value differs from the one it opened with; it is
// Ctrl+S, since Return is a line break in the editor. The size the user
// gives the sheet is kept ("windowSizeSingleContentEdit") for the next one.
class SingleContentEditViewController : public ModalSheet {
    Q_OBJECT
public:
    explicit SingleContentEditViewController(ValuePrompts prompts, QWidget* parent = nullptr);

    // The opener's set-up: caption (":" is appended), connection id, rule,
    // starting value (none: empty).
    void configure(const QString& label, const QString& configId, ContentRulePtr rule,
                   const std::optional<QByteArray>& value);

    RedisContentField* contentField() const { return field_; }
    std::function<SheetFuture(const QByteArray& value)> callback;

    virtual QSize minimumContentSize() const { return {500, 200}; }

    // Presses Save as the user would (tests, and Ctrl+S).
    void triggerSave() { save(); }

protected:
    void save() override;
    void setVisible(bool visible) override;
    void resizeEvent(QResizeEvent* event) override;
    // Extra inputs of the add-row sheets go above the value field.
    QVBoxLayout* extraLayout() const { return extra_; }

private:
    void saveWindowSize();

    RedisContentField* field_;
    QVBoxLayout* extra_;
    bool sized_ = false;
    QSize openedSize_;
};

} // namespace dravo
