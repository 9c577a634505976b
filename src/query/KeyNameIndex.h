#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

namespace dravo {

class TreeFolder;

// Every key name of a key tree, in tree order (depth-first, folders before
// leaves), back to back in blocks of bytes (of about a megabyte, so none is
// ever moved as the index grows). A search for the names that
// hold some bytes is then one pass of a substring search over the block
// instead of a visit to every leaf and every name's own allocation, which is
// what a walk of a big tree waits on. A snapshot: whoever holds one drops it
// when the tree changes.
class KeyNameIndex {
public:
    // The first `count` names that hold `query` (all names for an empty
    // query), in tree order.
    QList<QByteArray> search(QByteArrayView query, qsizetype count) const;
    std::size_t nameCount() const { return ends_.size(); }
    std::size_t bytes() const;

    // Makes an index a slice at a time, so a big tree costs no long stall:
    // step() until it says done, then take(). The tree must not change in
    // between (start again when it does).
    class Builder {
    public:
        explicit Builder(const TreeFolder& root);
        // Adds names until done or the time is up; true when done.
        bool step(std::chrono::steady_clock::time_point deadline);
        KeyNameIndex take();

    private:
        std::vector<std::pair<const TreeFolder*, qsizetype>> stack_; // folder, next row
        std::vector<QByteArray> blocks_;
        std::vector<std::size_t> firstNames_;
        std::vector<std::uint32_t> ends_;
    };

private:
    std::vector<QByteArray> blocks_;
    std::vector<std::size_t> firstNames_; // the first name of each block
    std::vector<std::uint32_t> ends_;     // where each name ends in its block
};

} // namespace dravo
