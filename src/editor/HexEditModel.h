#pragma once

#include <QByteArray>
#include <QObject>

#include <optional>
#include <vector>

namespace dravo {

// The bytes a hex editor shows and edits, with its caret, selection and undo
// history; the view paints from it and turns keys into its operations. Edits
// replace a range of bytes, so undo keeps only what an edit removed and
// inserted, never a copy of the whole value.
class HexEditModel : public QObject {
    Q_OBJECT
public:
    explicit HexEditModel(QObject* parent = nullptr);

    void setData(const QByteArray& bytes);
    const QByteArray& data() const { return data_; }
    qsizetype size() const { return data_.size(); }

    bool isEditable() const { return editable_; }
    void setEditable(bool editable) { editable_ = editable; }
    // Typing replaces nibbles (the default) or inserts new bytes.
    bool insertMode() const { return insertMode_; }
    void setInsertMode(bool insert) { insertMode_ = insert; }

    // The caret sits before a byte (or at the end), on its high or low nibble.
    qsizetype cursor() const { return cursor_; }
    bool onLowNibble() const { return lowNibble_; }
    // [start, end) of the selection; empty when start == end.
    qsizetype selectionStart() const { return std::min(anchor_, cursor_); }
    qsizetype selectionEnd() const { return std::max(anchor_, cursor_); }
    bool hasSelection() const { return anchor_ != cursor_; }
    void moveCursor(qsizetype to, bool extendSelection = false);

    // ---- edits (nothing happens when not editable) ----
    // A hex digit (0 to 15) typed at the caret.
    void typeNibble(int value);
    // A byte typed in the text column.
    void typeByte(char byte);
    void deleteBackward();
    void deleteForward();
    bool canUndo() const { return !undo_.empty(); }
    bool canRedo() const { return !redo_.empty(); }
    void undo();
    void redo();

signals:
    void bytesChanged();
    void cursorChanged();

private:
    struct Edit {
        qsizetype offset;
        QByteArray removed;
        QByteArray inserted;
        qsizetype cursorBefore;
        bool lowNibbleBefore;
        qsizetype cursorAfter;
        bool lowNibbleAfter;
    };
    void apply(Edit edit);
    void replace(qsizetype offset, qsizetype length, const QByteArray& bytes, qsizetype cursorAfter,
                 bool lowNibbleAfter);

    QByteArray data_;
    qsizetype cursor_ = 0;
    qsizetype anchor_ = 0;
    bool lowNibble_ = false;
    bool editable_ = true;
    bool insertMode_ = false;
    std::vector<Edit> undo_;
    std::vector<Edit> redo_;
};

}  // namespace dravo
