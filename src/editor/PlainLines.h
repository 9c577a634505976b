#pragma once

#include "editor/LazyLines.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <vector>

namespace dravo {

// The lines of a text as the editor shows it for Plain: cut at the line
// terminators the editor knows (LF, VT, FF, CR, CR LF, NEL, U+2028, U+2029),
// a leading byte-order mark not shown, each line's own terminator kept for
// copies. Over UTF-8 bytes (a line is decoded when asked) or over a text;
// either way the index holds one start a line, made in one pass (make,
// off the main thread).
class PlainLines : public LazyLines {
public:
    // `keeper` keeps bytes that the array only views. None when `stop` was
    // set meanwhile.
    static std::shared_ptr<const PlainLines> fromUtf8(QByteArray utf8, std::shared_ptr<const void> keeper,
                                                      const std::atomic<bool>* stop = nullptr);
    static std::shared_ptr<const PlainLines> fromText(QString text, const std::atomic<bool>* stop = nullptr);

    qsizetype lineCount() const override { return qsizetype(starts_.size()); }
    qsizetype lineLength(qsizetype line) const override;
    QString text(qsizetype line, qsizetype from = 0, qsizetype count = -1) const override;
    qsizetype longestLine() const override { return longest_; }
    QString lineBreak(qsizetype line) const override;
    // The length of the text shown, in code units (a leading byte-order
    // mark not counted).
    qsizetype textLength() const { return textLength_; }
    // The length of the text held: bytes or code units.
    qsizetype size() const { return isUtf8_ ? utf8_.size() : text_.size(); }

    bool isUtf8() const { return isUtf8_; }
    const QByteArray& bytes() const { return utf8_; }
    const QString& string() const { return text_; }
    const std::shared_ptr<const void>& keeper() const { return keeper_; }

private:
    PlainLines() = default;
    // Where a line begins and ends (before its terminator) in the bytes or
    // code units held.
    qsizetype lineStart(qsizetype line) const { return starts_[std::size_t(line)]; }
    qsizetype lineEnd(qsizetype line) const;

    // Of UTF-8 bytes: where the character that holds a code unit of a line
    // begins, and the units before it, from the line's start or from the
    // nearest mark of a long line before it.
    std::pair<qsizetype, qsizetype> byteOfUnitInLine(qsizetype line, qsizetype unit) const;

    // A line of UTF-8 bytes this long or longer keeps its length and marks,
    // so that a part of it or its length costs what the part does, not what
    // the line does (drawing asks for both at every paint).
    static constexpr qsizetype longLineBytes = 1 << 16;
    static constexpr qsizetype markSpacing = 1 << 12;
    struct LongLine {
        qsizetype line = 0;
        qsizetype length = 0;
        // The code units of the bytes before every markSpacing-th byte of
        // the line (a character cut by a mark counts before it).
        std::vector<quint32> unitsBefore;
    };
    const LongLine* longLine(qsizetype line) const;

    std::vector<LongLine> longLines_;
    bool isUtf8_ = false;
    QByteArray utf8_;
    QString text_;
    std::shared_ptr<const void> keeper_;
    // Values are far below 4 GiB (Redis keeps strings up to 512 MB).
    std::vector<quint32> starts_;
    qsizetype longest_ = 0;
    qsizetype textLength_ = 0;
};

}  // namespace dravo
