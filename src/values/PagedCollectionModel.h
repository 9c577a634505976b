#pragma once

#include "values/PagedCollection.h"

#include <QObject>

#include <functional>

namespace dravo {

class RatingManager;

// The pages of one collection value, fetched through a per-type delegate
// and cached so that stepping back and forth asks nothing of the server.
// A page that comes back short is topped up by at most five further
// fetches with a growing COUNT; under a filter the scan goes on until the
// page is full or the collection has been scanned to its end, unless the
// user stops it (the page then shows what was found). Every reset (search, sort, reload) starts a
// new generation: a page, length or write of an earlier generation is
// dropped when it arrives, never applied to the new state. QtCore only;
// main thread.
class PagedCollectionModel : public QObject {
    Q_OBJECT
public:
    // Fetches per page, the first included.
    static constexpr int maxFetchesPerPage = 6;

    // `delegate` must outlive the model (the per-type view owns both).
    PagedCollectionModel(PagedCollectionDelegate* delegate, int pageSize, QObject* parent = nullptr);

    // The page size of the "pageSize" setting, kept within 1 … 1,000,000.
    static int pageSizeSetting();

    // Called when a read finds that the key holds another type now.
    std::function<void()> wrongTypeCallback;
    // The review-request counter a saved row counts towards: the program's
    // (its version read from the application) unless set; it must outlive
    // the writes. Tests give one made with a version of their own.
    RatingManager* reviewCounter = nullptr;

    // The first load: the length and the first page, independently.
    void start();
    // The next page: from the cache, else fetched (nothing while busy).
    void nextPage(std::function<void()> completion = {});
    // The previous page, always from the cache.
    void previousPage();
    // Fetches the page shown again and drops the later cached pages.
    void reloadCurrentPage(std::function<void()> completion = {});
    // Empties the cache and fetches the first page.
    void resetPages();

    // A new search (none ends it); the same criteria again do nothing.
    void setSearchCriteria(std::optional<SearchCriteria> criteria);
    const std::optional<SearchCriteria>& searchCriteria() const { return search_; }
    // A sort direction from the table header: always resets.
    void setAscendingSort(bool ascending);
    bool ascendingSort() const { return ascending_; }
    // Before the first load: the rows start unsorted (a name column whose
    // sorting is mixed); the first setAscendingSort sorts them.
    void startUnsorted() { sorted_ = false; }
    bool sorted() const { return sorted_; }

    int pageSize() const { return pageSize_; }
    // Number (from 1) of the page shown; 0 before the first; during a fetch
    // already the number of the page being fetched.
    int currentPage() const { return currentPage_; }
    int cachedPageCount() const { return int(pages_.size()); }
    // The rows of the page shown; empty while it is fetched.
    const std::vector<Field>& rows() const;
    std::optional<Field> rowAt(int row) const;
    std::optional<qint64> length() const { return length_; }
    void updateLength(std::optional<qint64> length);
    // Asks the delegate for the collection's length again.
    void readLength();
    // Cached pages plus the rest of the length by page size, rounded up.
    std::optional<qint64> pageCount() const;
    bool busy() const { return busy_; }
    // A filtered page is being gathered: stopSearching ends it with the rows
    // found so far (the next page goes on from there).
    bool searching() const { return busy_ && search_.has_value(); }
    void stopSearching();
    // Roughly how many elements the filtered page has scanned so far.
    qint64 scannedEstimate() const { return scanned_; }
    bool canGoBack() const { return currentPage_ > 1; }
    bool canGoForward() const;
    // Why the last page could not be fetched (empty after a success).
    const QString& pageError() const { return pageError_; }
    quint64 generation() const { return generation_; }
    const QString& initialCursor() const { return initialCursor_; }

    // The page control's middle label and the count label.
    QString pageLabel() const;
    QString countLabel(int selectedRows) const;

    // Writes through the delegate. On success the row shown at `row` is
    // patched in place, but only while the cache has not been reset and the
    // row still holds what the write started from. The futures complete on
    // the main thread; a row outside the page fails at once.
    vantor::Future<void> setContent(int row, const QByteArray& content);
    vantor::Future<void> renameField(int row, const QByteArray& name);
    vantor::Future<void> updateRow(int row, const Field& updated);
    // After a write of `row` that started from `before` failed with a
    // WriteConflict: writes `updated` over what the conflict found
    // (PagedCollectionDelegate::overwriteField), patched as above.
    vantor::Future<void> overwriteRow(int row, const Field& before, const Field& updated, const QByteArray& found);
    // Deletes the rows (asked for by the view beforehand), busy meanwhile;
    // on success the page shown is fetched again.
    vantor::Future<void> deleteRows(const std::vector<int>& rows, bool asked = false);

signals:
    // The rows shown were replaced (page turned, fetched, reset).
    void pageChanged();
    void rowChanged(int row);
    // Busy state, length or labels changed.
    void stateChanged();
    // A page fetch failed for another reason than a wrong type.
    void pageFailed(const QString& message);
    // A write through the model succeeded: the value changed, shown or not.
    void written();
    // Rows deleted through the model were the last: the key is gone with
    // them (a stream stays).
    void keyRemoved();

private:
    void fetchNext(std::function<void()> completion);
    void fill(quint64 generation, PageRequest request, int tries, std::vector<Field> gathered,
              std::function<void()> completion);
    void finishPage(quint64 generation, Page page, std::function<void()> completion);
    void failPage(quint64 generation, const vantor::Error& error, std::function<void()> completion);
    vantor::Future<void> patchAfter(vantor::Future<void> write, int row, const Field& before, const Field& after);
    void setBusy(bool busy);

    PagedCollectionDelegate* delegate_;
    int pageSize_;
    QString initialCursor_;
    std::vector<std::vector<Field>> pages_;
    std::vector<QString> cursors_; // the cursor returned with each cached page
    int currentPage_ = 0;
    bool ascending_ = true;
    bool sorted_ = true;
    std::optional<SearchCriteria> search_;
    std::optional<qint64> length_;
    bool busy_ = false;
    QString pageError_;
    quint64 generation_ = 0;
    qint64 scanned_ = 0;
    bool stopRequested_ = false;
    // Rows were deleted since the length was last asked for.
    bool deletedSinceLengthRead_ = false;
};

} // namespace dravo
