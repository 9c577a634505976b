#pragma once

#include "editor/CotTextView.h"

#include <QFont>
#include <QWidget>

#include <optional>

class QLabel;

namespace dravo {

class CotTextView;
class FindBar;
class JSONHighlighter;
class LineNumberView;

// The code editor that hosts embed: a CotTextView, optionally beside a
// line-number gutter, prepared for code (no smart substitutions, undo on,
// the line services), colouring JSON as it changes while jsonMode is on.
// Hosts set the fields, then the text through setString; text set before
// the view is built waits in pendingString(). A text the view cannot keep
// exactly is shown read-only with a notice, and read back as it was given.
class CotViewController : public QWidget {
    Q_OBJECT
public:
    explicit CotViewController(QWidget* parent = nullptr);
    ~CotViewController() override;

    // Taken when the view is built.
    bool shouldClearSelectionWhenBlur = false;
    bool enableLineNumberView = true;
    QFont font;
    // False: the text view shows no scroll bars and the host sizes it to its
    // content height.
    bool embeddedInScrollView = true;
    // Read on every change of the text, and by the typing aids from the
    // next text set on (see CotTextView::jsonStrings).
    bool jsonMode = false;
    // Taken when the view is built: Find (Control-F, and the view's context
    // menu) opens a find panel above the text, Find Next (F3, Control-G) and
    // Find Previous search again.
    bool enableFind = true;

    // Builds the text view, gutter and highlighter once; showing the widget
    // builds them too.
    void loadView();
    bool isViewLoaded() const { return textView_ != nullptr; }

    void setString(const QString& text);
    // A text prepared off the main thread (see CotTextView::prepare).
    void setString(CotTextView::PreparedText prepared);
    // The first part of a text whose whole follows through setString (see
    // CotTextView::setTextPart); ignored before the view is built.
    void setStringPart(CotTextView::PreparedText part);
    // The text as a value: the characters given, edits included.
    QString string() const;
    const std::optional<QString>& pendingString() const { return pendingString_; }

    // Whether the user may edit; a text that the view cannot keep exactly
    // stays read-only.
    void setEditable(bool editable);
    bool isFaithful() const;

    CotTextView* textView() const { return textView_; }
    LineNumberView* lineNumberView() const { return lineNumberView_; }
    JSONHighlighter* highlighter() const { return highlighter_; }
    // The notice shown over a text opened read-only because it cannot be
    // kept exactly.
    QLabel* fidelityNotice() const { return notice_; }
    // The find panel; none before the view is built or when find is off.
    FindBar* findBar() const { return findBar_; }
    // Opens the find panel (builds the view first).
    void showFind();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyEditability();
    void setUpFind();

    // Children of this widget, made once by loadView.
    CotTextView* textView_ = nullptr;
    LineNumberView* lineNumberView_ = nullptr;
    JSONHighlighter* highlighter_ = nullptr;
    QLabel* notice_ = nullptr;
    FindBar* findBar_ = nullptr;
    std::optional<QString> pendingString_;
    bool editable_ = true;
};

}  // namespace dravo
