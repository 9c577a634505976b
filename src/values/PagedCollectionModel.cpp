/*
 * Keeps the fetched pages of a collection beside the cursor that came with each, and moves through
 * them by page number. A page not yet cached goes from fetchNext to fill, which repeats requests
 * until it has enough rows, and ends in finishPage or failPage. Delegate futures are moved to the
 * main thread before their callbacks touch any member. Resets and reloads raise the generation, by
 * which late replies are recognised and ignored. Writes go through the delegate first and change
 * the cached row only after they succeed.
 */
#include "values/PagedCollectionModel.h"

#include "model/DravoError.h"
#include "model/RatingManager.h"
#include "platform/MainThreadExecutor.h"
#include "platform/SettingsStore.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace dravo {

namespace {

// The largest COUNT a filtered scan grows to: enough that a miss through a
// million fields takes a few hundred round trips, small enough that one
// round never keeps the server long.
constexpr int filteredCountLimit = 10000;

// Gives a rejected row number the same shape as a failed write, so callers handle both through the
// future.
vantor::Future<void> failedNow(const QString& text)
{
    return vantor::makeFailedFuture<void>(MainThreadExecutor::shared(), DravoError::assertionFailed(text));
}

} // namespace

// The delegate is called here already, so it must be non-null and ready to answer initialCursor. A
// page size below 1 becomes 1, which also keeps the division in pageCount valid. The cursor is
// asked for ascending order to agree with the initial value of ascending_.
PagedCollectionModel::PagedCollectionModel(PagedCollectionDelegate* delegate, int pageSize, QObject* parent)
    : QObject(parent), delegate_(delegate), pageSize_(std::max(1, pageSize)),
      initialCursor_(delegate->initialCursor(true))
{
}

int PagedCollectionModel::pageSizeSetting()
{
    const qint64 size = SettingsStore::standard().integer(QString::fromLatin1(SettingsKeys::pageSize));
    // Clamped as a 64-bit number before the cast, so a huge setting cannot wrap when narrowed to
    // int.
    return int(std::clamp<qint64>(size, 1, 1000000));
}

void PagedCollectionModel::start()
{
    readLength();
    nextPage();
}

void PagedCollectionModel::readLength()
{
    const quint64 generation = generation_;
    // Takes the flag and clears it in one step, so just this request carries the question of
    // whether the deletion emptied the key; a later plain read does not ask it again.
    const bool afterDeletion = std::exchange(deletedSinceLengthRead_, false);
    QPointer<PagedCollectionModel> self(this);
    hopToMainThread(delegate_->contentLength())
        .whenComplete([self, generation, afterDeletion](const vantor::Result<std::optional<qint64>>& length) {
            // A failed length leaves the count unknown; it shows nothing.
            if (!self || !length.ok())
                return;
            // Only the displayed count depends on the generation. The check for a vanished key
            // below runs even after a reset, since a reset does not bring the key back.
            if (generation == self->generation_)
                self->updateLength(length.value());
            // Last: whoever hears it may take the view, and this model, away.
            if (afterDeletion && length.value() == 0 && !self->delegate_->keepsEmptyKey())
                emit self->keyRemoved();
        });
}

// During a fetch currentPage_ is one past the cached pages, so the shared empty vector is
// returned. The reference points into the cache and must not be kept across a call that may change
// the pages.
const std::vector<Field>& PagedCollectionModel::rows() const
{
    static const std::vector<Field> none;
    if (currentPage_ >= 1 && currentPage_ <= int(pages_.size()))
        return pages_[currentPage_ - 1];
    return none;
}

std::optional<Field> PagedCollectionModel::rowAt(int row) const
{
    const auto& shown = rows();
    if (row < 0 || row >= int(shown.size()))
        return std::nullopt;
    return shown[row];
}

void PagedCollectionModel::updateLength(std::optional<qint64> length)
{
    length_ = length;
    emit stateChanged();
}

// Uses the real sizes of the cached pages, because a scan may return more or fewer rows than asked
// for. With length 250, page size 100 and one cached page of 120 rows, the remaining 130 rows make
// two pages, so the result is 3. If the cache holds more rows than the length says, the rest
// counts as zero.
std::optional<qint64> PagedCollectionModel::pageCount() const
{
    if (!length_)
        return std::nullopt;
    qint64 cachedRows = 0;
    for (const auto& page : pages_)
        cachedRows += qint64(page.size());
    const double rest = std::ceil(double(*length_ - cachedRows) / double(pageSize_));
    return qint64(pages_.size()) + std::max<qint64>(0, qint64(rest));
}

