#include "editor/DocumentFinder.h"

#include "editor/CotTextView.h"
#include "editor/SoftBreaks.h"
#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace dravo {

// The value's characters as the document holds them, soft breaks taken out.
struct DocumentFinder::Snapshot {
    QString text;
    // Text indexes before which a soft break stood, ascending.
    std::vector<qsizetype> breaks;

    // Document position of a text index that starts a match (a soft break
    // right before it lies before the match) or ends one.
    qsizetype startInDocument(qsizetype index) const
    {
        return index + (std::upper_bound(breaks.begin(), breaks.end(), index) - breaks.begin());
    }
    qsizetype endInDocument(qsizetype index) const
    {
        return index + (std::lower_bound(breaks.begin(), breaks.end(), index) - breaks.begin());
    }
    qsizetype textIndex(qsizetype position) const
    {
        // The k-th break stood at document position breaks[k] + k.
        qsizetype low = 0;
        qsizetype high = qsizetype(breaks.size());
        while (low < high) {
            const qsizetype mid = (low + high) / 2;
            if (breaks[size_t(mid)] + mid < position)
                low = mid + 1;
            else
                high = mid;
        }
        return position - low;
    }
    std::pair<int, int> documentRange(TextSearch::Match match) const
    {
        const qsizetype start = startInDocument(match.first);
        const qsizetype end = match.second == 0 ? start : endInDocument(match.first + match.second);
        return {int(start), int(end - start)};
    }
};

DocumentFinder::DocumentFinder(CotTextView* view, QObject* parent) : TextFinder(parent), view_(view)
{
    connect(view->document(), &QTextDocument::contentsChange, this, [this] { textChanged(); });
}

void DocumentFinder::textChanged()
{
    ++textState_;
    // The copy of a big value is let go off the main thread.
    releaseInBackground(std::move(snapshot_));
    copy_.reset();
    current_.reset();
    // A request waiting for the copy waits for one of the new text.
    if (pending_)
        startCopy();
}

void DocumentFinder::releaseInBackground(std::shared_ptr<const Snapshot> snapshot)
{
    if (!snapshot)
        return;
    if (snapshot->text.size() < (1 << 20)) {
        snapshot.reset();
        return;
    }
    startInThreadPool([snapshot = std::move(snapshot)]() mutable { snapshot.reset(); });
}

// The snapshot being made, a slice at a time.
struct DocumentFinder::Copy {
    std::shared_ptr<Snapshot> snapshot = std::make_shared<Snapshot>();
    int next = 0;  // position of the next block to copy
};

DocumentFinder::~DocumentFinder() = default;

void DocumentFinder::startCopy()
{
    copy_ = std::make_unique<Copy>();
    copy_->snapshot->text.reserve(view_->document()->characterCount());
    scheduleCopy();
}

void DocumentFinder::scheduleCopy()
{
    if (copyScheduled_)
        return;
    copyScheduled_ = true;
    // A timer, not a posted call: input, paint and other timers get their
    // turns between slices.
    QTimer::singleShot(0, this, &DocumentFinder::copySlice);
}

void DocumentFinder::copySlice()
{
    copyScheduled_ = false;
    if (!view_ || !copy_)
        return;
    // A block at a time, for at most a slice of time per turn of the event
    // loop: a value of many megabytes never holds the window still. Blocks
    // are short: long lines are held in pieces (SoftBreaks).
    QElapsedTimer clock;
    clock.start();
    const QTextDocument& document = *view_->document();
    const bool soft = view_->hasSoftBreaks();
    Snapshot& snapshot = *copy_->snapshot;
    QTextBlock block = document.findBlock(copy_->next);
    for (int count = 1; block.isValid(); ++count) {
        snapshot.text += block.text();
        const QTextBlock next = block.next();
        if (next.isValid()) {
            if (soft && SoftBreaks::startsAfterSoftBreak(next))
                snapshot.breaks.push_back(snapshot.text.size());
            else
                snapshot.text += QChar(QChar::ParagraphSeparator);
        }
        block = next;
        if (count % 16 == 0 && clock.elapsed() >= copySliceMs)
            break;
    }
    if (block.isValid()) {
        copy_->next = block.position();
        scheduleCopy();
        return;
    }
    snapshot_ = std::move(copy_->snapshot);
    copy_.reset();
    if (auto request = std::exchange(pending_, std::nullopt))
        search(*request);
}

bool DocumentFinder::canReplace() const
{
    return view_ && !view_->isReadOnly();
}

