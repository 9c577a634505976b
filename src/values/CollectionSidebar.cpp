#include "values/CollectionSidebar.h"

#include "browser/RefreshShortcuts.h"
#include "model/DravoError.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"
#include "values/FormatterSelector.h"
#include "values/PagedCollectionModel.h"
#include "values/WriteRefusal.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScopeGuard>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QVBoxLayout>

namespace dravo {

namespace {

const char* const splitSettingsKey = "pagedKeyContentSplit";

} // namespace

SidebarEditorViewController::SidebarEditorViewController(PagedCollectionView* view, Field field, QWidget* parent)
    : QWidget(parent), view_(view), field_(std::move(field))
{
    setObjectName(QStringLiteral("sidebarEditor"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);
    // Made first: loading an editor already reports whether it changed.
    saveButton_ = new QPushButton(tr("Save"), this);
    saveButton_->setObjectName(QStringLiteral("sidebarSaveButton"));
    saveButton_->setEnabled(false);
    // A click leaves the focus, and the caret, in the editor typed in.
    saveButton_->setFocusPolicy(Qt::TabFocus);
    const auto& setup = view->setup();
    auto makeEditor = [&](const QString& label, const QByteArray& bytes) {
        layout->addWidget(new QLabel(label, this));
        auto* selector = new FormatterSelector(view->prompts(), this);
        // A compact editor: no gutter, the small font, as tall as its text
        // (the sidebar scrolls), no selection left behind on leaving it. It
        // takes no more room than that: a taller slot would leave its text
        // box floating in the middle, away from its pop-ups.
        selector->embeddedInScrollView = false;
        selector->enableLineNumberView = false;
        selector->smallFontSize = true;
        selector->shouldClearSelectionWhenBlur = true;
        selector->isInline = true;
        selector->updateInlineAppearance();
        selector->stackPopups();
        selector->delegate = this;
        selector->matchedRule = view->matchedRule;
        selector->setConfigId(view->context().configId);
        layout->addWidget(selector);
        selector->setOriginalData(bytes);
        selector->reloadContent();
        layout->addSpacing(4);
        return selector;
    };
    if (setup.nameBehavior.editable())
        nameSelector_ = makeEditor(setup.name, field_.name);
    valueSelector_ = makeEditor(tr("Content"), field_.content);
    // The room left over lies above Save, which stays at the bottom.
    layout->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(saveButton_);
    layout->addLayout(row);
    connect(saveButton_, &QPushButton::clicked, this, &SidebarEditorViewController::save);
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // The editor itself, or the part holding the focus for it (not a pop-up).
        for (FormatterSelector* part : {nameSelector_, valueSelector_})
            if (part && now && (part == now || part->editorContainer()->isAncestorOf(now)))
                typedIn_ = part;
    });
}

SidebarEditorViewController::~SidebarEditorViewController()
{
    // Not told of the focus its parts lose as they go.
    disconnect(focusWatch_);
}

void SidebarEditorViewController::takeFocus(bool name)
{
    (name && nameSelector_ ? nameSelector_ : valueSelector_)->takeFocus();
}

void SidebarEditorViewController::keepTyping(bool name, HeldInput typed)
{
    (name && nameSelector_ ? nameSelector_ : valueSelector_)->keepTyping(std::move(typed));
}

HeldInput SidebarEditorViewController::takeTyping()
{
    HeldInput typed = valueSelector_->takeTyping();
    if (nameSelector_)
        typed.prepend(nameSelector_->takeTyping());
    return typed;
}

void SidebarEditorViewController::formatterSelectorDidChange(QObject* selector, bool changed)
{
    if (selector == nameSelector_)
        nameChanged_ = changed;
    else
        valueChanged_ = changed;
    saveButton_->setEnabled((nameChanged_ || valueChanged_) && !saving_);
}

bool SidebarEditorViewController::hasUnsavedChanges() const
{
    return nameChanged_ || valueChanged_ || preparingEditor();
}

bool SidebarEditorViewController::hasTypingNotOnItsWay() const
{
    return typingNotOnItsWay(nameChanged_ || valueChanged_, saving_, typedSinceSave()) || preparingEditor();
}

quint64 SidebarEditorViewController::editRevision() const
{
    return (nameSelector_ ? nameSelector_->editRevision() : 0) + valueSelector_->editRevision();
}

std::pair<std::optional<EditorPlace>, std::optional<EditorPlace>> SidebarEditorViewController::places() const
{
    return {nameSelector_ ? nameSelector_->editorPlace() : std::nullopt, valueSelector_->editorPlace()};
}

void SidebarEditorViewController::keepPlaces(
    const std::pair<std::optional<EditorPlace>, std::optional<EditorPlace>>& places)
{
    if (nameSelector_ && places.first)
        nameSelector_->keepPlace(*places.first);
    if (places.second)
        valueSelector_->keepPlace(*places.second);
}

bool SidebarEditorViewController::preparingEditor() const
{
    return (nameSelector_ && nameSelector_->isPreparingEditor()) ||
           (valueSelector_ && valueSelector_->isPreparingEditor());
}