// True before the first fetch, while the last cached cursor is not the end mark, or when a later
// page is already cached.
bool PagedCollectionModel::canGoForward() const
{
    return cursors_.empty() || cursors_.back() != initialCursor_ || currentPage_ < int(cursors_.size());
}

QString PagedCollectionModel::pageLabel() const
{
    if (currentPage_ < 1)
        return QStringLiteral("  ...  ");
    const auto total = pageCount();
    // The length counts the whole collection, not the matches, so no total is shown under a
    // filter. The "~" marks a total that may still shift; it goes once the page shown is the last
    // one counted.
    if (total && !search_) {
        const QString count = (*total == currentPage_ ? QString() : QStringLiteral("~")) + QString::number(*total);
        return tr(" Page %1 of %2 ").arg(currentPage_).arg(count);
    }
    return tr(" Page %1 ").arg(currentPage_);
}

QString PagedCollectionModel::countLabel(int selectedRows) const
{
    if (busy_ && search_ && scanned_ > 0) {
        // The scanned figure adds up COUNT hints and can pass the real length, hence the cap.
        if (length_)
            return tr("Searching... about %1 of %2 scanned").arg(std::min(scanned_, *length_)).arg(*length_);
        return tr("Searching... about %1 scanned").arg(scanned_);
    }
    if (busy_)
        return tr("Loading...");
    if (!length_)
        return {};
    if (search_)
        return selectedRows == 0 ? QString() : tr("%1 selected").arg(selectedRows);
    if (selectedRows == 0)
        return *length_ == 1 ? tr("1 row") : tr("%1 rows").arg(*length_);
    return tr("%1 of %2 selected").arg(selectedRows).arg(*length_);
}

void PagedCollectionModel::setBusy(bool busy)
{
    busy_ = busy;
    emit stateChanged();
}

// `completion` runs at once for a cached page and after the fetch otherwise. If the model is busy
// or at the end, nothing starts and it is not called.
void PagedCollectionModel::nextPage(std::function<void()> completion)
{
    if (currentPage_ < int(cursors_.size())) {
        ++currentPage_;
        emit pageChanged();
        emit stateChanged();
        if (completion)
            completion();
        return;
    }
    // Past the end mark there is nothing to fetch: asking from the last
    // cursor would start the collection over as one more page.
    if (busy_ || !canGoForward())
        return;
    fetchNext(std::move(completion));
}

// Refused while a new page is being fetched, when currentPage_ lies past the cache: the fetch
// counts on that number when it finishes or fails.
void PagedCollectionModel::previousPage()
{
    if (currentPage_ <= 1 || currentPage_ > int(pages_.size()))
        return;
    --currentPage_;
    emit pageChanged();
    emit stateChanged();
}

// Does not check for a running fetch itself. Callers must be idle or have raised the generation
// first, or two fetches would append to the same cache.
void PagedCollectionModel::fetchNext(std::function<void()> completion)
{
    PageRequest request;
    request.cursor = cursors_.empty() ? initialCursor_ : cursors_.back();
    request.count = pageSize_;
    request.ascending = ascending_;
    request.sorted = sorted_;
    request.search = search_;
    // Advanced before the reply so that the view shows the new page number with no rows; failPage
    // takes it back.
    ++currentPage_;
    pageError_.clear();
    busy_ = true;
    scanned_ = 0;
    stopRequested_ = false;
    emit pageChanged();
    emit stateChanged();
    fill(generation_, std::move(request), 0, {}, std::move(completion));
}