QString DocumentFinder::selectionToFind() const
{
    if (!view_) return {};
    const QTextCursor cursor = view_->textCursor();
    if (!cursor.hasSelection() || cursor.selectionEnd() - cursor.selectionStart() > 1000) return {};
    const QString selected =
        SoftBreaks::rawTextWithout(*view_->document(), cursor.selectionStart(), cursor.selectionEnd());
    return selected.contains(QChar(QChar::ParagraphSeparator)) ? QString() : selected;
}

void DocumentFinder::replace(const QString& replacement)
{
    if (!view_ || view_->isReadOnly() || !current_) {
        findNext();
        return;
    }
    const QTextCursor cursor = view_->textCursor();
    const auto [start, length] = *current_;
    if (cursor.selectionStart() != start || cursor.selectionEnd() != start + length) {
        findNext();
        return;
    }
    view_->replaceTextInRanges({replacement}, {{start, length}}, {{start + int(replacement.size()), 0}});
    findNext();
}

void DocumentFinder::replaceAll(const QString& replacement)
{
    if (!view_ || view_->isReadOnly()) return;
    start(Kind::all, replacement);
}

void DocumentFinder::selectAll()
{
    if (!view_ || view_->isReadOnly()) return;
    start(Kind::select);
}

void DocumentFinder::start(Kind kind, QString replacement)
{
    if (!view_ || needle.isEmpty()) {
        ++generation_;
        pending_.reset();
        searching_ = false;
        emit finished(Outcome::notFound, 0);
        return;
    }
    searching_ = true;
    const Request request{kind, std::move(replacement), needle, options, ++generation_};
    if (snapshot_) {
        pending_.reset();
        search(request);
        return;
    }
    // The characters are copied first, in slices (see copySlice); the last
    // request made meanwhile runs when they are in.
    pending_ = request;
    if (!copy_)
        startCopy();
}

void DocumentFinder::search(const Request& request)
{
    const Kind kind = request.kind;
    const quint64 generation = request.generation;
    const quint64 textState = textState_;
    std::shared_ptr<const Snapshot> snapshot = snapshot_;
    const QTextCursor cursor = view_->textCursor();
    const qsizetype from = kind == Kind::backward ? cursor.selectionStart() : cursor.selectionEnd();
    const QString wanted = request.needle;
    const FindOptions how = request.options;

    QPointer<DocumentFinder> self(this);
    startInThreadPool([self, snapshot, kind, from, wanted, how, generation, textState,
                       replacement = request.replacement]() mutable {
        std::vector<std::pair<int, int>> ranges;
        if (kind == Kind::all || kind == Kind::select) {
            for (const auto& match : TextSearch::findAll(snapshot->text, wanted, how))
                ranges.push_back(snapshot->documentRange(match));
        } else if (auto match = TextSearch::findWrapping(snapshot->text, wanted, how, snapshot->textIndex(from),
                                                         kind == Kind::backward)) {
            ranges.push_back(snapshot->documentRange(*match));
        }
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, ranges = std::move(ranges), kind, generation, textState,
             replacement = std::move(replacement)] {
                if (!self || !self->view_ || generation != self->generation_) return;
                self->searching_ = false;
                if (textState != self->textState_) {
                    // The text changed meanwhile: the ranges may be stale.
                    self->start(kind, replacement);
                    return;
                }
                CotTextView* view = self->view_;
                if (ranges.empty()) {
                    emit self->finished(Outcome::notFound, 0);
                    return;
                }
                if (kind == Kind::select) {
                    if (view->isReadOnly()) return;
                    if (ranges.size() > CotTextView::maximumSelections) {
                        emit self->finished(Outcome::tooManyToSelect, qsizetype(ranges.size()));
                        return;
                    }
                    // The match at or after the main caret stays the main
                    // selection, so the view does not jump.
                    const int caret = view->textCursor().selectionStart();
                    SelectionList list;
                    for (const auto& [start, length] : ranges) {
                        if (start < caret) ++list.main;
                        list.ranges.push_back({start, start + length});
                    }
                    if (list.main >= list.ranges.size()) list.main = 0;
                    view->setSelections(list);
                    view->ensureCursorVisible();
                    emit self->finished(Outcome::selected, qsizetype(ranges.size()));
                    return;
                }
                if (kind == Kind::all) {
                    if (view->isReadOnly()) return;
                    QStringList texts;
                    texts.reserve(qsizetype(ranges.size()));
                    for (size_t i = 0; i < ranges.size(); ++i) texts.append(replacement);
                    view->replaceTextInRanges(texts, ranges);
                    emit self->finished(Outcome::replaced, qsizetype(ranges.size()));
                    return;
                }
                const auto [start, length] = ranges.front();
                view->setSingleSelection(start, start + length);
                view->ensureCursorVisible();
                self->current_ = ranges.front();
                emit self->finished(Outcome::found, 1);
            }),
            Qt::QueuedConnection);
    });
}

}  // namespace dravo
