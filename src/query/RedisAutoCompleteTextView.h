#pragma once

#include "query/Candidate.h"

#include <QPlainTextEdit>
#include <QTextLayout>

#include <optional>

#include <vector>

class QFrame;
class QLabel;
class QListView;
class QMimeData;

namespace dravo {

class CompletionListModel;

// The console's text view: after almost every key it asks its data source
// for candidates for the word at the caret and shows them in a small pop-up
// under the word, with the selected candidate's description below the rows.
// Up and Down move through the rows (wrapping), Return or Tab accepts,
// Escape closes the pop-up or opens it, and moving the caret away closes it.
//
// Qt lays out a line (a block) whole each time it changes: typing in a pasted
// line of 100 KB would cost a frame or more per key. A line longer than 16 K
// characters that is pasted, dropped or set goes into the document as pieces
// of at most 4 K joined by soft breaks (editor/SoftBreaks.h): separators that
// are no part of the text. text() and every position the view hands out or
// takes (valueOffset, documentPosition, valueChanged) leave them out; copying
// leaves them out; Backspace and Delete beside a soft break delete the text's
// character beyond it, and Left and Right step over it as over nothing.
class RedisAutoCompleteTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int autocompletionPopoverMinimumWidth = 200;

    explicit RedisAutoCompleteTextView(QWidget* parent = nullptr);
    ~RedisAutoCompleteTextView() override;

    void setDataSource(RedisAutoCompleteDataSource* dataSource) { dataSource_ = dataSource; }
    RedisAutoCompleteDataSource* dataSource() const { return dataSource_; }

    QFrame* autocompletePopover() const { return popover_; }
    QListView* autocompleteTableView() const { return table_; }
    QLabel* autocompleteDescriptionLabel() const { return descriptionLabel_; }
    QFrame* autocompleteDescriptionBox() const { return descriptionBox_; }
    bool isPopoverVisible() const;

    const std::vector<Candidate>& candidates() const;
    // The partial word of the last request.
    const QString& substring() const { return substring_; }
    // The caret (UTF-16 offset in text()) when candidates were last shown; -1 at first.
    int lastPos() const { return lastPos_; }

    // ---- the text without its soft breaks ----
    // The text as typed, without soft breaks; block separators read as line
    // feeds, every other character (a no-break space too) as it is.
    QString text() const;
    // Shows a text (the undo history starts anew); long lines go in as pieces.
    void setText(const QString& text);
    // Inserts a text in place of the selection as one undoable edit, as a
    // paste does: long lines go in as pieces.
    void insertText(const QString& text);
    // Whether the document holds a soft break.
    bool hasSoftBreaks() const { return !softBreaks_.empty(); }
    // UTF-16 offset in text() of a document position (a position just after a
    // soft break counts as the one before it).
    int valueOffset(int documentPosition) const;
    // Document position of a UTF-16 offset in text(); at a soft break, the
    // position before it, or after it when afterBreak is set (where a range
    // that starts there begins).
    int documentPosition(int valueOffset, bool afterBreak = false) const;
    // Gives a block these layout formats (colours that are no part of the
    // document and its undo history) and has it laid out again.
    void setLayoutFormats(const QTextBlock& block, const QList<QTextLayout::FormatRange>& formats);

    // Asks for candidates for the word at the caret and shows or closes the pop-up.
    void complete();
    // Accepts the selected row.
    void insertCandidate();
    void closePopover();

signals:
    // The text changed: in text(), `added` UTF-16 units stand at `position`
    // where `removed` stood (as QTextDocument::contentsChange tells it, soft
    // breaks left out).
    void valueChanged(int position, int removed, int added);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    // Copies and drags carry the text without soft breaks; pasted and
    // dropped text goes in through insertText.
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    // Whether the selected row is the word already typed (letter case aside).
    bool selectedCandidateAddsNothing() const;
    void documentChanged(int position, int removed, int added);
    // Keys next to a soft break; true when handled.
    bool handleKeyNearSoftBreak(QKeyEvent* event);
    // The document positions of the soft breaks, found again.
    std::vector<int> findSoftBreaks() const;
    // Inserts text at the cursor (in place of its selection) as one edit,
    // with soft breaks where SoftBreaks::positionsFor puts them.
    void insertInPieces(QTextCursor& cursor, const QString& text);
    qsizetype softBreaksBefore(int documentPosition) const;

    void buildPopover();
    void selectRow(int row);
    void showDescription(int row);
    void placePopover(int wordStart);
    void caretMoved();

    RedisAutoCompleteDataSource* dataSource_ = nullptr;
    QString substring_;
    int lastPos_ = -1;

    QFrame* popover_ = nullptr;
    QListView* table_ = nullptr;
    QFrame* descriptionBox_ = nullptr;
    QLabel* descriptionLabel_ = nullptr;
    CompletionListModel* model_ = nullptr;

    // Document positions of the soft breaks (each the separator's own
    // position), ascending; looked for only once the document had one.
    std::vector<int> softBreaks_;
    bool mayHaveSoftBreaks_ = false;
    // text() as last read; empty when the document changed since.
    mutable std::optional<QString> text_;
    // Set while only layout formats change.
    bool formatting_ = false;
};

// A styled text as HTML for a rich-text label, with the named colours resolved.
QString styledTextHtml(const StyledText& text, const QPalette& palette);

} // namespace dravo
