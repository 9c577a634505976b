#pragma once

#include "editor/Editor.h"
#include "editor/HeldInput.h"
#include "values/PagedCollectionView.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QScrollArea;
#include <QSplitter>

namespace dravo {

class FormatterSelector;

// The editor of one selected row: the name (for hashes and sorted sets)
// and the content, each through a value editor, and Save, which writes the
// row back through the collection view. Built anew for every selection;
// the collection view asks before another row drops unsaved edits.
class SidebarEditorViewController : public QWidget, public FormatterSelectorDelegate {
    Q_OBJECT
public:
    SidebarEditorViewController(PagedCollectionView* view, Field field, QWidget* parent = nullptr);
    ~SidebarEditorViewController() override;

    void save();
    const Field& field() const { return field_; }
    // The row was changed by another edit of the view: the editors show it
    // as it is now, unless they hold typing or a save is under way.
    void followRow(const Field& row);
    FormatterSelector* nameSelector() const { return nameSelector_; }
    FormatterSelector* valueSelector() const { return valueSelector_; }
    QPushButton* saveButton() const { return saveButton_; }
    // The focus goes into the name's editor (when the row has one) or the
    // content's.
    void takeFocus(bool name);
    // Keys typed for the row before this editor was ready go into the
    // name's editor (when the row has one) or the content's, at its caret.
    void keepTyping(bool name, HeldInput typed);
    // The keys this editor's parts keep for their editors to come.
    HeldInput takeTyping();

    void formatterSelectorDidChange(QObject* selector, bool changed) override;
    // Typing not known to be saved, keys that wait for an editor being
    // prepared and typing whose save is on its way included.
    bool hasUnsavedChanges() const;
    // The same but the typing whose save is on its way (typing after Save
    // was pressed counts).
    bool hasTypingNotOnItsWay() const;
    bool savesOnTheirWay() const { return saving_; }
    bool lastSaveMade() const { return lastSaveMade_; }
    // Outcomes of saves from now on are told over the window.
    void tellSavesOverWindow() { outcomesToWindow_ = true; }
    // Where the user is in the name's and the content's editors; an editor
    // built anew for the same row takes them back (keepPlaces).
    std::pair<std::optional<EditorPlace>, std::optional<EditorPlace>> places() const;
    void keepPlaces(const std::pair<std::optional<EditorPlace>, std::optional<EditorPlace>>& places);

private:
    void send(const QByteArray& name, const QByteArray& content);
    bool preparingEditor() const;
    // `field` is stored: the editors show it and compare typing against it.
    void showStored(const Field& field);

    QPointer<PagedCollectionView> view_;
    Field field_;
    FormatterSelector* nameSelector_ = nullptr;
    FormatterSelector* valueSelector_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    bool nameChanged_ = false;
    bool valueChanged_ = false;
    // From the press of Save until the reply: Save stays disabled.
    bool saving_ = false;
    // The user's edits of both editors so far, and when Save was last pressed.
    quint64 editRevision() const;
    bool typedSinceSave() const { return editRevision() != savedRevision_; }
    quint64 savedRevision_ = 0;
    // The part (name or content) the user last worked in: Save leaves the
    // focus there.
    QPointer<FormatterSelector> typedIn_;
    QMetaObject::Connection focusWatch_;
    bool lastSaveMade_ = false;
    // The view is being left: see tellSavesOverWindow.
    bool outcomesToWindow_ = false;
};

// The right pane of a collection view: a message when no single editable
// row is selected, else the row's editor. F5 and Control-R refresh the
// collection from here too, and Control-S saves the row's editor. The focus
// stays in the pane when the row's editor is built anew (a refresh reads
// the row again): it goes into the same part of the next editor, and the
// pane holds it while there is none, with the keys typed meanwhile, which
// go in at that part's caret.
class PagedKeyContentSidebarViewController : public QWidget, public PagedKeyContentEditorDelegate {
    Q_OBJECT
public:
    explicit PagedKeyContentSidebarViewController(PagedCollectionView* view, QWidget* parent = nullptr);

    void rowSelectionChanged(const std::optional<Field>& row, bool multiple) override;
    void selectedRowChanged(const Field& row) override;
    bool hasUnsavedChanges() const override { return editor_ && editor_->hasUnsavedChanges(); }
    bool hasTypingNotOnItsWay() const override { return editor_ && editor_->hasTypingNotOnItsWay(); }
    bool savesOnTheirWay() const override { return editor_ && editor_->savesOnTheirWay(); }
    bool lastSaveMade() const override { return editor_ && editor_->lastSaveMade(); }
    void tellSavesOverWindow() override
    {
        if (editor_)
            editor_->tellSavesOverWindow();
    }
    std::optional<Field> editedRow() const override
    {
        return editor_ ? std::optional<Field>(editor_->field()) : std::nullopt;
    }
    bool holdsTypingForEditor() const override { return !typing_.isEmpty(); }

    QLabel* noRowsLabel() const { return noRowsLabel_; }
    SidebarEditorViewController* editor() const { return editor_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    QPointer<PagedCollectionView> view_;
    QLabel* noRowsLabel_;
    SidebarEditorViewController* editor_ = nullptr;
    // The editor that went held the focus in its name's editor (else in
    // its content's): the next one takes it there.
    bool focusOnName_ = false;
    // Typed while the pane held the focus for the next editor.
    HeldInput typing_;
    // The row of the last editor that went, and where the user was in it.
    std::optional<QByteArray> placesRow_;
    std::pair<std::optional<EditorPlace>, std::optional<EditorPlace>> places_;
    // Scrolls the row's editor, whose text views are as tall as their text.
    QScrollArea* scrollView_;
};

// The collection view and its sidebar side by side; the divider position
// is kept in the settings for every key.
QSplitter* makePagedKeyContentSplit(PagedCollectionView* view, QWidget* parent);

} // namespace dravo