void SidebarEditorViewController::save()
{
    if (saving_ || !valueSelector_->editor())
        return;
    saving_ = true;
    savedRevision_ = editRevision();
    saveButton_->setEnabled(false);
    // The user goes on typing where they were (Save pressed with the mouse
    // or from the keyboard took the focus, or gave it up disabled).
    if (const QWidget* focused = window()->focusWidget();
        typedIn_ && !(focused && (focused == typedIn_ || typedIn_->isAncestorOf(focused))))
        typedIn_->takeFocus();
    QPointer<SidebarEditorViewController> self(this);
    valueSelector_->encodeEditorContent([self](std::optional<QByteArray> content) {
        if (!self)
            return;
        if (!content) {
            self->saving_ = false;
            self->saveButton_->setEnabled(true);
            return;
        }
        if (!self->nameSelector_) {
            self->send(self->field_.name, *content);
            return;
        }
        if (!self->nameSelector_->editor()) {
            self->saving_ = false;
            self->saveButton_->setEnabled(true);
            return;
        }
        // A name that fails to encode keeps the old name.
        self->nameSelector_->encodeEditorContent([self, content = *content](std::optional<QByteArray> name) {
            if (self)
                self->send(name.value_or(self->field_.name), content);
        });
    });
}

void SidebarEditorViewController::followRow(const Field& row)
{
    // A save takes what it wrote when it ends. Typing stays: a save of it
    // finds the row changed and says so.
    if (saving_ || hasUnsavedChanges() || row == field_)
        return;
    showStored(row);
}

void SidebarEditorViewController::showStored(const Field& field)
{
    field_ = field;
    if (nameSelector_) {
        nameSelector_->setOriginalData(field.name);
        nameSelector_->reloadContent();
    }
    valueSelector_->setOriginalData(field.content);
    valueSelector_->reloadContent();
    nameChanged_ = false;
    valueChanged_ = false;
    saveButton_->setEnabled(false);
}

void SidebarEditorViewController::send(const QByteArray& name, const QByteArray& content)
{
    if (!view_) {
        saving_ = false;
        return;
    }
    // The row as shown: the selected one when it still holds this row.
    const auto& rows = view_->model()->rows();
    int row = -1;
    const auto selected = view_->selectedRows();
    if (selected.size() == 1 && rows[size_t(selected.front())] == field_)
        row = selected.front();
    for (int i = 0; row < 0 && i < int(rows.size()); ++i)
        if (rows[size_t(i)] == field_)
            row = i;
    QPointer<SidebarEditorViewController> self(this);
    QPointer<PagedCollectionView> view = view_;
    const Field updated{name, content};
    auto done = row >= 0 ? view_->updateRow(row, updated)
                         : vantor::makeFailedFuture<void>(
                               MainThreadExecutor::shared(),
                               DravoError::operationFailed(
                                   tr("Unable to update"),
                                   tr("The row was changed after this editor showed it, so nothing was written. "
                                      "Select the row again to edit it as it is now.")));
    hopToMainThread(done).whenComplete([self, view, updated,
                                        context = view_->context()](const vantor::Result<void>& result) {
        // A view that has closed (the window moved to another database, the
        // view waits hidden to be deleted), or that the user left while the
        // save was on its way, cannot say it; its window does, saved or not.
        const bool left = self && std::exchange(self->outcomesToWindow_, false);
        const bool gone = !self || !self->window()->isVisible() || left;
        const bool told = gone && (result.ok() ? tellWindowOfWrite(context.redis, context.name, context.db,
                                                                   GoneWriteOutcome::made)
                                               : tellWindowOfWrite(context.redis, context.name, context.db,
                                                                   result.error()));
        if (!self)
            return;
        self->saving_ = false;
        self->lastSaveMade_ = result.ok();
        const auto answered = qScopeGuard([view] {
            if (view && view->saveAnswered)
                view->saveAnswered();
        });
        if (result.ok()) {
            if (self->typedSinceSave()) {
                self->field_ = updated;
                // Typed on while the save ran: that typing is not saved yet.
                self->saveButton_->setEnabled(self->nameChanged_ || self->valueChanged_);
                return;
            }
            // What the editors hold is stored now: it becomes what they
            // compare the next typing against.
            self->showStored(updated);
            return;
        }
        if (const auto alert = valueSaveAlert(result.error()); alert && !told && view && view->prompts().alert)
            view->prompts().alert(self, *alert);
        self->saveButton_->setEnabled(true);
    });
}

