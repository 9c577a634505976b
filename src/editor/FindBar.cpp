/*
 * Lays out the find panel and turns its buttons and keys into calls on a TextFinder, which does
 * the searching. Before a search or replacement, takeOptions copies the field and the check boxes
 * into the finder, so edits made in the panel count from the next action on. The result comes back
 * through the finder's finished signal to showOutcome, which fills the status label and may move
 * the focus. The panel stays hidden until open, and close hands the focus back to the view.
 */
#include "editor/FindBar.h"

#include "editor/CotTextView.h"
#include "editor/DocumentFinder.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace dravo {

namespace {
QPushButton* button(const QString& text, const char* name, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // In a dialog a push button is auto-default, and Return would press it; here Return belongs to
    // the fields' event filter.
    b->setAutoDefault(false);
    // A click leaves the focus in the field, so typing can go on after Next or Previous.
    b->setFocusPolicy(Qt::TabFocus);
    return b;
}
}  // namespace

FindBar::FindBar(CotTextView* view, QWidget* parent) : FindBar(new DocumentFinder(view), view, parent) {}

FindBar::FindBar(TextFinder* finder, QWidget* view, QWidget* parent)
    : QWidget(parent), view_(view), finder_(finder)
{
    // The panel owns the finder from here on and deletes it with itself. The finder must not be
    // null: it is used unchecked throughout.
    finder_->setParent(this);
    setObjectName(QStringLiteral("findBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 4, 6, 4);
    column->setSpacing(4);

    auto* findRow = new QHBoxLayout;
    findField_ = new QLineEdit(this);
    findField_->setObjectName(QStringLiteral("findField"));
    findField_->setPlaceholderText(tr("Find"));
    findField_->setClearButtonEnabled(true);
    // The filter on both fields brings Return and Escape to eventFilter before the line edit sees
    // them.
    findField_->installEventFilter(this);
    auto* previous = button(tr("Previous"), "findPreviousButton", this);
    auto* next = button(tr("Next"), "findNextButton", this);
    selectAll_ = button(tr("Select All"), "selectAllMatchesButton", this);
    selectAll_->setToolTip(tr("Select every match, each a selection of its own (Alt+Return)"));
    matchCase_ = new QCheckBox(tr("Match Case"), this);
    matchCase_->setObjectName(QStringLiteral("matchCaseBox"));
    wholeWord_ = new QCheckBox(tr("Whole Word"), this);
    wholeWord_->setObjectName(QStringLiteral("wholeWordBox"));
    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("findStatus"));
    auto* done = button(tr("Done"), "findDoneButton", this);
    findRow->addWidget(findField_, 1);
    findRow->addWidget(previous);
    findRow->addWidget(next);
    findRow->addWidget(selectAll_);
    findRow->addWidget(matchCase_);
    findRow->addWidget(wholeWord_);
    findRow->addWidget(status_);
    findRow->addWidget(done);
    column->addLayout(findRow);

    // The replace controls sit in a widget of their own so that one setVisible call shows or hides
    // them together.
    replaceRow_ = new QWidget(this);
    auto* replaceRow = new QHBoxLayout(replaceRow_);
    replaceRow->setContentsMargins(0, 0, 0, 0);
    replaceField_ = new QLineEdit(replaceRow_);
    replaceField_->setObjectName(QStringLiteral("replaceField"));
    replaceField_->setPlaceholderText(tr("Replace"));
    replaceField_->installEventFilter(this);
    auto* replaceOne = button(tr("Replace"), "replaceButton", replaceRow_);
    auto* replaceAll = button(tr("Replace All"), "replaceAllButton", replaceRow_);
    replaceRow->addWidget(replaceField_, 1);
    replaceRow->addWidget(replaceOne);
    replaceRow->addWidget(replaceAll);
    column->addWidget(replaceRow_);

    connect(previous, &QPushButton::clicked, this, &FindBar::findPrevious);
    connect(next, &QPushButton::clicked, this, &FindBar::findNext);
    connect(selectAll_, &QPushButton::clicked, this, &FindBar::selectAllMatches);
    connect(done, &QPushButton::clicked, this, &FindBar::close);
    // An outcome shown for the old text no longer holds once the user edits it. textEdited stays
    // silent on setText, so filling the field in open does not come through here.
    connect(findField_, &QLineEdit::textEdited, this, [this] { status_->clear(); });
    connect(replaceOne, &QPushButton::clicked, this, [this] {
        takeOptions();
        finder_->replace(replaceField_->text());
    });
    connect(replaceAll, &QPushButton::clicked, this, [this] {
        takeOptions();
        finder_->replaceAll(replaceField_->text());
    });
    connect(finder_, &TextFinder::finished, this, &FindBar::showOutcome);
    // Without an explicit hide, the panel would appear together with its parent.
    hide();
}

void FindBar::open()
{
    // With no usable selection, the field keeps the text of the last search.
    if (const QString selected = finder_->selectionToFind(); !selected.isEmpty()) findField_->setText(selected);
    // Asked anew at each opening, as the finder's answer may have changed since the last one.
    replaceRow_->setVisible(replaceAllowed_ && finder_->canReplace());
    selectAll_->setVisible(replaceAllowed_ && finder_->canSelectAll());
    show();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
}

void FindBar::close()
{
    hide();
    // The view is held by a QPointer, which turns null if the view is destroyed before the panel.
    if (view_) view_->setFocus(Qt::OtherFocusReason);
}

void FindBar::setReplaceAllowed(bool allowed)
{
    replaceAllowed_ = allowed;
    replaceRow_->setVisible(allowed && finder_->canReplace());
    selectAll_->setVisible(allowed && finder_->canSelectAll());
}

// Must run before each finder call that searches or replaces: the finder does not follow the
// widgets, so it would otherwise work with the text and options of the previous action.
void FindBar::takeOptions()
{
    finder_->needle = findField_->text();
    finder_->options.matchCase = matchCase_->isChecked();
    finder_->options.wholeWord = wholeWord_->isChecked();
}

void FindBar::findNext()
{
    takeOptions();
    finder_->findNext();
}

void FindBar::findPrevious()
{
    takeOptions();
    finder_->findPrevious();
}

void FindBar::selectAllMatches()
{
    // Alt+Return arrives here even while the button is hidden, so the finder is asked again.
    if (!finder_->canSelectAll()) return;
    takeOptions();
    finder_->selectAll();
}

void FindBar::showOutcome(TextFinder::Outcome outcome, qsizetype count)
{
    switch (outcome) {
    case TextFinder::Outcome::found:
        status_->clear();
        break;
    case TextFinder::Outcome::notFound:
        // An empty field has nothing to look for, so the label stays blank instead of reporting a
        // failure.
        status_->setText(findField_->text().isEmpty() ? QString() : tr("Not found"));
        break;
    case TextFinder::Outcome::replaced:
        // tr puts the count in place of %n and picks the plural form by it: 3 gives "3 replaced"
        // when no translation is loaded.
        status_->setText(tr("%n replaced", nullptr, int(count)));
        break;
    case TextFinder::Outcome::selected:
        status_->setText(tr("%n selected", nullptr, int(count)));
        // Typing now replaces every match: the text takes the focus, unless
        // the user has put it outside the panel meanwhile.
        if (QWidget* focus = window()->focusWidget(); view_ && focus && isAncestorOf(focus))
            view_->setFocus(Qt::OtherFocusReason);
        break;
    case TextFinder::Outcome::tooManyToSelect:
        status_->setText(tr("%n matches: too many to select", nullptr, int(count)));
        break;
    }
}

bool FindBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // In the replace field Return replaces whatever the modifiers. In the find field Alt
            // is tested before Shift, so Alt+Shift+Return selects all matches.
            if (watched == replaceField_) {
                takeOptions();
                finder_->replace(replaceField_->text());
            } else if (key->modifiers() & Qt::AltModifier) {
                selectAllMatches();
            } else if (key->modifiers() & Qt::ShiftModifier) {
                findPrevious();
            } else {
                findNext();
            }
            // Consumed even if nothing was found or selected, so that Return does not travel on to
            // the window around the panel.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace dravo
