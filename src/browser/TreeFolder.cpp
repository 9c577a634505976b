#include "browser/TreeFolder.h"

#include "model/DisplayHelpers.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

namespace dravo {

namespace {

// Whether the name holds the query's bytes (an empty query is in every name).
// Key names are short: a search for the query's first byte, then a compare.
bool holdsBytes(const QByteArray& name, const QByteArray& query)
{
    const qsizetype n = query.size();
    if (n == 0)
        return true;
    if (name.size() < n)
        return false;
    const char* at = name.constData();
    const char* const end = at + (name.size() - n) + 1;
    const char first = query.front();
    while ((at = static_cast<const char*>(std::memchr(at, first, std::size_t(end - at))))) {
        if (std::memcmp(at + 1, query.constData() + 1, std::size_t(n - 1)) == 0)
            return true;
        ++at;
    }
    return false;
}

} // namespace

// ---- KeyLeafMap ----

std::uint64_t KeyLeafMap::hashOf(QByteArrayView name)
{
    // FNV-1a with a final mix: cheap for short key names, spreads the low bits.
    std::uint64_t h = 14695981039346656037ull;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

std::size_t KeyLeafMap::slotFor(const Shard& shard, QByteArrayView name, std::uint64_t hash, bool& found)
{
    found = false;
    const std::size_t mask = shard.table.size() - 1;
    const std::uint64_t stored = storedOf(hash);
    std::size_t free = std::size_t(-1);
    for (std::size_t i = homeOf(hash) & mask;; i = (i + 1) & mask) {
        const Slot slot = shard.table[i];
        if (slot == 0)
            return free != std::size_t(-1) ? free : i;
        if (slot == tombstone) {
            if (free == std::size_t(-1))
                free = i;
        } else if (storedIn(slot) == stored && QByteArrayView(leafOf(slot)->key.name) == name) {
            found = true;
            return i;
        }
    }
}

void KeyLeafMap::prefetchLeaf(std::uint64_t hash) const
{
    if (const TreeLeaf* leaf = homeLeaf(hash))
        __builtin_prefetch(leaf);
}

void KeyLeafMap::prefetchName(std::uint64_t hash) const
{
    if (const TreeLeaf* leaf = homeLeaf(hash))
        __builtin_prefetch(leaf->key.name.constData());
}

TreeLeaf* KeyLeafMap::find(QByteArrayView name) const
{
    if (size_ == 0)
        return nullptr;
    return find(name, hashOf(name));
}

TreeLeaf* KeyLeafMap::find(QByteArrayView name, std::uint64_t hash) const
{
    if (size_ == 0)
        return nullptr;
    const Shard& shard = shardOf(hash);
    if (shard.size == 0)
        return nullptr;
    bool found = false;
    const std::size_t i = slotFor(shard, name, hash, found);
    TreeLeaf* leaf = found ? leafOf(shard.table[i]) : nullptr;
    return leaf && leaf->isListed() ? leaf : nullptr;
}

void KeyLeafMap::makeRoom(Shard& shard)
{
    // At least a quarter of the slots stay never used, so probes end soon.
    // With 256 shards a rehash of a tree of ten million names moves about
    // 40,000 of them.
    if ((shard.used + 1) * 256 <= shard.table.size() * loadLimit(shard))
        return;
    const bool grows = (shard.size + 1) * 2 > shard.table.size();
    rehash(shard, grows ? grownCapacity(shard) : shard.table.size());
    if (grows && expected_ > 0 && !shard.grownForExpected &&
        shard.table.size() * loadLimit(shard) >= (expected_ >> shardBits) * 256) {
        // Once every shard is as big as the expected names need, no more
        // tables are likely to come: the pool's blocks made ready ahead go.
        shard.grownForExpected = true;
        if (++shardsGrownForExpected_ == std::size(shards_))
            tablePool_.letReadyBlocksGo();
    }
}

void KeyLeafMap::expect(std::size_t names)
{
    if (names != expected_) {
        for (Shard& shard : shards_)
            shard.grownForExpected = false;
        shardsGrownForExpected_ = 0;
    }
    expected_ = names;
    // Tables big enough to come from the pool will be needed: its first
    // blocks are made ready before the first such table is.
    if ((names >> shardBits) * 2 * sizeof(Slot) >= treememory::TablePool::smallest)
        tablePool_.prepare();
}

std::size_t KeyLeafMap::grownCapacity(const Shard& shard) const
{
    constexpr std::size_t smallest = 16, mostSteps = 8;
    const std::size_t doubled = std::max(smallest, shard.table.size() * 2);
    if (expected_ <= size_)
        return doubled;
    // The shard's share of the names to come, and the size doubling would
    // end at for it (the same load limit): no table ends bigger than that.
    const std::size_t share = std::max(expected_ >> shardBits, shard.size + 1);
    const std::size_t most = std::max(smallest, shard.table.size()) * mostSteps;
    std::size_t capacity = doubled;
    while (capacity < most && capacity * loadLimit(shard) < share * 256)
        capacity *= 2;
    return capacity;
}

void KeyLeafMap::rehash(Shard& shard, std::size_t capacity)
{
    // A table of the same size is made anew in place: its live entries are
    // set aside and it is cleared on the pages it has, which costs no
    // mapping and unmapping of pages (a TLB flush on every core the process
    // runs on). A new table reads as zero (empty slots) without a pass over it.
    treememory::ZeroedArray<Slot> old;
    const Slot* from = nullptr;
    std::size_t count = 0;
    if (capacity == shard.table.size()) {
        rehashScratch_.clear();
        for (const Slot slot : shard.table)
            if (isLive(slot))
                rehashScratch_.push_back(slot);
        shard.table.zero();
        from = rehashScratch_.data();
        count = rehashScratch_.size();
    } else {
        old = std::move(shard.table);
        shard.table = treememory::ZeroedArray<Slot>(capacity, &tablePool_);
        from = old.begin();
        count = old.size();
    }
    shard.used = shard.size;
    const std::size_t mask = capacity - 1;
    // Up to 2^19 slots the stored hash bits place an entry; a bigger table
    // hashes the names again.
    const bool storedSuffices = capacity <= (std::size_t(1) << storedBits);
    // A new table is in no cache of this processor (a pool thread wrote
    // it): the slots are asked for some entries ahead, so the misses
    // overlap instead of adding up.
    constexpr std::size_t ahead = 16;
    for (std::size_t k = 0; k < count; ++k) {
        if (storedSuffices && k + ahead < count)
            __builtin_prefetch(&shard.table[storedIn(from[k + ahead]) & mask], 1);
        const Slot slot = from[k];
        if (!isLive(slot))
            continue;
        std::size_t i = (storedSuffices ? storedIn(slot) : homeOf(hashOf(leafOf(slot)->key.name))) & mask;
        while (shard.table[i] != 0)
            i = (i + 1) & mask;
        shard.table[i] = slot;
    }
    old.releaseElsewhere();
}

bool KeyLeafMap::place(TreeLeaf* leaf, std::uint64_t hash, bool replace)
{
    // Leaves are 8-aligned, in the lower 2^48 bytes (x86-64 and AArch64
    // user space without a request for higher addresses).
    Q_ASSERT((reinterpret_cast<std::uintptr_t>(leaf) & ~addressMask) == 0);
    Shard& shard = shardOf(hash);
    makeRoom(shard);
    bool found = false;
    const std::size_t i = slotFor(shard, QByteArrayView(leaf->key.name), hash, found);
    Slot& slot = shard.table[i];
    if (found && !replace)
        return true;
    if (!found) {
        ++shard.size;
        ++size_;
        if (slot == 0)
            ++shard.used;
    }
    slot = slotOf(leaf, hash);
    return found;
}

bool KeyLeafMap::insertNew(TreeLeaf* leaf, std::uint64_t hash)
{
    return !place(leaf, hash, false);
}

bool KeyLeafMap::insert(TreeLeaf* leaf)
{
    return place(leaf, hashOf(QByteArrayView(leaf->key.name)), true);
}

void KeyLeafMap::erase(QByteArrayView name)
{
    if (size_ == 0)
        return;
    const std::uint64_t hash = hashOf(name);
    Shard& shard = shardOf(hash);
    if (shard.size == 0)
        return;
    bool found = false;
    const std::size_t i = slotFor(shard, name, hash, found);
    if (found)
        eraseAt(shard, i);
}

TreeLeaf* KeyLeafMap::findAndErase(QByteArrayView name, std::uint64_t hash, bool& erased)
{
    erased = false;
    if (size_ == 0)
        return nullptr;
    Shard& shard = shardOf(hash);
    if (shard.size == 0)
        return nullptr;
    bool found = false;
    const std::size_t i = slotFor(shard, name, hash, found);
    TreeLeaf* leaf = found ? leafOf(shard.table[i]) : nullptr;
    if (!leaf || !leaf->isListed())
        return nullptr;
    if (!leaf->parent()->mayHoldDuplicateLeaves()) {
        shard.table[i] = tombstone;
        --shard.size;
        --size_;
        erased = true;
        renewalDue_ = true;
    }
    return leaf;
}

void KeyLeafMap::renewErased()
{
    if (!std::exchange(renewalDue_, false))
        return;
    for (Shard& shard : shards_)
        renewIfDue(shard);
}

void KeyLeafMap::eraseAt(Shard& shard, std::size_t i)
{
    shard.table[i] = tombstone;
    --shard.size;
    --size_;
    renewIfDue(shard);
}

void KeyLeafMap::renewIfDue(Shard& shard)
{
    // Erased slots lengthen every probe that passes them until the shard is
    // rehashed: once they outnumber between half and all of its names (the
    // share differs by shard, so shards that lose names evenly are not made
    // anew in the same turn), the shard is made anew at a size for the names
    // left (one shard: a 256th of the map), never a bigger one: a table of
    // the same size is cleared in place.
    const std::size_t erased = shard.used - shard.size;
    const std::size_t share = 128 + (std::size_t(&shard - shards_) * 128 >> shardBits); // of 256
    if (erased > 16 && erased * 256 > shard.size * share) {
        std::size_t capacity = 16;
        while (capacity * loadLimit(shard) < shard.size * 2 * 256)
            capacity *= 2;
        rehash(shard, std::min(capacity, shard.table.size()));
    }
}

KeyLeafMap::~KeyLeafMap()
{
    // The pool's blocks go as a whole: no table is given back on its own.
    for (Shard& shard : shards_)
        shard.table.dropIntoPool();
}

void KeyLeafMap::clear()
{
    for (Shard& shard : shards_)
        shard = Shard{};
    size_ = 0;
}

std::size_t KeyLeafMap::overheadBytes() const
{
    std::size_t bytes = sizeof(KeyLeafMap);
    for (const Shard& shard : shards_)
        bytes += shard.table.capacity() * sizeof(Slot);
    return bytes;
}

// ---- TreeLeaf ----

void TreeLeaf::operator delete(TreeLeaf* leaf, std::destroying_delete_t)
{
    KeyLeafMap& map = leaf->parent_->keyLeafMap();
    if (leaf->displayOffset_ == ownDisplayName)
        map.dropOwnDisplayName(leaf);
    leaf->~TreeLeaf();
    map.giveBackLeaf(leaf);
}

std::optional<QString> TreeLeaf::displayName() const
{
    if (displayOffset_ == ownDisplayName)
        return parent_->keyLeafMap().ownDisplayName(this);
    if (displayOffset_ < 0)
        return std::nullopt;
    return displayString(key.name).mid(displayOffset_);
}

void TreeLeaf::removeFromParent()
{
    TreeFolder* parent = parent_;
    if (!parent)
        return;
    parent->removeLeaves(this);
    parent->pruneIfEmpty();
}

// ---- TreeFolder ----

TreeFolder::TreeFolder(QString name, TreeFolder* parent, std::shared_ptr<KeyLeafMap> map)
    : name_(std::move(name)), parent_(parent), keyLeafMap_(std::move(map))
{
}

TreeFolder::~TreeFolder() = default;

std::unique_ptr<TreeFolder> TreeFolder::makeRoot()
{
    return std::unique_ptr<TreeFolder>(new TreeFolder(QString(), nullptr, std::make_shared<KeyLeafMap>()));
}

std::vector<TreeFolder::TreeFolderChild> TreeFolder::children() const
{
    std::vector<TreeFolderChild> result;
    result.reserve(std::size_t(childCount()));
    folders_.forEach([&](TreeFolder* f) { result.emplace_back(f); });
    leaves_.forEach([&](TreeLeaf* l) { result.emplace_back(l); });
    return result;
}

QList<RedisKey> TreeFolder::allKeys() const
{
    QList<RedisKey> keys;
    keys.reserve(subtreeLeaves_);
    folders_.forEach([&](TreeFolder* f) { keys.append(f->allKeys()); });
    leaves_.forEach([&](TreeLeaf* l) { keys.append(l->key); });
    return keys;
}

QList<QByteArray> TreeFolder::allKeyNames() const
{
    QList<QByteArray> names;
    names.reserve(subtreeLeaves_);
    for (const RedisKey& key : allKeys())
        names.append(key.name);
    return names;
}

QList<RedisKey> TreeFolder::search(const QByteArray& query, qsizetype limit) const
{
    QList<RedisKey> result;
    bool done = false;
    folders_.forEach([&](TreeFolder* f) {
        if (done)
            return;
        result.append(f->search(query, limit - result.size()));
        done = result.size() > limit;
    });
    if (done)
        return result;
    // Each leaf and the bytes of its name are allocations of their own, so a
    // walk over a million names waits on memory, not on comparing: the leaves
    // and then their names are asked for some slots ahead, so the misses overlap.
    constexpr std::size_t leafAhead = 16, nameAhead = 8;
    leaves_.forEachRun([&](TreeLeaf* const* leaves, std::size_t count) {
        if (done)
            return;
        for (std::size_t i = 0; i < count; ++i) {
            if (i + leafAhead < count && leaves[i + leafAhead])
                __builtin_prefetch(leaves[i + leafAhead]);
            if (i + nameAhead < count && leaves[i + nameAhead])
                __builtin_prefetch(leaves[i + nameAhead]->key.name.constData());
            const TreeLeaf* l = leaves[i];
            if (!l || !holdsBytes(l->key.name, query))
                continue;
            result.append(l->key);
            if (result.size() > limit) {
                done = true;
                return;
            }
        }
    });
    return result;
}

void TreeFolder::clear()
{
    folders_.forEach([](TreeFolder* f) { f->clear(); });
    leaves_.forEach([this](TreeLeaf* l) { keyLeafMap_->erase(l->key.name); });
    addToSubtreeCount(-subtreeLeaves_);
    folders_.clear();
    leaves_.clear();
    childFolderLookupMap_.clear();
    mayHoldDuplicateLeaves_ = mayHoldDuplicateFolders_ = false;
}

void TreeFolder::removeChildFolder(TreeFolder* folder)
{
    const QString name = folder->name();
    auto removeOne = [this](TreeFolder* f) {
        f->clear();
        folders_.take(f); // destroys it
    };
    if (mayHoldDuplicateFolders_) {
        std::vector<TreeFolder*> matching;
        folders_.forEach([&](TreeFolder* f) {
            if (f->name() == name)
                matching.push_back(f);
        });
        for (TreeFolder* f : matching)
            removeOne(f);
    } else if (folder->parent_ == this) {
        removeOne(folder);
    } else if (TreeFolder* byName = childFolder(name)) {
        removeOne(byName);
    }
    childFolderLookupMap_.remove(name);
    pruneIfEmpty();
}

void TreeFolder::pruneIfEmpty()
{
    if (!hasChildren() && parent_)
        parent_->removeChildFolder(this); // destroys this
}

TreeFolder* TreeFolder::createChildFolder(const QString& name)
{
    return adoptChildFolder(makeChildFolder(name));
}

std::unique_ptr<TreeFolder> TreeFolder::makeChildFolder(const QString& name)
{
    std::unique_ptr<TreeFolder> folder(new TreeFolder(name, this, keyLeafMap_));
    folder->adopted_ = false;
    return folder;
}

TreeFolder* TreeFolder::adoptChildFolder(std::unique_ptr<TreeFolder> folder)
{
    Q_ASSERT(folder && folder->parent_ == this && !folder->adopted_);
    const QString& name = folder->name_;
    if (childFolderLookupMap_.contains(name))
        mayHoldDuplicateFolders_ = true;
    folder->adopted_ = true;
    auto* added = folders_.append(std::move(folder));
    childFolderLookupMap_.insert(added->name_, added);
    addToSubtreeCount(added->subtreeLeaves_);
    return added;
}

void TreeFolder::insert(const QList<QString>& components, const QByteArray& name,
                        std::optional<RedisKeyType> type)
{
    if (components.isEmpty())
        return;
    insertFrom(components, 0, name, type, displayString(name));
}

void TreeFolder::insertFrom(const QList<QString>& components, qsizetype first, const QByteArray& name,
                            std::optional<RedisKeyType> type, const QString& displayText)
{
    TreeFolder* folder = this;
    for (qsizetype i = first; i + 1 < components.size(); ++i) {
        TreeFolder* next = folder->childFolder(components[i]);
        folder = next ? next : folder->createChildFolder(components[i]);
    }
    folder->appendLeaf(name, type, components.last(), displayText);
}

std::unique_ptr<TreeLeaf> TreeFolder::makeLeaf(const QByteArray& name, std::optional<RedisKeyType> type,
                                               const QString& component, const QString& displayText)
{
    std::unique_ptr<TreeLeaf> leaf(new (*keyLeafMap_) TreeLeaf(this, RedisKey{name, type}));
    if (!name_.isEmpty()) {
        if (displayText.endsWith(component)) {
            leaf->displayOffset_ = std::int32_t(displayText.size() - component.size());
        } else {
            leaf->displayOffset_ = TreeLeaf::ownDisplayName;
            keyLeafMap_->setOwnDisplayName(leaf.get(), component);
        }
    }
    return leaf;
}

std::unique_ptr<TreeLeaf> TreeFolder::makeLeaf(const QByteArray& name, std::optional<RedisKeyType> type,
                                               std::int32_t displayOffset)
{
    std::unique_ptr<TreeLeaf> leaf(new (*keyLeafMap_) TreeLeaf(this, RedisKey{name, type}));
    if (!name_.isEmpty())
        leaf->displayOffset_ = displayOffset;
    return leaf;
}

TreeLeaf* TreeFolder::appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type,
                                 const QString& component, const QString& displayText)
{
    TreeLeaf* raw = leaves_.append(makeLeaf(name, type, component, displayText));
    // A name listed before: this folder may now hold it twice.
    if (keyLeafMap_->insert(raw))
        mayHoldDuplicateLeaves_ = true;
    addToSubtreeCount(1);
    return raw;
}

TreeLeaf* TreeFolder::appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type, std::int32_t displayOffset)
{
    TreeLeaf* raw = leaves_.append(makeLeaf(name, type, displayOffset));
    if (keyLeafMap_->insert(raw))
        mayHoldDuplicateLeaves_ = true;
    addToSubtreeCount(1);
    return raw;
}

