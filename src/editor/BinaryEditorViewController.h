#pragma once

#include "editor/Editor.h"

#include <QFont>
#include <QWidget>

#include <optional>

namespace dravo {

class HexEditModel;
class HexView;

// The hex editor the value formatter selector embeds for the viewer "Hex":
// the bytes of a value, optionally with a column of line offsets, grouped in
// fours; it tells its delegate whether the bytes differ from the bytes it
// was given. The bytes are held once, never as text.
class BinaryEditorViewController : public QWidget, public Editor {
    Q_OBJECT
public:
    explicit BinaryEditorViewController(QWidget* parent = nullptr);
    ~BinaryEditorViewController() override;

    // Set before the view is shown.
    bool enableLineNumberView = true;
    bool smallFontSize = false;
    // The bytes that count as unchanged; none counts as different from any bytes.
    std::optional<QByteArray> initialData;
    // The bytes shown.
    void setData(const QByteArray& bytes);
    // The editor font; by default the settings' editor font.
    void setEditorFont(const QFont& font);

    // Editor
    EditorDelegate* delegate() const override { return delegate_; }
    void setDelegate(EditorDelegate* delegate) override { delegate_ = delegate; }
    void getContent(ContentCompletion completion) override;
    void setEditable(bool editable) override;
    std::optional<EditorPlace> place() const override;
    void setPlace(const EditorPlace& place) override;
    void typeWhenShown(HeldInput typed) override;

    HexView* hexView() const { return view_; }
    HexEditModel* model() const { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void bytesChanged();

    HexEditModel* model_;
    HexView* view_;
    EditorDelegate* delegate_ = nullptr;
    bool fontSet_ = false;
    // The first row in sight once the view is laid out.
    std::optional<qsizetype> firstRow_;
};

}  // namespace dravo
