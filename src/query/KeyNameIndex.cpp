#include "query/KeyNameIndex.h"

#include "browser/TreeFolder.h"

#include <algorithm>
#include <cstring>

namespace dravo {

QList<QByteArray> KeyNameIndex::search(QByteArrayView query, qsizetype count) const
{
    QList<QByteArray> names;
    if (count <= 0)
        return names;
    const char* const block = block_.constData();
    const std::size_t size = std::size_t(block_.size());
    const auto nameAt = [&](std::size_t k) {
        const std::uint64_t start = k == 0 ? 0 : ends_[k - 1];
        return QByteArray(block + start, qsizetype(ends_[k] - start));
    };
    if (query.isEmpty()) {
        for (std::size_t k = 0; k < ends_.size() && names.size() < count; ++k)
            names.append(nameAt(k));
        return names;
    }
    const std::size_t n = std::size_t(query.size());
    std::size_t from = 0;
    std::size_t k = 0; // the name that holds position `from`
    while (from + n <= size && names.size() < count) {
        const void* hit = memmem(block + from, size - from, query.data(), n);
        if (!hit)
            break;
        const std::size_t at = std::size_t(static_cast<const char*>(hit) - block);
        // The name the hit starts in (ends are increasing; hits move forward).
        k = std::size_t(std::upper_bound(ends_.begin() + std::ptrdiff_t(k), ends_.end(), std::uint64_t(at)) -
                        ends_.begin());
        if (at + n <= ends_[k]) {
            names.append(nameAt(k));
            from = std::size_t(ends_[k]); // one hit per name
        } else {
            from = at + 1; // runs over into the next name: no match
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
        block_.append(name);
        ends_.push_back(std::uint64_t(block_.size()));
        if (ends_.size() == 4096 && stack_.front().first->leafCount() > 8192) {
            // Room for all names at the length of the first ones, so the
            // block does not move many megabytes as it grows.
            const double perName = double(block_.size()) / double(ends_.size());
            block_.reserve(qsizetype(perName * 1.1 * double(stack_.front().first->leafCount())));
        }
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
    block_.squeeze();
    ends_.shrink_to_fit();
    index.block_ = std::move(block_);
    index.ends_ = std::move(ends_);
    return index;
}

} // namespace dravo
