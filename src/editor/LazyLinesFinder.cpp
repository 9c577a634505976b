/*
 * Searches a view's text line by line on the thread pool and brings the first match back as the
 * view's selection. A request bumps a shared counter and carries the new value; the worker and the
 * callback queued to the application object compare the two, so a superseded search stops and its
 * result is dropped. The worker keeps the lines and the counter alive through shared pointers and
 * leaves the finder and the view to the callback.
 */
#include "editor/LazyLinesFinder.h"

#include "editor/LazyLineView.h"
#include "platform/ThreadPool.h"
#include "runtime/Sanitizers.h"

#include <QCoreApplication>

#include <optional>

namespace dravo {

namespace {
struct Found {
    qsizetype line;
    TextSearch::Match match;
};

// The first match after (before) `from`, going round the text once; none
// when there is none or the request was superseded (`stale`).
template <class Stale>
std::optional<Found> search(const LazyLines& lines, QStringView needle, FindOptions options, LinePosition from,
                            bool backward, const Stale& stale)
{
    const qsizetype count = std::max<qsizetype>(1, lines.lineCount());
    for (qsizetype step = 0; step <= count; ++step) {
        if (step % 256 == 255 && stale()) return std::nullopt;
        const qsizetype line = backward ? ((from.line - step) % count + count) % count : (from.line + step) % count;
        const QString text = lines.text(line);
        std::optional<TextSearch::Match> match;
        if (backward)
            match = TextSearch::findBackward(text, needle, options, step == 0 ? from.column : text.size());
        else
            match = TextSearch::findForward(text, needle, options, step == 0 ? from.column : 0);
        if (match) return Found{line, *match};
    }
    return std::nullopt;
}
}  // namespace

LazyLinesFinder::LazyLinesFinder(LazyLineView* view, QObject* parent) : TextFinder(parent), view_(view) {}

LazyLinesFinder::~LazyLinesFinder()
{
    // The worker shares the counter, so it can still read this and stop after the finder is gone.
    ++*generation_;
}

void LazyLinesFinder::cancel()
{
    ++*generation_;
    searching_ = false;
}

QString LazyLinesFinder::selectionToFind() const
{
    if (!view_ || !view_->lines() || !view_->hasSelection()) return {};
    const LinePosition start = view_->selectionStart();
    const LinePosition end = view_->selectionEnd();
    if (start.line != end.line || end.column - start.column > 1000) return {};
    return view_->lines()->text(start.line, start.column, end.column - start.column);
}

void LazyLinesFinder::find(bool backward)
{
    const quint64 generation = ++*generation_;
    std::shared_ptr<const LazyLines> lines = view_ ? view_->lines() : nullptr;
    if (!lines || needle.isEmpty()) {
        searching_ = false;
        emit finished(Outcome::notFound, 0);
        return;
    }
    searching_ = true;
    // Going on from the selection's far edge keeps a match just selected from being found again at
    // once.
    const LinePosition from = backward ? view_->selectionStart() : view_->selectionEnd();
    QPointer<LazyLinesFinder> self(this);
    startInThreadPool([self, lines, wanted = needle, how = options, from, backward, generation,
                       current = generation_] {
        const auto stale = [&] { return current->load() != generation; };
        const std::optional<Found> found = search(*lines, wanted, how, from, backward, stale);
        if (stale()) return;
        QMetaObject::invokeMethod(
            qApp,
            vantor::handedOff([self, lines, found, generation] {
                if (!self || self->generation_->load() != generation) return;
                self->searching_ = false;
                LazyLineView* view = self->view_;
                // The positions found hold only for the text searched, so a view showing another
                // one by now is left alone.
                if (!found || !view || view->lines() != lines) {
                    emit self->finished(Outcome::notFound, 0);
                    return;
                }
                const auto [start, length] = found->match;
                view->setSelection({found->line, start}, {found->line, start + length});
                view->ensureCaretVisible(true);
                emit self->finished(Outcome::found, 1);
            }),
            Qt::QueuedConnection);
    });
}

}  // namespace dravo