// One round of gathering a page; it calls itself with the next cursor and the rows so far. `tries`
// is 0 for the first round, so without a filter the last possible round has `tries` equal to
// maxFetchesPerPage - 1.
void PagedCollectionModel::fill(quint64 generation, PageRequest request, int tries, std::vector<Field> gathered,
                                std::function<void()> completion)
{
    QPointer<PagedCollectionModel> self(this);
    hopToMainThread(delegate_->fetchPage(request))
        .whenComplete([self, generation, request, tries, gathered = std::move(gathered),
                       completion = std::move(completion)](const vantor::Result<Page>& result) mutable {
            // A stale reply must leave busy_ alone as well, since that flag now belongs to the
            // fetch the reset started.
            if (!self || generation != self->generation_)
                return;
            if (!result.ok())
                return self->failPage(generation, result.error(), std::move(completion));
            const Page& page = result.value();
            if (page.length)
                self->length_ = page.length;
            gathered.insert(gathered.end(), page.rows.begin(), page.rows.end());
            const int size = self->pageSize_;
            const bool ended = page.nextCursor == self->initialCursor_;
            const bool sparse = int(gathered.size()) < size / 2;
            // A sparse result (a filter that matches little, a scan whose
            // COUNT is only a hint) asks for more at once; under a filter the
            // scan goes on until the page is full, the scan ends or the user
            // stops it, saying how far it has come.
            const bool searching = request.search && int(gathered.size()) < size;
            if (!ended && !self->stopRequested_ && ((sparse && tries < maxFetchesPerPage - 1) || searching)) {
                // Added before COUNT is raised below, so the estimate grows by what the answered
                // request asked for.
                if (request.search)
                    self->scanned_ += request.count;
                // Once raised the COUNT stays raised; past the usual rounds it
                // grows further, to a bound.
                if (tries > 2 || int(gathered.size()) < size / 10)
                    request.count = std::max(request.count,
                                             qint64(size) * 10 <= 1000 ? size * 10 : std::max(1000, 2 * size));
                // Reached only under a filter. From 1000 the COUNT goes to 2000, 4000, 8000 and
                // then stays at 10000.
                if (tries >= maxFetchesPerPage - 1)
                    request.count = std::min(std::max(request.count * 2, size), filteredCountLimit);
                request.cursor = page.nextCursor;
                if (request.search)
                    emit self->stateChanged();
                self->fill(generation, request, tries + 1, std::move(gathered), std::move(completion));
                return;
            }
            // The length travels as none because it was stored above when the reply came in.
            self->finishPage(generation, Page{page.nextCursor, std::move(gathered), std::nullopt},
                             std::move(completion));
        });
}

// Only sets a flag, which fill reads when the reply under way arrives. That reply's rows are still
// kept, and its cursor is where the next page continues.
void PagedCollectionModel::stopSearching()
{
    if (searching())
        stopRequested_ = true;
}

void PagedCollectionModel::finishPage(quint64, Page page, std::function<void()> completion)
{
    scanned_ = 0;
    stopRequested_ = false;
    // Pages and cursors are appended together and must stay equally long: the cursor at an index
    // is where the page after that index starts.
    pages_.push_back(std::move(page.rows));
    cursors_.push_back(page.nextCursor);
    busy_ = false;
    emit pageChanged();
    emit stateChanged();
    if (completion)
        completion();
}

void PagedCollectionModel::failPage(quint64, const vantor::Error& error, std::function<void()> completion)
{
    // The page was not fetched: the view goes back to the last page it had,
    // idle, and says why.
    busy_ = false;
    // With two pages cached and the third failing, this returns to 2; a failed first page returns
    // to 0.
    currentPage_ = std::min(currentPage_ - 1, int(pages_.size()));
    const QString message = QString::fromStdString(error.message());
    const DravoError wrapped = DravoError::wrap(error);
    pageError_ = wrapped.errorDescription().isEmpty() ? message : wrapped.errorDescription();
    emit pageChanged();
    emit stateChanged();
    // WRONGTYPE is the error Redis gives for a command that does not fit the key's type. It goes
    // to the callback instead of pageFailed, and a cancellation by the user raises neither.
    if (message.contains(QLatin1String("WRONGTYPE"))) {
        if (wrongTypeCallback)
            wrongTypeCallback();
    } else if (!wrapped.isUserCanceled()) {
        emit pageFailed(pageError_);
    }
    if (completion)
        completion();
}

void PagedCollectionModel::reloadCurrentPage(std::function<void()> completion)
{
    // Must come before readLength and fetchNext, which both note the generation their replies are
    // checked against.
    ++generation_;
    busy_ = false;
    if (currentPage_ > 0) {
        --currentPage_;
        // On page 3 of 5, currentPage_ is now 2, so pages 3 to 5 and their cursors go. fetchNext
        // then asks from the cursor of page 2 and counts up to 3 again.
        pages_.resize(std::min<size_t>(pages_.size(), size_t(currentPage_)));
        cursors_.resize(pages_.size());
        currentPage_ = int(pages_.size());
    }
    // Rows added or deleted change the count the footer shows.
    readLength();
    fetchNext(std::move(completion));
}

// The length is kept, as neither a filter nor a sort direction changes how many elements the
// collection has.
void PagedCollectionModel::resetPages()
{
    ++generation_;
    busy_ = false;
    pages_.clear();
    cursors_.clear();
    currentPage_ = 0;
    fetchNext({});
}

