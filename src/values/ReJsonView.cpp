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
    connect(controller_, &ReJsonValueController::documentLoaded, this, [this] {
        editor_->setString(*controller_->text());
        updateState();
    });
    updateState();
}

void ReJsonView::loadValue()
{
    controller_->load();
}

bool ReJsonView::hasChanges() const
{
    return controller_->text() && editor_->string() != *controller_->text();
}

void ReJsonView::saveValue()
{
    if (hasChanges())
        controller_->save(editor_->string());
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
    saveButton()->setEnabled(state == State::loaded && hasChanges());
    statusLabel()->setText(state == State::loading  ? tr("Loading…")
                           : state == State::saving ? tr("Saving…")
                                                    : QString());
}

} // namespace dravo
