#include "editor/BinaryEditorViewController.h"

#include "editor/EditorFont.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"

#include <algorithm>
#include <climits>

#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace dravo {

// The view is built on the model, so model_ has to stay declared before view_ in the class:
// members are initialised in that order.
BinaryEditorViewController::BinaryEditorViewController(QWidget* parent)
    : QWidget(parent), model_(new HexEditModel(this)), view_(new HexView(model_, this))
{
    setObjectName(QStringLiteral("binaryEditorViewController"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setFocusProxy(view_);
    connect(model_, &HexEditModel::bytesChanged, this, &BinaryEditorViewController::bytesChanged);
}

BinaryEditorViewController::~BinaryEditorViewController() = default;

void BinaryEditorViewController::setData(const QByteArray& bytes)
{
    model_->setData(bytes);
}

void BinaryEditorViewController::setEditorFont(const QFont& font)
{
    fontSet_ = true;
    view_->setFont(font);
}

void BinaryEditorViewController::showEvent(QShowEvent* event)
{
    view_->setShowsLineNumbers(enableLineNumberView);
    view_->bytesPerColumn = 4;
    // The settings' font is read on the first show only, and not at all if setEditorFont() came
    // earlier, so showing again keeps the font.
    if (!fontSet_) {
        fontSet_ = true;
        view_->setFont(editorQFont(smallFontSize));
    }
    QWidget::showEvent(event);
}

void BinaryEditorViewController::getContent(ContentCompletion completion)
{
    completion(model_->data());
}

void BinaryEditorViewController::setEditable(bool editable)
{
    model_->setEditable(editable);
}

void BinaryEditorViewController::typeWhenShown(HeldInput typed)
{
    // The bytes are in as soon as they are given.
    if (model_->isEditable())
        typed.typeInto(view_);
}

std::optional<EditorPlace> BinaryEditorViewController::place() const
{
    const qsizetype cursor = model_->cursor();
    // The anchor is the selection's end away from the cursor: with bytes 3 to 7 selected and the
    // cursor at 3, it is 7. Without a selection both are the same offset.
    const qsizetype anchor = cursor == model_->selectionStart() ? model_->selectionEnd() : model_->selectionStart();
    EditorPlace place;
    place.selections.push_back({{0, anchor}, {0, cursor}});
    place.firstLine = view_->firstVisibleRow();
    return place;
}

void BinaryEditorViewController::setPlace(const EditorPlace& place)
{
    if (place.selections.empty())
        return;
    // A main index past the list falls back to the last selection; the list is known not to be
    // empty here, so size() - 1 cannot wrap.
    const EditorPlace::Selection& selection = place.selections[std::min(place.main, place.selections.size() - 1)];
    const auto clamped = [this](const EditorPlace::Position& at) {
        // A place from a text editor may name a later line, which has no meaning here and becomes
        // the end of the bytes.
        return std::clamp<qsizetype>(at.line == 0 ? at.column : model_->size(), 0, model_->size());
    };
    model_->moveCursor(clamped(selection.anchor));
    model_->moveCursor(clamped(selection.caret), true);
    // The scroll range is known once the view is laid out in its place.
    firstRow_ = place.firstLine;
    // Taking the row out of firstRow_ means that of several calls before the next turn, the first
    // timer scrolls to the latest row and the others do nothing.
    QTimer::singleShot(0, view_, [this] {
        if (firstRow_)
            view_->verticalScrollBar()->setValue(int(std::min<qsizetype>(*std::exchange(firstRow_, std::nullopt), INT_MAX)));
    });
}

void BinaryEditorViewController::bytesChanged()
{
    if (!delegate_) return;
    // The very bytes given (a value of many megabytes, shown again) are
    // unchanged without comparing them.
    const QByteArray& data = model_->data();
    // Contents are compared only when the buffers differ. The size test covers two arrays that
    // start at the same address but have different lengths.
    const bool changed = !initialData || (initialData->constData() != data.constData() && *initialData != data) ||
                         initialData->size() != data.size();
    delegate_->onContentChange(changed);
}

}  // namespace dravo
