#include "browser/TreeFolder.h"

#include "model/DisplayHelpers.h"

namespace dravo {

// ---- KeyLeafMap ----

std::size_t KeyLeafMap::Hash::operator()(const TreeLeaf* leaf) const
{
    return (*this)(QByteArrayView(leaf->key.name));
}

bool KeyLeafMap::Equal::operator()(const TreeLeaf* a, const TreeLeaf* b) const
{
    return a->key.name == b->key.name;
}

bool KeyLeafMap::Equal::operator()(QByteArrayView a, const TreeLeaf* b) const
{
    return a == QByteArrayView(b->key.name);
}

TreeLeaf* KeyLeafMap::find(QByteArrayView name) const
{
    auto it = leaves_.find(name);
    return it == leaves_.end() ? nullptr : *it;
}

void KeyLeafMap::insert(TreeLeaf* leaf)
{
    auto [it, inserted] = leaves_.insert(leaf);
    if (!inserted && *it != leaf) {
        // Same name, newer leaf: the node keeps its place, only the pointer changes.
        auto node = leaves_.extract(it);
        node.value() = leaf;
        leaves_.insert(std::move(node));
    }
}

void KeyLeafMap::erase(QByteArrayView name)
{
    auto it = leaves_.find(name);
    if (it != leaves_.end())
        leaves_.erase(it);
}

std::size_t KeyLeafMap::overheadBytes() const
{
    // One node (next pointer, value, cached hash) plus its allocation header,
    // and one bucket pointer per bucket.
    return leaves_.size() * (3 * sizeof(void*) + 8) + leaves_.bucket_count() * sizeof(void*);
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
    if (keyLeafMap_->contains(name))
        mayHoldDuplicateLeaves_ = true;
    auto leaf = std::make_unique<TreeLeaf>(this, RedisKey{name, type});
    if (!name_.isEmpty()) {
        if (displayText.endsWith(component))
            leaf->displayOffset_ = std::int32_t(displayText.size() - component.size());
        else
            leaf->explicitDisplayName_ = std::make_unique<QString>(component);
    }
    TreeLeaf* raw = leaves_.append(std::move(leaf));
    keyLeafMap_->insert(raw);
    addToSubtreeCount(1);
    return raw;
}

TreeLeaf* TreeFolder::appendLeaf(const QByteArray& name, std::optional<RedisKeyType> type, std::int32_t displayOffset)
{
    if (keyLeafMap_->contains(name))
        mayHoldDuplicateLeaves_ = true;
    auto leaf = std::make_unique<TreeLeaf>(this, RedisKey{name, type});
    if (!name_.isEmpty())
        leaf->displayOffset_ = displayOffset;
    TreeLeaf* raw = leaves_.append(std::move(leaf));
    keyLeafMap_->insert(raw);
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
