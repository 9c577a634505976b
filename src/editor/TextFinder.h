#pragma once

#include "editor/TextSearch.h"

#include <QObject>
#include <QString>

namespace dravo {

// What the find panel (FindBar) drives: a search over one view's text, with
// the needle and options the panel sets before each request. Requests end
// with finished(); a view whose text cannot change finds only.
class TextFinder : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    enum class Outcome { found, notFound, replaced, selected, tooManyToSelect };

    QString needle;
    FindOptions options;

    // Selects the next (previous) match after (before) the selection,
    // starting over at the start (end) of the text when there is none there.
    virtual void findNext() = 0;
    virtual void findPrevious() = 0;
    // Replaces the current match and finds the next; replaces every match.
    // Finders of a read-only text only find.
    virtual void replace(const QString& replacement)
    {
        Q_UNUSED(replacement);
        findNext();
    }
    virtual void replaceAll(const QString& replacement) { Q_UNUSED(replacement); }
    // Whether the text may be changed now (the panel shows its replace row).
    virtual bool canReplace() const { return false; }
    // Selects every match, each a selection of its own (views that edit at
    // several selections).
    virtual void selectAll() {}
    virtual bool canSelectAll() const { return false; }
    // The selection when it suits the find field (one line, not long);
    // empty otherwise.
    virtual QString selectionToFind() const = 0;
    virtual bool isSearching() const = 0;

signals:
    // A request ended: found (the match is selected), not found, replaced or
    // selected (count: how many), or too many matches to select (count: how
    // many there are).
    void finished(TextFinder::Outcome outcome, qsizetype count);
};

}  // namespace dravo
