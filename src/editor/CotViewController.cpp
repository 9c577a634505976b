/*
 * Builds the editor's widgets on demand and keeps the text view's read-only state, the notice and
 * the find bar's replace permission in step. Text given before the build waits in pendingString_;
 * loadView passes it through setString, and from then on string() reads the text view. Once the
 * view exists, both setString overloads, setStringPart and setEditable end in applyEditability,
 * which combines the host's wish with whether the text can be kept exactly. Fields read during the
 * build must be set before loadView, showFind or the first show.
 */
#include "editor/CotViewController.h"

#include "editor/CotTextView.h"
#include "editor/FindBar.h"
#include "editor/JSONHighlighter.h"
#include "editor/LineNumberView.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

namespace dravo {

CotViewController::CotViewController(QWidget* parent)
    : QWidget(parent), font(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    setObjectName(QStringLiteral("cotViewController"));
}

// Both are also children of this widget. Deleting a child takes it off its parent's list, so
// QWidget's destructor does not delete it again, and a view never built leaves null pointers,
// which delete accepts.
CotViewController::~CotViewController()
{
    // The gutter and highlighter follow the text view: they go first, so no
    // signal of a text view being torn down reaches them.
    delete lineNumberView_;
    delete highlighter_;
}

void CotViewController::loadView()
{
    // showEvent and showFind call this each time, so a repeated call must not build a second set
    // of children.
    if (textView_) return;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    notice_ = new QLabel(
        tr("This value has line breaks or characters that the text editor cannot keep exactly, so it "
           "opens read-only. Use the Hex viewer to edit it."),
        this);
    notice_->setObjectName(QStringLiteral("fidelityNotice"));
    notice_->setWordWrap(true);
    notice_->setMargin(6);
    notice_->setAutoFillBackground(true);
    notice_->setBackgroundRole(QPalette::ToolTipBase);
    notice_->setForegroundRole(QPalette::ToolTipText);
    notice_->hide();
    column->addWidget(notice_);

    textView_ = new CotTextView(this);
    textView_->setObjectName(QStringLiteral("cotTextView"));
    textView_->shouldClearSelectionWhenBlur = shouldClearSelectionWhenBlur;
    textView_->setUndoRedoEnabled(true);
    textView_->setTabChangesFocus(false);
    textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    textView_->setTextFont(font);
    if (!embeddedInScrollView) {
        textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }

    highlighter_ = new JSONHighlighter(textView_, this);
    // Registered after the line services, so they already know the edit.
    connect(textView_->layoutManager(), &LayoutManager::charactersEdited, this,
            [this](qsizetype location, qsizetype length, qsizetype) {
                // A text that loads in slices is long past the colouring cap.
                if (jsonMode && highlighter_ && !textView_->isLoading())
                    highlighter_->highlightEdited(location, length);
            });

    // Comes before the text view joins the column, which places the bar between notice and text,
    // and before setString, so that applyEditability finds the bar and sets its replace
    // permission.
    if (enableFind) setUpFind();

    // textView_ is set by now, so this call reaches the view instead of storing the text again.
    if (pendingString_) setString(*pendingString_);

    if (enableLineNumberView) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        lineNumberView_ = new LineNumberView(textView_, this);
        row->addWidget(lineNumberView_);
        // Stretch 1 against the gutter's 0 gives the text all spare width.
        row->addWidget(textView_, 1);
        column->addLayout(row, 1);
    } else {
        column->addWidget(textView_, 1);
    }
}

void CotViewController::setUpFind()
{
    findBar_ = new FindBar(textView_, this);
    // Relies on loadView having installed its column as this widget's layout.
    qobject_cast<QVBoxLayout*>(layout())->addWidget(findBar_);
    // The shortcut works only while focus is in this widget or a child, so several editors in one
    // window do not compete for the keys.
    auto* find = new QShortcut(QKeySequence::Find, this, this, &CotViewController::showFind,
                               Qt::WidgetWithChildrenShortcut);
    find->setObjectName(QStringLiteral("findShortcut"));
    // With an empty search field there is nothing to repeat, so the panel opens instead.
    auto again = [this](bool backward) {
        if (findBar_->findField()->text().isEmpty()) {
            showFind();
        } else if (backward) {
            findBar_->findPrevious();
        } else {
            findBar_->findNext();
        }
    };
    // A platform may bind several keys to one action; each gets its own shortcut.
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::FindNext))
        new QShortcut(keys, this, this, [again] { again(false); }, Qt::WidgetWithChildrenShortcut);
    for (const QKeySequence& keys : QKeySequence::keyBindings(QKeySequence::FindPrevious))
        new QShortcut(keys, this, this, [again] { again(true); }, Qt::WidgetWithChildrenShortcut);

    // The view's own menu, with Find added.
    textView_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(textView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = textView_->createContextMenu(at);
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addSeparator();
        QAction* find = menu->addAction(tr("Find…"), this, &CotViewController::showFind);
        find->setObjectName(QStringLiteral("findAction"));
        find->setShortcut(QKeySequence::Find);
        menu->popup(textView_->viewport()->mapToGlobal(at));
    });
}

void CotViewController::showFind()
{
    loadView();
    // The bar stays null when enableFind was false at the build; the call then only builds the
    // view.
    if (findBar_) findBar_->open();
}

void CotViewController::setString(const QString& text)
{
    if (!textView_) {
        // A later call overwrites this, so only the last text set before the build is shown.
        pendingString_ = text;
        return;
    }
    // Must precede setText: the flag counts from the next text set, so the other order would leave
    // this text with the previous mode.
    textView_->jsonStrings = jsonMode;
    textView_->setText(text);
    applyEditability();
}

void CotViewController::setString(CotTextView::PreparedText prepared)
{
    if (!textView_) {
        // Only the original characters are kept; loadView later sets them through the QString
        // overload.
        pendingString_ = prepared.given;
        return;
    }
    textView_->jsonStrings = jsonMode;
    textView_->setText(std::move(prepared));
    applyEditability();
}

void CotViewController::setStringPart(CotTextView::PreparedText part)
{
    if (!textView_) return;
    textView_->jsonStrings = jsonMode;
    textView_->setTextPart(std::move(part));
    applyEditability();
}

QString CotViewController::string() const
{
    if (textView_) return textView_->text();
    return pendingString_.value_or(QString());
}

bool CotViewController::isFaithful() const
{
    // A waiting text has not been checked yet and counts as faithful until the view holds it.
    return !textView_ || textView_->isFaithful();
}

void CotViewController::setEditable(bool editable)
{
    // Kept apart from the view's read-only state, so an exact text that follows an inexact one
    // becomes editable again if the host allows it.
    editable_ = editable;
    applyEditability();
}

void CotViewController::applyEditability()
{
    if (!textView_) return;
    const bool faithful = textView_->isFaithful();
    // An editable host with an inexact text gets read-only plus the notice; a non-editable host
    // with an exact text gets read-only without it.
    textView_->setReadOnlyState(!editable_ || !faithful);
    notice_->setVisible(!faithful);
    if (findBar_) findBar_->setReplaceAllowed(editable_ && faithful);
}

void CotViewController::showEvent(QShowEvent* event)
{
    loadView();
    QWidget::showEvent(event);
}

// Spontaneous hides come from the window system, such as minimising, and leave the history alone.
void CotViewController::hideEvent(QHideEvent* event)
{
    // An editor that disappears keeps no undo history.
    if (!event->spontaneous() && textView_) {
        textView_->document()->clearUndoRedoStacks();
    }
    QWidget::hideEvent(event);
}

}  // namespace dravo
