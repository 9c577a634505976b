#include "editor/BinaryEditorViewController.h"

#include "editor/EditorFont.h"
#include "editor/HexEditModel.h"
#include "editor/HexView.h"

#include <QVBoxLayout>

namespace dravo {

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

void BinaryEditorViewController::bytesChanged()
{
    if (!delegate_) return;
    // The very bytes given (a value of many megabytes, shown again) are
    // unchanged without comparing them.
    const QByteArray& data = model_->data();
    const bool changed = !initialData || (initialData->constData() != data.constData() && *initialData != data) ||
                         initialData->size() != data.size();
    delegate_->onContentChange(changed);
}

}  // namespace dravo
