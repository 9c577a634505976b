#pragma once

#include <QString>
#include <QStringView>
#include <QTextCharFormat>

#include <vector>

class QTextBlock;
class QTextDocument;

namespace dravo {

// The text widget lays out a block (a line) in one piece: a line of many
// megabytes would take seconds on every layout. Such a line is put into the
// document in pieces of a few thousand characters, each piece a block of its
// own. The block separators between the pieces are soft breaks: they carry a
// character format of their own, are no part of the value and are skipped
// when the text is read back, counted into lines or copied. A separator the
// user types or pastes is an ordinary one. Undo and redo keep the format of
// the separators they bring back, so a soft break stays soft.
namespace SoftBreaks {

// Lines longer than this many code units are cut into pieces of at most
// pieceLength code units.
constexpr qsizetype lineLengthLimit = 16 * 1024;
constexpr qsizetype pieceLength = 4 * 1024;

// The property of a soft break's character format.
constexpr int property = QTextFormat::UserProperty + 0x5B;

QTextCharFormat softFormat();
// A format for inserted text and separators: the given one without the mark.
QTextCharFormat plainFormat(QTextCharFormat format = {});

// Whether the separator before the block is a soft break.
bool startsAfterSoftBreak(const QTextBlock& block);
// Whether the document's character at index is a soft break.
bool isSoftBreakAt(const QTextDocument& document, qsizetype index);

// The positions in text before which a soft break goes: inside every line
// longer than lineLimit, at most pieceLimit code units apart, preferably after
// a blank or a comma, never inside a user-perceived character. Lines end at
// CR, LF, CR LF and U+2029 (the document's block separators).
std::vector<qsizetype> positionsFor(QStringView text, qsizetype lineLimit = lineLengthLimit,
                                    qsizetype pieceLimit = pieceLength);

// The document's raw text from..to without its soft breaks; the other block
// separators are written as lineBreak (a paragraph separator by default),
// after prefix.
QString rawTextWithout(const QTextDocument& document, qsizetype from, qsizetype to,
                       QStringView lineBreak = u"\u2029", QStringView prefix = {});

}  // namespace SoftBreaks
}  // namespace dravo
