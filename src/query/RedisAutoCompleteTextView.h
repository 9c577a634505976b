#pragma once

#include "query/Candidate.h"

#include <QPlainTextEdit>

#include <vector>

class QFrame;
class QLabel;
class QListView;

namespace dravo {

class CompletionListModel;

// The console's text view: after almost every key it asks its data source
// for candidates for the word at the caret and shows them in a small pop-up
// under the word, with the selected candidate's description below the rows.
// Up and Down move through the rows (wrapping), Return or Tab accepts,
// Escape closes the pop-up or opens it, and moving the caret away closes it.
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
    // The caret (UTF-16 offset) when candidates were last shown; -1 at first.
    int lastPos() const { return lastPos_; }

    // Asks for candidates for the word at the caret and shows or closes the pop-up.
    void complete();
    // Accepts the selected row.
    void insertCandidate();
    void closePopover();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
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
};

// A styled text as HTML for a rich-text label, with the named colours resolved.
QString styledTextHtml(const StyledText& text, const QPalette& palette);

} // namespace dravo
