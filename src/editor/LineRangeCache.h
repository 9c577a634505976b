#pragma once

#include <QString>
#include <QStringView>

#include <utility>
#include <vector>

namespace dravo {

// A line ends after LF, VT, FF, CR (CR LF counts as one terminator), NEL,
// U+2028 or U+2029.
bool isLineTerminator(QChar c);

// The text a line-range cache reads. Indexes count UTF-16 code units.
class LineTextSource {
public:
    virtual ~LineTextSource() = default;
    virtual qsizetype length() const = 0;
    // The index right after the first line terminator that begins at or after
    // from and before limit (a CR LF whose CR lies before limit ends after its
    // LF); -1 when none begins there.
    virtual qsizetype nextLineStart(qsizetype from, qsizetype limit) const = 0;
    // Whether the last character of the text is a line terminator.
    virtual bool endsWithTerminator() const = 0;
};

// A LineTextSource over a string the caller keeps alive. Counts the characters
// it scans, so tests can see what a question cost.
class StringLineSource : public LineTextSource {
public:
    explicit StringLineSource(QStringView text) : text_(text) {}
    qsizetype length() const override { return text_.size(); }
    qsizetype nextLineStart(qsizetype from, qsizetype limit) const override;
    bool endsWithTerminator() const override;
    qsizetype scannedCount() const { return scanned_; }

private:
    QStringView text_;
    mutable qsizetype scanned_ = 0;
};

// A set of indexes kept as sorted, disjoint, non-touching half-open ranges.
class IndexRanges {
public:
    using Range = std::pair<qsizetype, qsizetype>;  // [first, second)

    bool contains(qsizetype index) const;
    void add(qsizetype from, qsizetype to);
    void remove(qsizetype from, qsizetype to);
    // Every index at or after from moves by delta; a negative delta first
    // removes the indexes it moves over (from + delta up to from).
    void shift(qsizetype from, qsizetype delta);
    // The range that contains index, or none (first == second == -1).
    Range rangeContaining(qsizetype index) const;
    // The start of the first range that begins after index, or -1.
    qsizetype nextStartAfter(qsizetype index) const;
    const std::vector<Range>& ranges() const { return ranges_; }

private:
    std::vector<Range> ranges_;
};

// Where the lines of a text start, found lazily and kept across edits, so the
// number of a far line is counted in the set of known line starts rather than
// by scanning the text again. Every question scans only from the first line
// not yet counted up to the index asked for; edits drop the positions they
// touch and move the later ones, so the rest of the text is never rescanned.
// The text itself is not held: each question is given its source.
class LineRangeCache {
public:
    // The text's characters changed: editedLocation/editedLength is the
    // changed range in the text after the edit, delta the change in length.
    void invalidate(qsizetype editedLocation, qsizetype editedLength, qsizetype delta);
    // Forgets everything (the whole text was replaced).
    void reset();

    // Makes every line start up to index known.
    void parseLineStarts(const LineTextSource& text, qsizetype index);
    // The 1-based number of the line that holds index.
    qsizetype lineNumber(const LineTextSource& text, qsizetype index);
    // The whole lines, terminators included, that cover the range; a range
    // that ends right at a line start does not take in the following line.
    std::pair<qsizetype, qsizetype> lineRange(const LineTextSource& text, qsizetype location,
                                              qsizetype length);

    // Every line start but the first line's 0.
    const std::vector<qsizetype>& lineStartIndexes() const { return lineStarts_; }
    const IndexRanges& parsedIndexes() const { return parsed_; }
    qsizetype firstUncoundedIndex() const { return firstUncounded_; }

private:
    void updateFirstUncoundedIndex();
    qsizetype lineEnd(const LineTextSource& text, qsizetype from) const;
    void addLineStart(qsizetype index);

    std::vector<qsizetype> lineStarts_;  // sorted
    IndexRanges parsed_;
    qsizetype firstUncounded_ = 0;
};

// The number of the line that holds index, counted from scratch; for texts
// without a cache (the query console's line counter).
qsizetype countLineNumber(QStringView text, qsizetype index);

}  // namespace dravo
