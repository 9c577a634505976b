#include "editor/DocumentFinder.h"

#include "editor/CotTextView.h"
#include "editor/SoftBreaks.h"

#include <QCoreApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>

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

    // Made on a pool thread from the raw characters and the document
    // positions of the soft breaks.
    static std::shared_ptr<const Snapshot> make(QString raw, const std::vector<qsizetype>& softBreaks)
    {
        auto snapshot = std::make_shared<Snapshot>();
        if (softBreaks.empty()) {
            snapshot->text = std::move(raw);
            return snapshot;
        }
        snapshot->text.reserve(raw.size() - qsizetype(softBreaks.size()));
        snapshot->breaks.reserve(softBreaks.size());
        qsizetype from = 0;
        for (const qsizetype position : softBreaks) {
            snapshot->text.append(QStringView(raw).mid(from, position - from));
            snapshot->breaks.push_back(snapshot->text.size());
            from = position + 1;
        }
        snapshot->text.append(QStringView(raw).mid(from));
        return snapshot;
    }
};

DocumentFinder::DocumentFinder(CotTextView* view, QObject* parent) : QObject(parent), view_(view)
{
    connect(view->document(), &QTextDocument::contentsChange, this, [this] { textChanged(); });
}

DocumentFinder::~DocumentFinder() = default;

void DocumentFinder::textChanged()
{
    ++textState_;
    snapshot_.reset();
    current_.reset();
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

void DocumentFinder::start(Kind kind, QString replacement)
{
    if (!view_ || needle.isEmpty()) {
        ++generation_;
        searching_ = false;
        emit finished(Outcome::notFound, 0);
        return;
    }
    const quint64 generation = ++generation_;
    const quint64 textState = textState_;
    searching_ = true;

    // What the pool thread needs: the characters (a copy the document makes
    // quickly) unless they are at hand from an earlier search.
    std::shared_ptr<const Snapshot> snapshot = snapshot_;
    QString raw;
    std::vector<qsizetype> softBreaks;
    if (!snapshot) {
        const QTextDocument& document = *view_->document();
        raw = document.toRawText();
        if (view_->hasSoftBreaks()) {
            for (QTextBlock block = document.firstBlock().next(); block.isValid(); block = block.next())
                if (SoftBreaks::startsAfterSoftBreak(block)) softBreaks.push_back(block.position() - 1);
        }
    }
    const QTextCursor cursor = view_->textCursor();
    const qsizetype from = kind == Kind::backward ? cursor.selectionStart() : cursor.selectionEnd();
    const QString wanted = needle;
    const FindOptions how = options;

    QPointer<DocumentFinder> self(this);
    QThreadPool::globalInstance()->start([self, snapshot, raw = std::move(raw), softBreaks = std::move(softBreaks),
                                          kind, from, wanted, how, generation, textState,
                                          replacement = std::move(replacement)]() mutable {
        if (!snapshot) snapshot = Snapshot::make(std::move(raw), softBreaks);
        std::vector<std::pair<int, int>> ranges;
        if (kind == Kind::all) {
            for (const auto match : TextSearch::findAll(snapshot->text, wanted, how))
                ranges.push_back(snapshot->documentRange(match));
        } else if (auto match = TextSearch::findWrapping(snapshot->text, wanted, how, snapshot->textIndex(from),
                                                         kind == Kind::backward)) {
            ranges.push_back(snapshot->documentRange(*match));
        }
        QMetaObject::invokeMethod(
            qApp,
            [self, snapshot = std::move(snapshot), ranges = std::move(ranges), kind, generation, textState,
             replacement = std::move(replacement)] {
                if (!self || !self->view_ || generation != self->generation_) return;
                self->searching_ = false;
                if (textState != self->textState_) {
                    // The text changed meanwhile: the ranges may be stale.
                    self->start(kind, replacement);
                    return;
                }
                self->snapshot_ = snapshot;
                CotTextView* view = self->view_;
                if (ranges.empty()) {
                    emit self->finished(Outcome::notFound, 0);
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
                QTextCursor cursor = view->textCursor();
                cursor.setPosition(start);
                cursor.setPosition(start + length, QTextCursor::KeepAnchor);
                view->setTextCursor(cursor);
                view->ensureCursorVisible();
                self->current_ = ranges.front();
                emit self->finished(Outcome::found, 1);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace dravo
