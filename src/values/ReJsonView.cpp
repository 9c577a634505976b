#include "values/ReJsonView.h"

#include "editor/CotTextView.h"
#include "editor/CotViewController.h"
#include "values/KeyNotifications.h"
#include "values/ReJsonValueController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

ReJsonView::ReJsonView(KeyContentContext context, ValuePrompts prompts, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)),
      controller_(new ReJsonValueController(context_, this)), editor_(new CotViewController(this))
{
    setObjectName(QStringLiteral("reJsonView"));
    editor_->jsonMode = true;
    editor_->setObjectName(QStringLiteral("valueEditor"));
    editor_->loadView();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("loadError"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->hide();
    layout->addWidget(editor_, 1);
    layout->addWidget(errorLabel_, 1);
    auto* buttons = new QHBoxLayout;
    statusLabel_ = new QLabel(this);
    statusLabel_->setEnabled(false);
    buttons->addWidget(statusLabel_);
    buttons->addStretch();
    auto* refresh = new QPushButton(tr("Refresh"), this);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    saveButton_ = new QPushButton(tr("Save"), this);
    saveButton_->setObjectName(QStringLiteral("saveChangeButton"));
    buttons->addWidget(refresh);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);

    connect(refresh, &QPushButton::clicked, this, &ReJsonView::refreshValue);
    connect(saveButton_, &QPushButton::clicked, this, &ReJsonView::saveValue);
    connect(editor_->textView(), &QPlainTextEdit::textChanged, this, &ReJsonView::updateState);
    connect(controller_, &ReJsonValueController::stateChanged, this, &ReJsonView::updateState);
    connect(controller_, &ReJsonValueController::documentLoaded, this, [this] {
        editor_->setString(*controller_->text());
        updateState();
    });
    connect(controller_, &ReJsonValueController::saveFailed, this, [this](const QString& title, const QString& text) {
        if (prompts_.alert)
            prompts_.alert(this, Alert{title, text});
    });
    connect(controller_, &ReJsonValueController::conflict, this, [this](const QString& type) {
        QPointer<ReJsonView> self(this);
        askAboutSaveConflict(prompts_, this, type, [self](SaveConflictAnswer answer) {
            if (!self)
                return;
            if (answer == SaveConflictAnswer::overwrite && self->controller_->overwrite())
                return;
            self->controller_->dropConflict();
            if (answer == SaveConflictAnswer::reload)
                postRefreshKey(self->context_);
        });
    });
    controller_->wrongTypeCallback = [this] {
        if (wrongTypeCallback)
            wrongTypeCallback();
    };
    controller_->confirmRecreate = [this](std::function<void(bool)> answer) {
        prompts_.confirm(this, tr("The key no longer exists"),
                         tr("The key was deleted or expired since it was loaded. Create it again with this value?"),
                         tr("Create"), std::move(answer));
    };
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

void ReJsonView::followRename(const QByteArray& newName)
{
    context_.name = newName;
    controller_->followRename(newName);
}

void ReJsonView::refreshValue()
{
    if (!hasChanges()) {
        postRefreshKey(context_);
        return;
    }
    prompts_.confirm(this, tr("Refresh Content"), tr("You have unsaved changes. Are you sure you want to discard them?"),
                     tr("Discard"), [this](bool discard) {
                         if (discard)
                             {
                             discardAgreed_ = true;
                             postRefreshKey(context_);
                         }
                     });
}

void ReJsonView::updateState()
{
    using State = ReJsonValueController::State;
    const State state = controller_->state();
    const bool failed = state == State::failed;
    editor_->setVisible(!failed);
    errorLabel_->setVisible(failed);
    if (failed)
        errorLabel_->setText(tr("The value could not be loaded: %1").arg(controller_->loadError()));
    // Nothing can be typed before the document is there.
    editor_->setEditable(state == State::loaded);
    saveButton_->setEnabled(state == State::loaded && hasChanges());
    statusLabel_->setText(state == State::loading  ? tr("Loading…")
                          : state == State::saving ? tr("Saving…")
                                                   : QString());
}

} // namespace dravo