qsizetype TreeFolder::claimNames(std::vector<NewLeaf>& leaves)
{
    KeyLeafMap& map = *keyLeafMap_;
    // The slots are random places in a big table: ask for them a few names ahead.
    constexpr std::size_t ahead = 16;
    for (std::size_t i = 0; i < std::min(ahead, leaves.size()); ++i)
        map.prefetch(leaves[i].hash);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < leaves.size(); ++i) {
        if (i + ahead < leaves.size())
            map.prefetch(leaves[i + ahead].hash);
        if (!map.insertNew(leaves[i].leaf.get(), leaves[i].hash))
            continue; // destroyed with the list's tail below
        if (kept != i)
            std::swap(leaves[kept], leaves[i]);
        ++kept;
    }
    leaves.resize(kept);
    return qsizetype(kept);
}

void TreeFolder::appendClaimed(std::vector<NewLeaf>& leaves)
{
    for (NewLeaf& l : leaves)
        leaves_.append(std::move(l.leaf));
    addToSubtreeCount(qsizetype(leaves.size()));
    leaves.clear();
}

void TreeFolder::addToSubtreeCount(qsizetype delta)
{
    for (TreeFolder* f = this; f; f = f->adopted_ ? f->parent_ : nullptr)
        f->subtreeLeaves_ += delta;
}

