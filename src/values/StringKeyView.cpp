#include "values/StringKeyView.h"

#include "values/FormatterSelector.h"
#include "values/KeyNotifications.h"
#include "values/StringValueController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace dravo {

StringKeyView::StringKeyView(KeyContentContext context, ContentRulePtr matchedRule, ValuePrompts prompts,
                             QWidget* parent)
    : QWidget(parent), context_(std::move(context)), prompts_(std::move(prompts)),
      controller_(new StringValueController(context_, this)), selector_(new FormatterSelector(prompts_, this))
{
    setObjectName(QStringLiteral("stringKeyView"));
    selector_->matchedRule = std::move(matchedRule);
    selector_->delegate = this;

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName(QStringLiteral("loadError"));
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorLabel_->hide();
    layout->addWidget(selector_, 1);
    layout->addWidget(errorLabel_, 1);

    auto* buttons = new QHBoxLayout;
    statusLabel_ = new QLabel(this);
    statusLabel_->setObjectName(QStringLiteral("stringStatus"));
    statusLabel_->setEnabled(false);
    buttons->addWidget(statusLabel_);
    buttons->addStretch();
    refreshButton_ = new QPushButton(tr("Refresh"), this);
    refreshButton_->setObjectName(QStringLiteral("refreshButton"));
    saveButton_ = new QPushButton(tr("Save"), this);
    saveButton_->setObjectName(QStringLiteral("saveChangeButton"));
    saveButton_->setShortcut(QKeySequence::Save);
    buttons->addWidget(refreshButton_);
    buttons->addWidget(saveButton_);
    layout->addLayout(buttons);

    connect(saveButton_, &QPushButton::clicked, this, &StringKeyView::saveValue);
    connect(refreshButton_, &QPushButton::clicked, this, &StringKeyView::refreshValue);
    connect(controller_, &StringValueController::stateChanged, this, &StringKeyView::updateState);
    connect(controller_, &StringValueController::valueLoaded, this, [this] {
        selector_->setOriginalData(*controller_->value(), controller_->valueKeeper());
        selector_->reloadContent();
    });
    connect(controller_, &StringValueController::saveFailed, this, [this](const QString& title, const QString& text) {
        if (prompts_.alert)
            prompts_.alert(this, Alert{title, text});
    });
    connect(controller_, &StringValueController::conflict, this, &StringKeyView::askAboutConflict);
    connect(selector_, &FormatterSelector::contentShown, this, &StringKeyView::updateState);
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

StringKeyView::~StringKeyView()
{
    selector_->delegate = nullptr;
}

void StringKeyView::loadValue()
{
    controller_->load();
}

void StringKeyView::saveValue()
{
    if (!changed_ || controller_->busy() || encoding_ || controller_->state() != StringValueController::State::loaded)
        return;
    encoding_ = true;
    updateState();
    QPointer<StringKeyView> self(this);
    selector_->encodeEditorContent([self](std::optional<QByteArray> bytes) {
        if (!self)
            return;
        self->encoding_ = false;
        if (!bytes || !self->controller_->save(*bytes))
            self->updateState();
    });
}

void StringKeyView::askAboutConflict(const QString& type)
{
    QPointer<StringKeyView> self(this);
    askAboutSaveConflict(prompts_, this, type, [self](SaveConflictAnswer answer) {
        if (!self)
            return;
        if (answer == SaveConflictAnswer::overwrite && self->controller_->overwrite())
            return;
        self->controller_->dropConflict();
        if (answer == SaveConflictAnswer::reload)
            postRefreshKey(self->context_);
    });
}

void StringKeyView::refreshValue()
{
    if (!changed_) {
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

void StringKeyView::followRename(const QByteArray& newName)
{
    context_.name = newName;
    controller_->followRename(newName);
}

void StringKeyView::formatterSelectorDidChange(QObject*, bool changed)
{
    changed_ = changed;
    updateState();
}

void StringKeyView::updateState()
{
    using State = StringValueController::State;
    const State state = controller_->state();
    const bool failed = state == State::failed;
    selector_->setVisible(!failed);
    errorLabel_->setVisible(failed);
    if (failed)
        errorLabel_->setText(tr("The value could not be loaded: %1").arg(controller_->loadError()));
    const bool busy = controller_->busy() || encoding_ || selector_->isDecoding();
    saveButton_->setEnabled(state == State::loaded && changed_ && !busy);
    if (state == State::loading || selector_->isDecoding())
        statusLabel_->setText(tr("Loading…"));
    else if (state == State::saving || encoding_)
        statusLabel_->setText(tr("Saving…"));
    else if (state == State::loaded && !controller_->keyExists())
        statusLabel_->setText(tr("The key does not exist; saving creates it."));
    else
        statusLabel_->clear();
}

} // namespace dravo
