#pragma once

// Before any Qt header: the client library has a member named like Qt's
// "emit" keyword macro.
#include "protocol/RESPValue.h"

#include "editor/LazyLines.h"
#include "query/QueryOutput.h"

#include <QColor>
#include <QPalette>

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dravo {

// A stretch of a line's characters and what they stand for.
struct OutputSpan {
    qsizetype start = 0;
    qsizetype length = 0;
    OutputRole role = OutputRole::string;

    friend bool operator==(const OutputSpan&, const OutputSpan&) = default;
};

// The text form of a response (renderResponse's runs joined) as lines made
// when they are asked for, from the replies the response holds. A string
// whose text has line breaks goes on on lines of its own at the left margin:
// each break ends a line (a CR LF is one break), and lineBreak() gives it
// back, so the lines joined by their breaks are the text form's characters.
//
// What it keeps beside the response is a small index made once: the first
// line of each element of an array of more than a few elements (none when
// every element is one line), the start of every 32nd line of a string of
// many lines, and for a line of more than 16 K characters its length and a
// byte position every 4 K characters. Made, it does not change: any thread
// may read it.
class ReplyLines final : public LazyLines {
public:
    // The colour of a role drawn with a palette (the view's, at each paint);
    // an invalid colour leaves its characters in the view's own. Called from
    // any thread that asks for formats.
    using Colours = std::function<QColor(OutputRole role, const QPalette& palette)>;

    // The lines of a response; none when it has no text (a success without
    // commands), or when `cancelled` became true while they were counted
    // (checked now and then on a long array).
    static std::shared_ptr<const ReplyLines> make(std::shared_ptr<const QueryResponse> response,
                                                  const Colours& colours = {},
                                                  const std::atomic<bool>* cancelled = nullptr);

    qsizetype lineCount() const override { return lineCount_; }
    qsizetype lineLength(qsizetype line) const override;
    // What shows is what a copy takes: a string's control characters as
    // their escapes (no copiedText of its own).
    QString text(qsizetype line, qsizetype from = 0, qsizetype count = -1) const override;
    qsizetype longestLine() const override { return longest_; }
    QString lineBreak(qsizetype line) const override;
    QList<QTextLayout::FormatRange> formats(qsizetype line, qsizetype from, const QString& shown,
                                            const QPalette& palette) const override;

    // The roles of a line's characters, in order, neighbours of one role
    // joined; nothing for an empty line.
    std::vector<OutputSpan> spans(qsizetype line) const;
    // The response the lines are made from.
    const std::shared_ptr<const QueryResponse>& response() const { return response_; }
    // About how many bytes the index holds.
    std::size_t indexBytes() const;

    // Details, public for the builder in the source file.
    struct ArrayIndex {
        qsizetype lines = 0;
        bool singleLines = false;          // every element is one line
        std::vector<qsizetype> firstLines; // of each element, when not single and many
    };
    struct StringIndex {
        qsizetype lines = 1;
        bool utf8 = true;              // the whole string is UTF-8
        std::vector<qsizetype> starts; // byte where line 32 k starts, when many lines
    };
    struct LongLine {
        qsizetype length = 0; // in characters, of the string's part of the line
        qsizetype end = 0;    // the byte where the line ends in its string
        std::vector<std::pair<qsizetype, qsizetype>> marks; // (character, byte), every 4 K characters
    };
    // A run of the text that is not a reply: command lines, errors, empty
    // lines.
    struct Segment {
        qsizetype first = 0; // its first line in the whole text
        qsizetype lines = 0;
        const vantor::RESPValue* reply = nullptr; // else the lines below
        OutputRole role = OutputRole::string;
        std::vector<QString> texts;
        std::vector<QString> breaks; // after each text line
    };
    struct Line;

private:
    ReplyLines() = default;
    Line lineAt(qsizetype line) const;
    qsizetype linesOf(const vantor::RESPValue& value) const;
    std::pair<bool, bool> locate(const vantor::RESPValue& value, qsizetype line, Line& out) const;
    qsizetype bodyLength(const Line& line) const;
    QString bodyText(const Line& line, qsizetype from, qsizetype to) const;

    friend class ReplyLinesBuilder;
    std::shared_ptr<const QueryResponse> response_;
    Colours colours_;
    std::vector<Segment> segments_;
    std::unordered_map<const vantor::RESPValue*, ArrayIndex> arrays_;
    std::unordered_map<const vantor::RESPValue*, StringIndex> strings_;
    std::map<std::pair<const vantor::RESPValue*, qsizetype>, LongLine> longLines_;
    qsizetype lineCount_ = 1;
    qsizetype longest_ = 0;
};

} // namespace dravo
