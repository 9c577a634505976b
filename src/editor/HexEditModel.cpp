/*
 * Holds the bytes under edit and changes them through a single route: typing and deleting work out
 * a range, replace records it as an Edit, and apply puts it in and emits the signals. Undo and
 * redo move Edits between two stacks and go through apply as well, so listeners hear of them like
 * of any other edit.
 */
#include "editor/HexEditModel.h"

namespace dravo {

HexEditModel::HexEditModel(QObject* parent) : QObject(parent) {}

void HexEditModel::setData(const QByteArray& bytes)
{
    data_ = bytes;
    cursor_ = anchor_ = 0;
    lowNibble_ = false;
    // The recorded offsets fit only the old bytes, so the history goes with them.
    undo_.clear();
    redo_.clear();
    emit bytesChanged();
    emit cursorChanged();
}

void HexEditModel::moveCursor(qsizetype to, bool extendSelection)
{
    cursor_ = std::clamp<qsizetype>(to, 0, data_.size());
    if (!extendSelection) anchor_ = cursor_;
    lowNibble_ = false;
    emit cursorChanged();
}

void HexEditModel::replace(qsizetype offset, qsizetype length, const QByteArray& bytes, qsizetype cursorAfter,
                           bool lowNibbleAfter)
{
    // The removed bytes and the caret are read before apply overwrites them; undo needs both.
    Edit edit{offset, data_.mid(offset, length), bytes, cursor_, lowNibble_, cursorAfter, lowNibbleAfter};
    // Undone edits fit only the bytes they were undone from.
    redo_.clear();
    apply(edit);
    undo_.push_back(std::move(edit));
}

void HexEditModel::apply(Edit edit)
{
    data_.replace(edit.offset, edit.removed.size(), edit.inserted);
    cursor_ = anchor_ = edit.cursorAfter;
    lowNibble_ = edit.lowNibbleAfter;
    emit bytesChanged();
    emit cursorChanged();
}

void HexEditModel::typeNibble(int value)
{
    if (!editable_ || value < 0 || value > 15) return;
    if (hasSelection()) {
        // A digit typed over a selection replaces it with one new byte.
        const qsizetype start = selectionStart();
        replace(start, selectionEnd() - start, QByteArray(1, char(value << 4)), start, true);
        return;
    }
    if (!lowNibble_) {
        const bool append = cursor_ >= data_.size();
        if (insertMode_ || append) {
            // The new byte has a low digit of 0 until the next digit fills it.
            replace(cursor_, 0, QByteArray(1, char(value << 4)), cursor_, true);
        } else {
            const char old = data_[cursor_];
            // Typing A then 5 over 3C gives AC, then A5; only the second digit moves the caret on.
            replace(cursor_, 1, QByteArray(1, char((value << 4) | (old & 0x0F))), cursor_, true);
        }
        return;
    }
    const char old = data_[cursor_];
    replace(cursor_, 1, QByteArray(1, char((old & 0xF0) | value)), cursor_ + 1, false);
}

void HexEditModel::typeByte(char byte)
{
    if (!editable_) return;
    const qsizetype start = selectionStart();
    qsizetype length = selectionEnd() - start;
    // Overwriting takes the byte at the caret; at the end there is none, so the byte is appended.
    if (length == 0 && !insertMode_ && start < data_.size()) length = 1;
    replace(start, length, QByteArray(1, byte), start + 1, false);
}

void HexEditModel::deleteBackward()
{
    if (!editable_) return;
    if (hasSelection()) {
        replace(selectionStart(), selectionEnd() - selectionStart(), {}, selectionStart(), false);
    } else if (lowNibble_) {
        // Half a byte typed: take the whole byte back.
        replace(cursor_, 1, {}, cursor_, false);
    } else if (cursor_ > 0) {
        replace(cursor_ - 1, 1, {}, cursor_ - 1, false);
    }
}

void HexEditModel::deleteForward()
{
    if (!editable_) return;
    if (hasSelection())
        replace(selectionStart(), selectionEnd() - selectionStart(), {}, selectionStart(), false);
    else if (cursor_ < data_.size())
        replace(cursor_, 1, {}, cursor_, false);
}

void HexEditModel::undo()
{
    if (!editable_ || undo_.empty()) return;
    Edit edit = std::move(undo_.back());
    undo_.pop_back();
    // The inverse swaps removed with inserted and the caret before with the caret after; the
    // original Edit goes to the redo stack.
    Edit back{edit.offset, edit.inserted, edit.removed, edit.cursorAfter, edit.lowNibbleAfter,
              edit.cursorBefore, edit.lowNibbleBefore};
    apply(back);
    redo_.push_back(std::move(edit));
}

void HexEditModel::redo()
{
    if (!editable_ || redo_.empty()) return;
    Edit edit = std::move(redo_.back());
    redo_.pop_back();
    apply(edit);
    undo_.push_back(std::move(edit));
}

}  // namespace dravo
