#pragma once

#include "editor/DocumentFinder.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dravo {

class CotTextView;

// The find panel above a text view: the text to find, Previous and Next,
// Match Case and Whole Word, and, while the text is editable, a replacement
// with Replace and Replace All. Return finds the next match, Shift-Return the
// previous one, Alt-Return selects every match (where the view edits at
// several selections) and gives the focus to the text, Escape closes the
// panel. The search is a TextFinder's (a
// DocumentFinder's for a code view).
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(CotTextView* view, QWidget* parent = nullptr);
    // A panel over any view: the finder searches it (the panel takes it
    // over), the view gets the focus back when the panel closes.
    FindBar(TextFinder* finder, QWidget* view, QWidget* parent = nullptr);

    // Shows the panel with the find field focused and its text selected; a
    // selection of one line in the view becomes the text to find.
    void open();
    // Hides the panel and gives the focus back to the view.
    void close();
    // Shows or hides the replace row (the host calls it when the text's
    // editability changes).
    void setReplaceAllowed(bool allowed);

    TextFinder* finder() const { return finder_; }
    QLineEdit* findField() const { return findField_; }
    QLineEdit* replaceField() const { return replaceField_; }
    QLabel* statusLabel() const { return status_; }

    void findNext();
    void findPrevious();
    void selectAllMatches();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeOptions();
    void showOutcome(TextFinder::Outcome outcome, qsizetype count);

    QPointer<QWidget> view_;
    TextFinder* finder_;
    QLineEdit* findField_;
    QLineEdit* replaceField_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QLabel* status_;
    QWidget* replaceRow_;
    QPushButton* selectAll_;
    bool replaceAllowed_ = true;
};

}  // namespace dravo
