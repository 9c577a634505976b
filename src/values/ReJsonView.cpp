/*
 * Shows a JSON document in a text editor and sends the edited text back as a whole. The controller
 * loads and saves; its signals drive the view, with documentLoaded filling the editor and
 * stateChanged refreshing the controls. Unsaved typing is found by comparing the editor with the
 * controller's pretty-printed text, so a changed indent alone counts as an edit. The text last
 * sent is kept too, so that the read-back after a save does not replace newer typing.
 */
#include "values/ReJsonView.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "values/ReJsonValueController.h"

#include <QLabel>
#include <QPushButton>

namespace dravo {

ReJsonView::ReJsonView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : WholeValueView(context, std::move(prompts), parent),
      controller_(new ReJsonValueController(std::move(context), this)), editor_(new CotViewController(this))
{
    setObjectName(QStringLiteral("reJsonView"));
    editor_->jsonMode = true;
    editor_->setObjectName(QStringLiteral("valueEditor"));
    editor_->loadView();
    setUp(editor_, controller_);

    connect(saveButton(), &QPushButton::clicked, this, &ReJsonView::saveValue);
    connect(editor_->textView(), &QPlainTextEdit::textChanged, this, &ReJsonView::updateState);
    connect(controller_, &ReJsonValueController::stateChanged, this, &ReJsonView::updateState);
    connect(controller_, &ReJsonValueController::documentLoaded, this, &ReJsonView::showDocument);
    // The signals tell only of later changes, so the starting state is applied by hand.
    updateState();
}

void ReJsonView::loadValue()
{
    controller_->load();
}

bool ReJsonView::hasChanges() const
{
    // Before a successful load there is no text to compare with, and nothing counts as changed.
    return controller_->text() && editor_->string() != *controller_->text();
}

void ReJsonView::saveValue()
{
    if (!hasChanges())
        return;
    // Kept before the save starts, as typedSinceSave compares the editor with it when the document
    // is read back.
    savedText_ = editor_->string();
    controller_->save(*savedText_);
}

bool ReJsonView::typedSinceSave() const
{
    // With no save from this view yet, the text counts as typed since.
    return !savedText_ || editor_->string() != *savedText_;
}

void ReJsonView::showDocument()
{
    // The read-back of the user's own save, with typing made since that
    // Save: the typing stays, now compared with the document read.
    if (controller_->loadFollowedSave() && typedSinceSave()) {
        updateState();
        return;
    }
    CotTextView* view = editor_->textView();
    // The user stays where they were (the first document: where they were
    // in the view this one replaces).
    std::optional<EditorPlace> place = std::exchange(placeToKeep_, std::nullopt);
    // A place handed over goes first, and the exchange above lets it serve only once.
    if (!place && controller_->loadFollowedSave())
        place = placeOf(*view, true);
    editor_->setString(*controller_->text());
    if (place) {
        if (!view->isLoading())
            restorePlace(*view, *place);
        else
            connect(view, &CotTextView::loadFinished, this, [view, place = *place] { restorePlace(*view, place); },
                    Qt::SingleShotConnection);
    }
    updateState();
}

std::optional<EditorPlace> ReJsonView::editorPlace() const
{
    // Not used yet, so it is passed on unchanged.
    if (placeToKeep_)
        return placeToKeep_;
    if (!controller_->text())
        return std::nullopt;
    return placeOf(*editor_->textView(), true);
}

void ReJsonView::takeFocus()
{
    editor_->textView()->setFocus();
}

void ReJsonView::updateState()
{
    using State = ReJsonValueController::State;
    const State state = controller_->state();
    showLoadState();
    // Nothing can be typed before the document is there.
    editor_->setEditable(state == State::loaded);
    // Typing the loaded text back in disables the button again.
    saveButton()->setEnabled(state == State::loaded && hasChanges());
    statusLabel()->setText(state == State::loading  ? tr("Loading…")
                           : state == State::saving ? tr("Saving…")
                                                    : QString());
}

} // namespace dravo
