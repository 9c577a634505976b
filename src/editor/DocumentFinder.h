#pragma once

#include "editor/TextFinder.h"

#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace dravo {

class CotTextView;

// Find and replace over a code view's text. A value may be tens of megabytes:
// the main thread only copies the document's characters (once per change of
// the text, a slice per turn of the event loop, so the window never stands
// still) and applies the result; the search itself runs on Qt's thread
// pool. Soft breaks (see SoftBreaks) are no part of the value, so a match may
// run across one. A result that belongs to an earlier request or to an
// earlier state of the text is dropped.
class DocumentFinder : public TextFinder {
    Q_OBJECT
public:
    explicit DocumentFinder(CotTextView* view, QObject* parent = nullptr);
    ~DocumentFinder() override;

    void findNext() override { find(false); }
    void findPrevious() override { find(true); }
    // Replaces the selection when it is the match found last and the text has
    // not changed since, then finds the next match; otherwise only finds it.
    void replace(const QString& replacement) override;
    // Replaces every match as one undoable edit.
    void replaceAll(const QString& replacement) override;
    bool canReplace() const override;
    // At most CotTextView::maximumSelections matches; more are refused.
    void selectAll() override;
    bool canSelectAll() const override { return canReplace(); }
    QString selectionToFind() const override;

    bool isSearching() const override { return searching_; }
    // Document ranges (start, length) of the match selected last; none after
    // any change of the text.
    std::optional<std::pair<int, int>> currentMatch() const { return current_; }

    struct Snapshot;

    // Milliseconds of copying per turn of the event loop.
    static constexpr int copySliceMs = 8;

private:
    enum class Kind { forward, backward, all, select };
    struct Request {
        Kind kind;
        QString replacement;
        QString needle;
        FindOptions options;
        quint64 generation;
    };
    void start(Kind kind, QString replacement = {});
    void find(bool backward) { start(backward ? Kind::backward : Kind::forward); }
    void search(const Request& request);
    void textChanged();
    struct Copy;
    void startCopy();
    void scheduleCopy();
    void copySlice();
    static void releaseInBackground(std::shared_ptr<const Snapshot> snapshot);

    QPointer<CotTextView> view_;
    // The characters searched, once copied; the copy being made.
    std::shared_ptr<const Snapshot> snapshot_;
    std::unique_ptr<Copy> copy_;
    bool copyScheduled_ = false;
    // The request that waits for the copy.
    std::optional<Request> pending_;
    quint64 generation_ = 0;  // of requests
    quint64 textState_ = 0;   // grows on every change of the text
    bool searching_ = false;
    std::optional<std::pair<int, int>> current_;
};

}  // namespace dravo
