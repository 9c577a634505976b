#include "values/StringKeyView.h"

#include "values/FormatterSelector.h"
#include "values/StringValueController.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

namespace dravo {

StringKeyView::StringKeyView(KeyContentContext context, ContentRulePtr matchedRule, ValuePrompts prompts,
                             QWidget* parent)
    : WholeValueView(context, std::move(prompts), parent),
      controller_(new StringValueController(std::move(context), this)),
      selector_(new FormatterSelector(WholeValueView::prompts(), this))
{
    setObjectName(QStringLiteral("stringKeyView"));
    selector_->matchedRule = std::move(matchedRule);
    selector_->delegate = this;
    setUp(selector_, controller_);
    statusLabel()->setObjectName(QStringLiteral("stringStatus"));
    saveButton()->setShortcut(QKeySequence::Save);

    connect(saveButton(), &QPushButton::clicked, this, &StringKeyView::saveValue);
    connect(controller_, &StringValueController::stateChanged, this, &StringKeyView::updateState);
    connect(controller_, &StringValueController::valueLoaded, this, [this] {
        // The read-back of the user's own save, with typing made since that
        // Save: the typing stays where it is, over the value read.
        if (controller_->loadFollowedSave() && typedSinceSave()) {
            selector_->keepTypingOver(*controller_->value(), controller_->valueKeeper());
            updateState();
            return;
        }
        // Refilled, the editor keeps the user's place (FormatterSelector::reloadContent).
        selector_->setOriginalData(*controller_->value(), controller_->valueKeeper());
        // The value just saved stays in the viewer it was saved from.
        selector_->reloadContent(controller_->loadFollowedSave() ? FormatterSelector::ViewerChoice::keepShown
                                                                 : FormatterSelector::ViewerChoice::automatic);
    });
    connect(controller_, &StringValueController::partLoaded, selector_, &FormatterSelector::showFirstPart);
    connect(selector_, &FormatterSelector::contentShown, this, &StringKeyView::updateState);
    updateState();
}

StringKeyView::~StringKeyView()
{
    selector_->delegate = nullptr;
}

void StringKeyView::loadValue()
{
    // A long value's first part shows while the whole is on its way, in a
    // view that shows nothing yet (a reload keeps the value shown until the
    // new one is in); a key known to be missing is read as it is.
    controller_->readsFirstPart = !selector_->editorWidget() && context().type != RedisKeyType::notfound;
    controller_->load();
}

void StringKeyView::saveValue()
{
    if (!changed_ || controller_->busy() || encoding_ || controller_->state() != StringValueController::State::loaded)
        return;
    encoding_ = true;
    savedRevision_ = selector_->editRevision();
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

void StringKeyView::formatterSelectorDidChange(QObject*, bool changed)
{
    changed_ = changed;
    updateState();
}

bool StringKeyView::holdsTypingForEditor() const
{
    return selector_->isPreparingEditor();
}

void StringKeyView::takeFocus()
{
    selector_->takeFocus();
}

bool StringKeyView::typedSinceSave() const
{
    return !savedRevision_ || selector_->editRevision() != *savedRevision_;
}

std::optional<EditorPlace> StringKeyView::editorPlace() const
{
    return selector_->editorPlace();
}

void StringKeyView::keepEditorPlace(const EditorPlace& place)
{
    selector_->keepPlace(place);
}

HeldInput StringKeyView::takeTypingForEditor()
{
    return selector_->takeTyping();
}

void StringKeyView::keepTypingForEditor(HeldInput typed)
{
    selector_->keepTyping(std::move(typed));
}

void StringKeyView::updateState()
{
    using State = StringValueController::State;
    const State state = controller_->state();
    showLoadState();
    const bool busy = controller_->busy() || encoding_ || selector_->isDecoding();
    saveButton()->setEnabled(state == State::loaded && changed_ && !busy);
    if (state == State::loading || selector_->isDecoding())
        statusLabel()->setText(tr("Loading…"));
    else if (state == State::saving || encoding_)
        statusLabel()->setText(tr("Saving…"));
    else if (state == State::loaded && !controller_->keyExists())
        statusLabel()->setText(tr("The key does not exist; saving creates it."));
    else
        statusLabel()->clear();
}

} // namespace dravo
