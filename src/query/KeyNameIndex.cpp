/*
 * Copies the names of a key tree into large byte blocks and searches them with memmem. The builder
 * walks the tree with a stack of its own instead of recursion, so step() can stop after a name and
 * go on later; take() then moves the finished arrays into the index. Name k runs from the end of
 * the name before it, or from 0 when it is the first of its block, to ends_[k].
 */
#include "query/KeyNameIndex.h"

#include "browser/TreeFolder.h"

#include <algorithm>
#include <cstring>

namespace dravo {

namespace {

constexpr qsizetype blockSize = 1 << 20;

} // namespace

std::size_t KeyNameIndex::bytes() const
{
    std::size_t total = ends_.capacity() * sizeof(std::uint32_t) + firstNames_.capacity() * sizeof(std::size_t);
    for (const QByteArray& block : blocks_)
        total += std::size_t(block.capacity());
    return total;
}

QList<QByteArray> KeyNameIndex::search(QByteArrayView query, qsizetype count) const
{
    QList<QByteArray> names;
    const std::size_t n = std::size_t(query.size());
    for (std::size_t b = 0; b < blocks_.size() && names.size() < count; ++b) {
        const char* const block = blocks_[b].constData();
        const std::size_t size = std::size_t(blocks_[b].size());
        const std::size_t first = firstNames_[b];
        const std::size_t last = b + 1 < blocks_.size() ? firstNames_[b + 1] : ends_.size();
        const auto nameAt = [&](std::size_t k) {
            // Ends count from the start of their own block. With "ab" and "cde" the ends are 2 and
            // 5, so the second name is bytes 2 to 5.
            const std::uint32_t start = k == first ? 0 : ends_[k - 1];
            return QByteArray(block + start, qsizetype(ends_[k] - start));
        };
        if (n == 0) {
            for (std::size_t k = first; k < last && names.size() < count; ++k)
                names.append(nameAt(k));
            continue;
        }
        std::size_t from = 0;
        std::size_t k = first; // the name that holds position `from`
        while (from + n <= size && names.size() < count) {
            const void* hit = memmem(block + from, size - from, query.data(), n);
            if (!hit)
                break;
            // The first end greater than the hit marks its name: with ends 2 and 5, a hit at 2
            // belongs to the second name. Searching on from the previous k keeps this short.
            const std::size_t at = std::size_t(static_cast<const char*>(hit) - block);
            // The name the hit starts in (ends are increasing; hits move forward).
            k = std::size_t(std::upper_bound(ends_.begin() + std::ptrdiff_t(k), ends_.begin() + std::ptrdiff_t(last),
                                             std::uint32_t(at)) -
                            ends_.begin());
            if (at + n <= ends_[k]) {
                names.append(nameAt(k));
                from = ends_[k]; // one hit per name
            } else {
                // Moves on by one byte only, since a real match may overlap the false one. In "ab"
                // + "cde", "bc" hits at 1 but would end at 3, past the first name's end at 2.
                from = at + 1; // runs over into the next name: no match
            }
        }
    }
    return names;
}

KeyNameIndex::Builder::Builder(const TreeFolder& root)
{
    stack_.emplace_back(&root, 0);
    ends_.reserve(std::size_t(root.leafCount()));
}

bool KeyNameIndex::Builder::step(std::chrono::steady_clock::time_point deadline)
{
    int sinceCheck = 0;
    while (!stack_.empty()) {
        // These are references into the stack. The row must be advanced before emplace_back below,
        // which may move the elements and leave both dangling.
        auto& [folder, row] = stack_.back();
        if (row >= folder->childCount()) {
            stack_.pop_back();
            continue;
        }
        const TreeFolder::TreeFolderChild child = folder->child(row++);
        if (const auto* sub = std::get_if<TreeFolder*>(&child)) {
            stack_.emplace_back(*sub, 0);
            continue;
        }
        const QByteArray& name = std::get<TreeLeaf*>(child)->key.name;
        if (blocks_.empty() || (!blocks_.back().isEmpty() && blocks_.back().size() + name.size() > blockSize)) {
            // A new block; a name longer than a block gets one of its own.
            blocks_.emplace_back();
            blocks_.back().reserve(std::max(blockSize, name.size()));
            firstNames_.push_back(ends_.size());
        }
        blocks_.back().append(name);
        ends_.push_back(std::uint32_t(blocks_.back().size()));
        // The clock is read once per 256 names, so a slice can overrun its deadline by that many.
        // If only finished folders remain, the next call pops them and returns true.
        if (++sinceCheck == 256) {
            sinceCheck = 0;
            if (std::chrono::steady_clock::now() >= deadline)
                return stack_.empty();
        }
    }
    return true;
}

KeyNameIndex KeyNameIndex::Builder::take()
{
    KeyNameIndex index;
    // Only the last block is likely to have much unused room; the others were closed because the
    // next name did not fit.
    if (!blocks_.empty())
        blocks_.back().squeeze();
    index.blocks_ = std::move(blocks_);
    index.firstNames_ = std::move(firstNames_);
    index.ends_ = std::move(ends_);
    return index;
}

} // namespace dravo