void PagedCollectionModel::setSearchCriteria(std::optional<SearchCriteria> criteria)
{
    if (criteria == search_)
        return;
    search_ = std::move(criteria);
    resetPages();
}

void PagedCollectionModel::setAscendingSort(bool ascending)
{
    ascending_ = ascending;
    sorted_ = true;
    // The start cursor can depend on the direction and is also the end mark, so it has to be
    // replaced before resetPages fetches with it.
    initialCursor_ = delegate_->initialCursor(ascending);
    resetPages();
}

// Shared end of the row writes. Generation and page are noted before the write finishes, so a row
// that has the same number on another page is not touched.
vantor::Future<void> PagedCollectionModel::patchAfter(vantor::Future<void> write, int row, const Field& before,
                                                      const Field& after)
{
    const quint64 generation = generation_;
    const int page = currentPage_;
    QPointer<PagedCollectionModel> self(this);
    RatingManager* counter = reviewCounter;
    return hopToMainThread(write).map([self, generation, page, row, before, after, counter] {
        // A saved row counts towards the review request, shown or not.
        RatingManager& rating = counter ? *counter : RatingManager::shared();
        rating.addEvent(ReviewEvent::moderate);
        rating.checkReviewRequest();
        if (self)
            emit self->written();
        // Only the row the write started from, still on screen, is patched.
        if (!self || generation != self->generation_ || page != self->currentPage_ ||
            page > int(self->pages_.size()))
            return;
        auto& rows = self->pages_[page - 1];
        // Comparing with `before` keeps the patch off a row that was changed by another write in
        // the meantime.
        if (row < 0 || row >= int(rows.size()) || rows[row] != before)
            return;
        rows[row] = after;
        emit self->rowChanged(row);
    });
}

vantor::Future<void> PagedCollectionModel::setContent(int row, const QByteArray& content)
{
    const auto before = rowAt(row);
    if (!before)
        return failedNow(QStringLiteral("Out of bounds"));
    return patchAfter(delegate_->setContent(*before, content), row, *before, Field{before->name, content});
}

// The local patch keeps the row at its place, even if the new name would sort elsewhere; a reload
// fetches the server's order.
vantor::Future<void> PagedCollectionModel::renameField(int row, const QByteArray& name)
{
    const auto before = rowAt(row);
    if (!before)
        return failedNow(QStringLiteral("Out of bounds"));
    return patchAfter(delegate_->renameField(*before, name), row, *before, Field{name, before->content});
}

vantor::Future<void> PagedCollectionModel::updateRow(int row, const Field& updated)
{
    const auto before = rowAt(row);
    if (!before)
        return failedNow(QStringLiteral("Out of bounds"));
    return patchAfter(delegate_->updateField(*before, updated), row, *before, updated);
}

// Takes `before` from the caller, because the page may have changed since the conflicting write
// began. The row number is not checked first: the write goes ahead regardless, and patchAfter
// skips the patch if the row no longer fits.
vantor::Future<void> PagedCollectionModel::overwriteRow(int row, const Field& before, const Field& updated,
                                                       const QByteArray& found)
{
    return patchAfter(delegate_->overwriteField(before, updated, found), row, before, updated);
}

// All rows are copied before anything is sent, so one bad row number fails the call with nothing
// deleted. An empty list succeeds without asking the delegate.
vantor::Future<void> PagedCollectionModel::deleteRows(const std::vector<int>& rowNumbers, bool asked)
{
    std::vector<Field> fields;
    for (int row : rowNumbers) {
        const auto field = rowAt(row);
        if (!field)
            return failedNow(QStringLiteral("Out of bounds"));
        fields.push_back(*field);
    }
    if (fields.empty())
        return vantor::makeSucceededFuture(MainThreadExecutor::shared());
    setBusy(true);
    QPointer<PagedCollectionModel> self(this);
    auto done = hopToMainThread(delegate_->deleteFields(fields, asked));
    done.whenComplete([self](const vantor::Result<void>& result) {
        if (!self)
            return;
        self->setBusy(false);
        if (result.ok()) {
            // Set before the reload, whose readLength consumes it and can then emit keyRemoved. A
            // failed deletion skips this and leaves the page as it was.
            emit self->written();
            // The length read with the page tells whether the key is left.
            self->deletedSinceLengthRead_ = true;
            self->reloadCurrentPage();
        }
    });
    return done;
}

} // namespace dravo
