/*
 * Joins an editor, a controller that saves and loads, and the user's prompts into one view of a
 * whole value. A derived class calls setUp() once; from then on the controller's signals and
 * callbacks become alerts, questions and posted notifications. Refresh and a conflict answered
 * with Reload both end in postRefreshKey(). The save queries combine the controller's state with
 * what the derived class reports, to tell typing that a save carries from typing that would be
 * lost.
 */
#include "values/WholeValueView.h"

#include "browser/RefreshShortcuts.h"
#include "values/CheckedValueController.h"
#include "values/KeyNotifications.h"
#include "values/WriteRefusal.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

WholeValueView::WholeValueView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts))
{
}

// Has to run before showLoadState() and followRename(), which need the controller; the save
// queries take a missing one as no save.
void WholeValueView::setUp(QWidget* editor, CheckedValueController* controller)
{
    editor_ = editor;
    controller_ = controller;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("loadError"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->hide();
    layout->addWidget(editor, 1);
    // Has the editor's stretch, as showLoadState() shows one of the two at a time and the message
    // fills the editor's place.
    layout->addWidget(errorLabel_, 1);

    auto* buttons = new QHBoxLayout;
    statusLabel_ = new QLabel(this);
    statusLabel_->setEnabled(false);
    buttons->addWidget(statusLabel_);
    buttons->addStretch();
    refreshButton_ = new QPushButton(tr("Refresh"), this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    saveButton_ = new QPushButton(tr("Save"), this);
    saveButton_->setObjectName(QStringLiteral("saveChangeButton"));
    buttons->addWidget(refreshButton_);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);
    connect(refreshButton_, &QPushButton::clicked, this, &WholeValueView::refreshValue);
    addRefreshShortcuts(this, [this] { refreshValue(); });

    connect(controller, &CheckedValueController::saveFailed, this, [this](const QString& title, const QString& text) {
        if (prompts_.alert)
            prompts_.alert(this, Alert{title, text});
    });
    connect(controller, &CheckedValueController::earlierSaveMade, this, [this] {
        if (prompts_.alert)
            prompts_.alert(this, earlierSaveMadeAlert());
    });
    // The answer comes only while this view lives (askAboutSaveConflict).
    connect(controller, &CheckedValueController::conflict, this, [this](const QString& type) {
        askAboutSaveConflict(prompts_, this, type, [this](SaveConflictAnswer answer) {
            // When overwrite() returns false, the conflict is dropped as for Cancel and the typing
            // stays.
            if (answer == SaveConflictAnswer::overwrite && controller_->overwrite())
                return;
            controller_->dropConflict();
            // Reload is the user's agreement to drop the typing.
            if (answer == SaveConflictAnswer::reload) {
                // Set before the refresh is posted, so hasUnsavedChanges() is already false while
                // the editor still holds the typing.
                discardAgreed_ = true;
                postRefreshKey(context_);
            }
        });
    });
    connect(controller, &CheckedValueController::stateChanged, this, [this] {
        // True after any state change that leaves no save on its way, so `saveAnswered` may be
        // called without a save before it.
        if (saveAnswered && !savesOnTheirWay())
            saveAnswered();
    });
    // Taken out of its window, the view waits hidden to be deleted.
    controller->viewShown = [this] { return window()->isVisible(); };
    // The metadata bar reads the key's figures again, as after a row write.
    connect(controller, &CheckedValueController::saved, this, [this] { postKeyValueWritten(context_); });
    // Reads the public callback at the time of the call, so it may be set after setUp().
    controller->wrongTypeCallback = [this] {
        if (wrongTypeCallback)
            wrongTypeCallback();
    };
    controller->confirmRecreate = [this](std::function<void(bool)> answer) {
        // Without `ask` the answer is no; if the view goes first, `answer` is not called.
        prompts_.confirm(this, tr("The key no longer exists"),
                         tr("The key was deleted or expired since it was loaded. Create it again with this value?"),
                         tr("Create"), std::move(answer));
    };
}

void WholeValueView::showLoadState()
{
    // Only a failed load hides the editor; in the other states it stays visible.
    const bool failed = controller_->state() == CheckedValueController::State::failed;
    editor_->setVisible(!failed);
    errorLabel_->setVisible(failed);
    if (failed)
        errorLabel_->setText(tr("The value could not be loaded: %1").arg(controller_->loadError()));
}

void WholeValueView::refreshValue()
{
    // Goes by hasEdits(), not hasUnsavedChanges(): typing still in the editor is asked about again
    // even after an earlier agreement to drop it.
    if (!hasEdits()) {
        postRefreshKey(context_);
        return;
    }
    prompts_.confirm(this, tr("Refresh Content"), tr("You have unsaved changes. Are you sure you want to discard them?"),
                     tr("Discard"), [this](bool discard) {
                         if (discard) {
                             discardAgreed_ = true;
                             postRefreshKey(context_);
                         }
                     });
}

bool WholeValueView::saveCarriesTyping() const
{
    // Covers two stages: the save on its way, then the load that reads it back. A load that
    // followed no save does not count.
    return savesOnTheirWay() || (controller_ && controller_->state() == CheckedValueController::State::loading &&
                                 controller_->loadFollowedSave());
}

bool WholeValueView::hasTypingNotOnItsWay() const
{
    return typingNotOnItsWay(hasUnsavedChanges(), saveCarriesTyping(), typedSinceSave());
}

bool WholeValueView::lastSaveMade() const
{
    return controller_ && controller_->lastSaveMade();
}

bool WholeValueView::savesOnTheirWay() const
{
    // preparingSave() covers the time before the controller's state turns to `saving`.
    return preparingSave() || (controller_ && controller_->state() == CheckedValueController::State::saving);
}

void WholeValueView::tellSavesOverWindow()
{
    if (controller_)
        controller_->tellOutcomesOverWindow();
}

void WholeValueView::followRename(const QByteArray& newName)
{
    // Both need the new name: `context_` goes into the notifications posted from here, and the
    // controller is told separately.
    context_.name = newName;
    controller_->followRename(newName);
}

} // namespace dravo
