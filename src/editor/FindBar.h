#pragma once

#include "editor/DocumentFinder.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dravo {

class CotTextView;

// The find panel above a code view: the text to find, Previous and Next,
// Match Case and Whole Word, and, while the text is editable, a replacement
// with Replace and Replace All. Return finds the next match, Shift-Return the
// previous one, Escape closes the panel. The search is a DocumentFinder's.
class FindBar : public QWidget {
    Q_OBJECT
public:
    explicit FindBar(CotTextView* view, QWidget* parent = nullptr);

    // Shows the panel with the find field focused and its text selected; a
    // selection of one line in the view becomes the text to find.
    void open();
    // Hides the panel and gives the focus back to the view.
    void close();
    // Shows or hides the replace row (the host calls it when the text's
    // editability changes).
    void setReplaceAllowed(bool allowed);

    DocumentFinder* finder() const { return finder_; }
    QLineEdit* findField() const { return findField_; }
    QLineEdit* replaceField() const { return replaceField_; }
    QLabel* statusLabel() const { return status_; }

    void findNext();
    void findPrevious();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void takeOptions();
    void showOutcome(DocumentFinder::Outcome outcome, qsizetype count);

    CotTextView* view_;
    DocumentFinder* finder_;
    QLineEdit* findField_;
    QLineEdit* replaceField_;
    QCheckBox* matchCase_;
    QCheckBox* wholeWord_;
    QLabel* status_;
    QWidget* replaceRow_;
    bool replaceAllowed_ = true;
};

}  // namespace dravo
