#pragma once

#include "editor/LazyLines.h"
#include "encoding/JSONFormatter.h"

#include <QByteArray>
#include <QColor>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace dravo {

// The lines of JSONFormatter::prettyPrintUtf8 of checked UTF-8 JSON bytes,
// made from the bytes when asked. One pass (make, off the main thread)
// notes where every blockLength-th line begins (a byte offset and the
// nesting level there) and the longest line; a line is made by formatting
// the bytes from the mark before it, a block of lines at a time, and the
// last few blocks made are kept. Colours follow the JSON editor's
// (JSONTokenScanner); lines too long for the editor to colour stay plain.
class JSONLines : public LazyLines {
public:
    static constexpr qsizetype blockLength = 256;

    // The lines of `utf8` formatted with `indent`; `keeper` keeps bytes
    // that the array only views. None when `stop` was set meanwhile.
    static std::shared_ptr<const JSONLines> make(QByteArray utf8, std::shared_ptr<const void> keeper,
                                                 bool parseUnicodeSequence, QStringView indent = u"  ",
                                                 const std::atomic<bool>* stop = nullptr);

    qsizetype lineCount() const override { return lineCount_; }
    qsizetype lineLength(qsizetype line) const override;
    QString text(qsizetype line, qsizetype from = 0, qsizetype count = -1) const override;
    qsizetype longestLine() const override { return longest_; }
    // The length of the whole formatted text.
    qsizetype textLength() const { return textLength_; }
    QList<QTextLayout::FormatRange> formats(qsizetype line, qsizetype from, const QString& shown,
                                            const QPalette& palette) const override;
    // The code view breaks lines also at the NEL, U+2028 and U+2029 that
    // string literals hold: the line and column it gives a position of
    // these lines.
    std::pair<qsizetype, qsizetype> codeViewPosition(qsizetype line, qsizetype column) const;

    const QByteArray& bytes() const { return bytes_; }
    const std::shared_ptr<const void>& keeper() const { return keeper_; }

private:
    struct Block {
        qsizetype index = -1;
        QString text;
        // Where each line begins in text, and text's length after the last.
        std::vector<qsizetype> starts;
    };
    JSONLines() = default;
    std::shared_ptr<const Block> block(qsizetype index) const;
    // The line in its block; an empty view for a line out of range.
    QStringView lineText(qsizetype line, std::shared_ptr<const Block>& holder) const;

    QByteArray bytes_;
    std::shared_ptr<const void> keeper_;
    QString indent_;
    bool parseUnicodeSequence_ = false;
    qsizetype lineCount_ = 1;
    qsizetype longest_ = 0;
    qsizetype textLength_ = 0;
    // marks_[k] ends the line before line k * blockLength (k >= 1).
    std::vector<JSONFormatter::LineBreak> marks_;
    mutable std::mutex cacheMutex_;
    mutable std::array<std::shared_ptr<const Block>, 8> cache_;
    mutable std::size_t nextSlot_ = 0;
};

}  // namespace dravo