void TreeFolder::removeLeaves(TreeLeaf* leaf)
{
    const QByteArray name = leaf->key.name;
    std::vector<TreeLeaf*> matching;
    if (mayHoldDuplicateLeaves_) {
        leaves_.forEach([&](TreeLeaf* l) {
            if (l->key.name == name)
                matching.push_back(l);
        });
    } else {
        matching.push_back(leaf);
    }
    keyLeafMap_->erase(name);
    for (TreeLeaf* l : matching)
        leaves_.take(l); // destroys it
    addToSubtreeCount(-qsizetype(matching.size()));
}

void TreeFolder::removeErasedLeaves(std::span<const PlacedLeaf> leaves)
{
    // The leaves' slots are random places: each is asked for some leaves
    // ahead. The leaves are destroyed once all their slots are free: letting
    // a name go writes its counter with a locked instruction, which would
    // wait for every slot write still on its way.
    constexpr std::size_t takeLeafAhead = 16, slotAhead = 8;
    const std::size_t n = leaves.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i + takeLeafAhead < n)
            __builtin_prefetch(leaves[i + takeLeafAhead].leaf);
        if (i + slotAhead < n)
            leaves_.prefetchSlot(leaves[i + slotAhead].place);
        leaves_.take(leaves[i].leaf).release();
    }
    constexpr std::size_t leafAhead = 8, nameAhead = 4;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + leafAhead < n)
            __builtin_prefetch(leaves[i + leafAhead].leaf);
        if (i + nameAhead < n) {
            if (const auto* d = leaves[i + nameAhead].leaf->key.name.data_ptr().d_ptr())
                __builtin_prefetch(d, 1);
        }
        delete leaves[i].leaf;
    }
    addToSubtreeCount(-qsizetype(n));
}

std::size_t TreeFolder::overheadBytes() const
{
    std::size_t bytes = sizeof(TreeFolder) + folders_.overheadBytes() + leaves_.overheadBytes() +
                        std::size_t(childFolderLookupMap_.capacity()) * (sizeof(QString) + sizeof(void*));
    folders_.forEach([&](TreeFolder* f) { bytes += f->overheadBytes(); });
    leaves_.forEach([&](TreeLeaf* l) {
        bytes += sizeof(TreeLeaf);
        if (l->displayOffset_ == TreeLeaf::ownDisplayName)
            bytes += sizeof(QString) + std::size_t(keyLeafMap_->ownDisplayName(l).size()) * 2;
    });
    if (!parent_)
        bytes += keyLeafMap_->overheadBytes();
    return bytes;
}

} // namespace dravo
