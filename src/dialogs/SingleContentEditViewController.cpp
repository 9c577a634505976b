/*
 * Shows one collection value in a resizable sheet and passes its encoded bytes to the opener. An
 * opener sets the callback and calls configure(); edits then switch Save on through the field's
 * onChange. Saving runs in two steps, encoding and then the callback's future, with the saving
 * state held across both. Sizing is separate: the first show picks the size, and later resize
 * events store what the user chose.
 */
#include "dialogs/SingleContentEditViewController.h"

#include "model/SmallRecords.h"
#include "platform/SettingsStore.h"
#include "values/FormatterSelector.h"
#include "values/RedisContentField.h"

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace dravo {

SingleContentEditViewController::SingleContentEditViewController(ValuePrompts prompts, QWidget* parent)
    : ModalSheet(parent)
{
    setObjectName(QStringLiteral("singleContentEditSheet"));
    setResizable(true);
    setSaveShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    extra_ = new QVBoxLayout;
    extra_->setContentsMargins(0, 0, 0, 0);
    extra_->setSpacing(8);
    contentLayout()->addLayout(extra_);
    field_ = new RedisContentField(std::move(prompts), this);
    field_->setObjectName(QStringLiteral("redisContentField"));
    contentLayout()->addWidget(field_, 1);
    field_->onChange = [this](bool changed) { setSaveEnabled(changed); };
    finishButtons();
    saveButton()->setEnabled(false);
}

void SingleContentEditViewController::configure(const QString& label, const QString& configId, ContentRulePtr rule,
                                                const std::optional<QByteArray>& value)
{
    field_->configure(label, configId, std::move(rule), value);
    // Comes after the field is filled, so whatever onChange reported during set-up, the sheet
    // opens with Save off.
    saveButton()->setEnabled(false);
}

void SingleContentEditViewController::save()
{
    if (!callback || isSaving())
        return;
    FormatterSelector* selector = field_->formatterSelector();
    if (!selector->editor())
        return;
    // Entered before encoding, which may answer later, so a second Ctrl+S stops at isSaving()
    // above. A failed encoding must leave this state again, or Save would stay blocked.
    beginSaving();
    QPointer<SingleContentEditViewController> self(this);
    selector->encodeEditorContent([self](std::optional<QByteArray> bytes) {
        if (!self)
            return;
        // The selector has already told the user why encoding failed.
        if (!bytes) {
            self->endSaving();
            return;
        }
        self->awaitSave(self->callback(*bytes));
    });
}

void SingleContentEditViewController::setVisible(bool visible)
{
    // Sized before it first shows, so the dialog does not fit itself to its
    // content instead.
    if (visible && !sized_) {
        // Asked here and not in the constructor, where a subclass's override would not be reached
        // yet.
        const QSize minimum = minimumContentSize();
        setMinimumSize(minimum);
        const auto stored = singleContentEditWindowSize(SettingsStore::standard());
        // Each side is raised to the minimum on its own: with a minimum of 500 x 200, a stored 400
        // x 600 opens as 500 x 600, and nothing stored opens as 500 x 250.
        openedSize_ = stored ? QSize(std::max(int(stored->width), minimum.width()),
                                     std::max(int(stored->height), minimum.height()))
                             : QSize(minimum.width(), minimum.height() + 50);
        resize(openedSize_);
        // Set after resize(), so an event sent from within that call is not stored; one that
        // arrives later, on showing, is caught by the comparison with openedSize_.
        sized_ = true;
    }
    ModalSheet::setVisible(visible);
}

void SingleContentEditViewController::resizeEvent(QResizeEvent* event)
{
    ModalSheet::resizeEvent(event);
    if (sized_)
        saveWindowSize();
}

void SingleContentEditViewController::saveWindowSize()
{
    const QSize minimum = minimumContentSize();
    // The size the sheet opened with is not the user's choice.
    if (size() == openedSize_ || width() < minimum.width() || height() < minimum.height())
        return;
    setSingleContentEditWindowSize(SettingsStore::standard(), WindowSize{double(width()), double(height())});
}

} // namespace dravo
