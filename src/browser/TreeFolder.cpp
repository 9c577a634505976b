#include "browser/TreeFolder.h"

#include "model/DisplayHelpers.h"

#include <algorithm>

namespace dravo {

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

std::size_t KeyLeafMap::slotFor(QByteArrayView name, std::uint64_t hash, bool& found) const
{
    found = false;
    const std::size_t mask = slots_.size() - 1;
    std::size_t free = std::size_t(-1);
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (!slot.leaf)
            return free != std::size_t(-1) ? free : i;
        if (slot.leaf == tombstone()) {
            if (free == std::size_t(-1))
                free = i;
        } else if (slot.hash == hash && QByteArrayView(slot.leaf->key.name) == name) {
            found = true;
            return i;
        }
    }
}

TreeLeaf* KeyLeafMap::find(QByteArrayView name) const
{
    if (size_ == 0)
        return nullptr;
    bool found = false;
    const std::size_t i = slotFor(name, hashOf(name), found);
    return found ? slots_[i].leaf : nullptr;
}

bool KeyLeafMap::insert(TreeLeaf* leaf)
{
    // Keep at least a quarter of the slots never used, so probes end soon.
    if ((used_ + 1) * 4 > slots_.size() * 3)
        rehash(std::max<std::size_t>(16, (size_ + 1) * 2 > slots_.size() ? slots_.size() * 2 : slots_.size()));
    const QByteArrayView name(leaf->key.name);
    const std::uint64_t hash = hashOf(name);
    bool found = false;
    const std::size_t i = slotFor(name, hash, found);
    Slot& slot = slots_[i];
    if (!found) {
        ++size_;
        if (!slot.leaf)
            ++used_;
    }
    slot = {hash, leaf};
    return found;
}

void KeyLeafMap::erase(QByteArrayView name)
{
    if (size_ == 0)
        return;
    bool found = false;
    const std::size_t i = slotFor(name, hashOf(name), found);
    if (!found)
        return;
    slots_[i].leaf = tombstone();
    --size_;
}

void KeyLeafMap::clear()
{
    slots_.clear();
    slots_.shrink_to_fit();
    size_ = used_ = 0;
}

void KeyLeafMap::rehash(std::size_t capacity)
{
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(capacity, Slot{});
    used_ = size_;
    const std::size_t mask = capacity - 1;
    for (const Slot& slot : old) {
        if (!slot.leaf || slot.leaf == tombstone())
            continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].leaf)
            i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

// ---- TreeLeaf ----

std::optional<QString> TreeLeaf::displayName() const
{
    if (explicitDisplayName_)
        return *explicitDisplayName_;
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

TreeFolder::TreeFolderChild TreeFolder::child(qsizetype row) const
{
    const auto folders = folderCount();
    if (row < folders)
        return folders_.at(std::size_t(row));
    return leaves_.at(std::size_t(row - folders));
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
    leaves_.forEach([&](TreeLeaf* l) {
        if (done)
            return;
        if (query.isEmpty() || l->key.name.contains(query))
            result.append(l->key);
        done = result.size() > limit;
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
    if (childFolderLookupMap_.contains(name))
        mayHoldDuplicateFolders_ = true;
    auto* folder = folders_.append(std::unique_ptr<TreeFolder>(new TreeFolder(name, this, keyLeafMap_)));
    childFolderLookupMap_.insert(name, folder);
    return folder;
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

TreeLeaf* TreeFolder::appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type,
                                 const QString& component, const QString& displayText)
{
    auto leaf = std::make_unique<TreeLeaf>(this, RedisKey{name, type});
    if (!name_.isEmpty()) {
        if (displayText.endsWith(component))
            leaf->displayOffset_ = std::int32_t(displayText.size() - component.size());
        else
            leaf->explicitDisplayName_ = std::make_unique<QString>(component);
    }
    TreeLeaf* raw = leaves_.append(std::move(leaf));
    // A name listed before: this folder may now hold it twice.
    if (keyLeafMap_->insert(raw))
        mayHoldDuplicateLeaves_ = true;
    addToSubtreeCount(1);
    return raw;
}

TreeLeaf* TreeFolder::appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type, std::int32_t displayOffset)
{
    auto leaf = std::make_unique<TreeLeaf>(this, RedisKey{name, type});
    if (!name_.isEmpty())
        leaf->displayOffset_ = displayOffset;
    TreeLeaf* raw = leaves_.append(std::move(leaf));
    // A name listed before: this folder may now hold it twice.
    if (keyLeafMap_->insert(raw))
        mayHoldDuplicateLeaves_ = true;
    addToSubtreeCount(1);
    return raw;
}

void TreeFolder::addToSubtreeCount(qsizetype delta)
{
    for (TreeFolder* f = this; f; f = f->parent_)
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

std::size_t TreeFolder::overheadBytes() const
{
    std::size_t bytes = sizeof(TreeFolder) + folders_.overheadBytes() + leaves_.overheadBytes() +
                        std::size_t(childFolderLookupMap_.capacity()) * (sizeof(QString) + sizeof(void*));
    folders_.forEach([&](TreeFolder* f) { bytes += f->overheadBytes(); });
    leaves_.forEach([&](TreeLeaf* l) {
        bytes += sizeof(TreeLeaf);
        if (l->explicitDisplayName_)
            bytes += sizeof(QString) + std::size_t(l->explicitDisplayName_->size()) * 2;
    });
    if (!parent_)
        bytes += keyLeafMap_->overheadBytes();
    return bytes;
}

} // namespace dravo