PagedKeyContentSidebarViewController::PagedKeyContentSidebarViewController(PagedCollectionView* view,
                                                                           QWidget* parent)
    : QWidget(parent), view_(view)
{
    setObjectName(QStringLiteral("collectionSidebar"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    noRowsLabel_ = new QLabel(tr("No Row Selected"), this);
    noRowsLabel_->setObjectName(QStringLiteral("noRowsLabel"));
    noRowsLabel_->setAlignment(Qt::AlignCenter);
    noRowsLabel_->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(noRowsLabel_);
    scrollView_ = new QScrollArea(this);
    scrollView_->setObjectName(QStringLiteral("sidebarScrollView"));
    scrollView_->setWidgetResizable(true);
    scrollView_->setFrameShape(QFrame::NoFrame);
    scrollView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A click on what takes no focus (Save, a caption) leaves it in the
    // editor, where the caret stays, rather than giving it to the scroll view.
    scrollView_->setFocusPolicy(Qt::TabFocus);
    scrollView_->hide();
    layout->addWidget(scrollView_);
    view->editorDelegate = this;
    addRefreshShortcuts(this, [this] {
        if (view_)
            view_->refreshPage();
    });
    // Control-S saves the row's editor, as the Save button does; for this
    // pane alone (the string view's Save takes it in its own view).
    auto* save = new QShortcut(QKeySequence::Save, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(save, &QShortcut::activated, this, [this] {
        if (editor_ && editor_->saveButton()->isEnabled())
            editor_->save();
    });
    // Holding the focus for the next editor, it takes what an input method commits.
    setAttribute(Qt::WA_InputMethodEnabled);
}

void PagedKeyContentSidebarViewController::keyPressEvent(QKeyEvent* event)
{
    // Held for the row's next editor (a refresh reads the rows again).
    if (hasFocus() && typing_.hold(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PagedKeyContentSidebarViewController::inputMethodEvent(QInputMethodEvent* event)
{
    if (hasFocus() && typing_.hold(event)) {
        event->accept();
        return;
    }
    QWidget::inputMethodEvent(event);
}

void PagedKeyContentSidebarViewController::rowSelectionChanged(const std::optional<Field>& row, bool multiple)
{
    SidebarEditorViewController* old = editor_;
    editor_ = nullptr;
    // Where the user was in the row's editors, before the focus leaves them;
    // the next editor of that row (a refresh reads it again) takes it back.
    if (old) {
        placesRow_ = old->field().name;
        places_ = old->places();
    }
    // The focus in the editor that goes stays in the pane, rather than
    // passing along the window's focus chain, until the next editor takes it.
    const auto within = [](const QWidget* widget, const QWidget* focused) {
        return widget && focused && (widget == focused || widget->isAncestorOf(focused));
    };
    if (const QWidget* focused = window()->focusWidget(); old && within(old, focused)) {
        focusOnName_ = within(old->nameSelector(), focused);
        setFocus();
        // Keys that waited for its editors wait for the next one.
        typing_.prepend(old->takeTyping());
    }
    if (row && view_ && view_->rowsEditable()) {
        noRowsLabel_->hide();
        editor_ = new SidebarEditorViewController(view_, *row);
        // The same row read again (a refresh): the user stays where they were.
        if (placesRow_ == row->name)
            editor_->keepPlaces(places_);
        // The old editor leaves the scroll view, which would delete it at
        // once; it goes below, later.
        if (old) {
            scrollView_->takeWidget();
            old->setParent(this);
        }
        scrollView_->setWidget(editor_);
        scrollView_->show();
        if (window()->focusWidget() == this) {
            editor_->takeFocus(focusOnName_);
            editor_->keepTyping(focusOnName_, std::exchange(typing_, {}));
        }
        // The divider stops where the editor's pop-ups and Save would be cut.
        const int least = editor_->minimumSizeHint().width() + scrollView_->verticalScrollBar()->sizeHint().width() +
                          2 * scrollView_->frameWidth();
        if (least > minimumWidth())
            setMinimumWidth(least);
    } else {
        if (old) {
            scrollView_->takeWidget();
            old->setParent(this);
        }
        scrollView_->hide();
        noRowsLabel_->setText(row && view_ ? tr("Row Is Not Editable")
                                           : multiple ? tr("Multiple Rows Selected") : tr("No Row Selected"));
        noRowsLabel_->show();
    }
    if (old) {
        old->hide();
        old->deleteLater();
    }
}

void PagedKeyContentSidebarViewController::selectedRowChanged(const Field& row)
{
    if (editor_)
        editor_->followRow(row);
}

QSplitter* makePagedKeyContentSplit(PagedCollectionView* view, QWidget* parent)
{
    auto* split = new QSplitter(Qt::Horizontal, parent);
    split->setObjectName(QStringLiteral("pagedKeyContentSplit"));
    split->addWidget(view);
    auto* sidebar = new PagedKeyContentSidebarViewController(view, split);
    split->addWidget(sidebar);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    split->setCollapsible(0, false);
    const auto state = SettingsStore::standard().storedValue(QString::fromLatin1(splitSettingsKey));
    if (!state || !split->restoreState(state->toByteArray()))
        split->setSizes({560, 260});
    QObject::connect(split, &QSplitter::splitterMoved, split, [split] {
        SettingsStore::standard().setValue(QString::fromLatin1(splitSettingsKey), split->saveState());
    });
    return split;
}

} // namespace dravo
