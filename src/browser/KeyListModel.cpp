#include "browser/KeyListModel.h"

#include "browser/KeySearch.h"
#include "model/DisplayHelpers.h"
#include "platform/ThreadPool.h"

#include <QSize>

#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace dravo {

QString markerName(KeyListMarker marker)
{
    switch (marker) {
    case KeyListMarker::command: return QStringLiteral("command");
    case KeyListMarker::favorites: return QStringLiteral("favorites");
    case KeyListMarker::keys: return QStringLiteral("keys");
    case KeyListMarker::empty: return QStringLiteral("empty");
    case KeyListMarker::scanMoreButton: return QStringLiteral("scanMoreButton");
    }
    return {};
}

namespace {

// QModelIndex ids: pointers are 8-aligned, so the low bits tell the kind.
constexpr quintptr folderTag = 0, leafTag = 1, markerTag = 2, tagMask = 7;

quintptr idOf(const KeyListItem& item)
{
    if (auto* f = std::get_if<TreeFolder*>(&item))
        return reinterpret_cast<quintptr>(*f) | folderTag;
    if (auto* l = std::get_if<TreeLeaf*>(&item))
        return reinterpret_cast<quintptr>(*l) | leafTag;
    if (auto* m = std::get_if<KeyListMarker>(&item))
        return (quintptr(*m) + 1) << 3 | markerTag;
    return 0;
}

KeyListItem itemOfId(quintptr id)
{
    switch (id & tagMask) {
    case folderTag: return reinterpret_cast<TreeFolder*>(id & ~tagMask);
    case leafTag: return reinterpret_cast<TreeLeaf*>(id & ~tagMask);
    default: return KeyListMarker((id >> 3) - 1);
    }
}

bool typePending(const TreeLeaf& leaf)
{
    return !leaf.key.type || *leaf.key.type == RedisKeyType::loading;
}

} // namespace

namespace {

// splitKeyName on the bytes of a UTF-8 name at an ASCII separator: the same
// pieces, without making any text.
void splitBytes(QByteArrayView name, char sep, qint64 foldLevel, QVarLengthArray<QByteArrayView, 8>& pieces)
{
    pieces.clear();
    if (foldLevel < 1) {
        pieces.append(name);
        return;
    }
    qsizetype start = 0;
    for (qsizetype pos = 0; pos < name.size(); ++pos) {
        if (name[pos] != sep)
            continue;
        const bool appended = pos > start;
        if (appended)
            pieces.append(name.sliced(start, pos - start));
        start = pos + 1;
        if (appended && pieces.size() == foldLevel)
            break;
    }
    if (start < name.size())
        pieces.append(name.sliced(start));
    if (pieces.isEmpty())
        pieces.append(name);
}

// Whether two pieces of names hold the same bytes. Pieces are short: a loop
// costs less than the library's comparison (a call that orders the bytes).
bool sameBytes(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = a.size();
    if (n != b.size())
        return false;
    const char* x = a.data();
    const char* y = b.data();
    if (x == y || n == 0)
        return true;
    if (n > 16)
        return std::memcmp(x, y, std::size_t(n)) == 0;
    for (qsizetype i = 0; i < n; ++i)
        if (x[i] != y[i])
            return false;
    return true;
}

// UTF-16 units of valid UTF-8 bytes.
qsizetype utf16Units(QByteArrayView bytes)
{
    qsizetype units = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        units += (b & 0xC0) != 0x80;
        units += b >= 0xF0;
    }
    return units;
}

// The leaf of a key for `folder`, named as its last piece.
std::unique_ptr<TreeLeaf> makeLeafFor(TreeFolder& folder, const RedisKey& key,
                                      const QVarLengthArray<QByteArrayView, 8>& views, const QString& text,
                                      const QList<QString>& pieces)
{
    const QByteArray& name = key.name;
    if (views.isEmpty())
        return folder.makeLeaf(name, key.type, pieces.last(), text);
    const QByteArrayView last = views.last();
    const qsizetype lastStart = last.data() - name.constData();
    if (lastStart + last.size() == name.size())
        return folder.makeLeaf(name, key.type, std::int32_t(utf16Units(QByteArrayView(name).first(lastStart))));
    return folder.makeLeaf(name, key.type, QString::fromUtf8(last), QString::fromUtf8(name));
}

} // namespace

namespace {

// Tearing down a tree of millions of keys takes a good part of a second.
// Nothing refers to a replaced tree any more (the views let go at the reset),
// so a big one is destroyed on a pool thread.
void discardTree(std::unique_ptr<TreeFolder> tree)
{
    constexpr qsizetype bigTree = 50000;
    if (!tree || tree->leafCount() < bigTree)
        return;
    startInThreadPool([tree = std::shared_ptr<TreeFolder>(std::move(tree))]() mutable { tree.reset(); });
}

// The places of names spread through a folder are random: a comparison sort
// mispredicts most of its branches, a radix sort (11 bits a pass) does not.
void sortByPlaceLastFirst(std::vector<PlacedLeaf>& leaves, std::vector<PlacedLeaf>& scratch)
{
    const auto lastFirst = [](const PlacedLeaf& a, const PlacedLeaf& b) { return a.place > b.place; };
    constexpr std::size_t fewLeaves = 64;
    if (leaves.size() < fewLeaves) {
        std::sort(leaves.begin(), leaves.end(), lastFirst);
        return;
    }
    std::uint32_t highest = 0;
    for (const PlacedLeaf& l : leaves)
        highest = std::max(highest, l.place);
    constexpr int digitBits = 11;
    constexpr std::uint32_t digitMask = (1u << digitBits) - 1;
    scratch.resize(leaves.size());
    std::vector<PlacedLeaf>* from = &leaves;
    std::vector<PlacedLeaf>* to = &scratch;
    for (int shift = 0; shift < 32 && (highest >> shift) != 0; shift += digitBits) {
        std::array<std::uint32_t, digitMask + 1> at{};
        for (const PlacedLeaf& l : *from)
            ++at[(l.place >> shift) & digitMask];
        std::uint32_t next = 0; // the highest digit first
        for (std::size_t d = at.size(); d-- > 0;)
            next += std::exchange(at[d], next);
        for (const PlacedLeaf& l : *from)
            (*to)[at[(l.place >> shift) & digitMask]++] = l;
        std::swap(from, to);
    }
    if (from != &leaves)
        leaves.swap(scratch);
}

} // namespace

// Keys planned into the tree and not yet shown. Each folder gets one
// insertion of its new folders and one of its new leaves when they are shown.
// A folder that is missing is made at once for the plan, outside the tree
// (TreeFolder::makeChildFolder), so the keys below it are planned as any
// others: their leaves are made and their names entered.
struct KeyListModel::Plan {
    // A folder's new leaves wait in runs of at most this many: a run never
    // moves once it is full, so planning a key costs the same however many
    // wait for the show (one list that doubled copied, and faulted in, some
    // megabytes in a single step of a big show's planning).
    static constexpr std::size_t leafRun = 8192;
    struct FolderPlan {
        // Child folders made for the plan (indexes into madeFolders), added
        // to the folder in one insertion when it is shown.
        std::vector<std::size_t> newFolders;
        std::vector<std::vector<NewLeaf>> leafRuns;
        qsizetype leafCount = 0; // leaves not shown yet

        void addLeaf(NewLeaf leaf, std::vector<std::vector<NewLeaf>>& spareLeaves)
        {
            if (leafRuns.empty() || leafRuns.back().size() >= leafRun)
                leafRuns.push_back(takeRun(spareLeaves));
            leafRuns.back().push_back(std::move(leaf));
            ++leafCount;
        }
    };
    // An emptied run of an earlier plan when there is one (the biggest are
    // at the back), else a new one with room for a few keys: keys of a
    // thousand folders mostly come a few dozen per folder and show, and
    // runs that grew from nothing each time cost several allocations a
    // folder and show.
    static std::vector<NewLeaf> takeRun(std::vector<std::vector<NewLeaf>>& spareLeaves)
    {
        if (!spareLeaves.empty()) {
            std::vector<NewLeaf> run = std::move(spareLeaves.back());
            spareLeaves.pop_back();
            return run;
        }
        std::vector<NewLeaf> run;
        run.reserve(firstRunRoom);
        return run;
    }
    static constexpr std::size_t firstRunRoom = 32;
    // A child folder found by its parent and name bytes (or made for the
    // plan), with the plan of that folder once a key was planned into it.
    // The entries never move their name bytes (a QByteArray keeps its buffer
    // when the entry moves), and neither folders nor plans go while the plan
    // lives.
    struct Child {
        std::uint64_t hash = 0;
        const TreeFolder* parent = nullptr;
        QByteArray name;
        TreeFolder* folder = nullptr;
        FolderPlan* plan = nullptr;
    };
    // Consecutive keys mostly share their folders: the last lookup per
    // depth, an entry of `children` (its piece views the entry's name).
    struct Lookup {
        const TreeFolder* parent = nullptr;
        QByteArrayView piece;
        std::size_t child = 0;
    };

    FolderPlan& planFor(TreeFolder* folder, std::vector<std::vector<NewLeaf>>& spareLeaves)
    {
        if (folder == lastFolder)
            return *lastPlan;
        auto [it, fresh] = folders.try_emplace(folder);
        if (fresh) {
            order.push_back(folder);
            it->second.leafRuns.push_back(takeRun(spareLeaves));
        }
        lastFolder = folder;
        lastPlan = &it->second;
        return it->second;
    }

    // Folders made for the plan, until they are added to their parents.
    // Before `folders`: the planned leaves of a folder refer to it as they go.
    std::vector<std::unique_ptr<TreeFolder>> madeFolders;
    std::vector<TreeFolder*> order;
    std::unordered_map<TreeFolder*, FolderPlan> folders;
    TreeFolder* lastFolder = nullptr;
    FolderPlan* lastPlan = nullptr;
    std::vector<Lookup> lookups;
    // Child folders by parent and name bytes, when the last lookup per depth
    // missed (keys of many folders interleave): an open-addressing table of
    // indexes into `children`, each slot with the entry's hash, so a lookup
    // mostly compares one name. No folder of the tree is made or destroyed
    // while a plan lives: a folder missing there is made for the plan once,
    // and found here after that. `name` is the piece as text.
    std::vector<Child> children;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> childSlots; // (hash, index + 1); 0: empty
    std::size_t childFolder(TreeFolder* parent, QByteArrayView piece, const QString& name,
                            std::vector<std::vector<NewLeaf>>& spareLeaves)
    {
        std::uint64_t hash = KeyLeafMap::hashOf(piece) ^ (reinterpret_cast<std::uintptr_t>(parent) * 0x9E3779B97F4A7C15ull);
        hash |= 1; // never 0, the hash of an empty slot
        if ((children.size() + 1) * 4 > childSlots.size() * 3)
            growChildSlots();
        const std::size_t mask = childSlots.size() - 1;
        std::size_t i = std::size_t(hash >> 20) & mask;
        for (;; i = (i + 1) & mask) {
            const auto [slotHash, index] = childSlots[i];
            if (index == 0)
                break;
            if (slotHash != hash)
                continue;
            const Child& c = children[index - 1];
            if (c.parent == parent && sameBytes(c.name, piece))
                return index - 1;
        }
        const QString text = name.isNull() ? QString::fromUtf8(piece) : name;
        TreeFolder* folder = parent->childFolder(text);
        if (!folder) {
            // Shown with its parent's new folders, before any row below it.
            planFor(parent, spareLeaves).newFolders.push_back(madeFolders.size());
            madeFolders.push_back(parent->makeChildFolder(text));
            folder = madeFolders.back().get();
        }
        children.push_back({hash, parent, piece.toByteArray(), folder, nullptr});
        childSlots[i] = {hash, std::uint32_t(children.size())};
        return children.size() - 1;
    }
    void growChildSlots()
    {
        std::vector<std::pair<std::uint64_t, std::uint32_t>> table(std::max<std::size_t>(64, childSlots.size() * 2));
        const std::size_t mask = table.size() - 1;
        for (std::size_t k = 0; k < children.size(); ++k) {
            std::size_t i = std::size_t(children[k].hash >> 20) & mask;
            while (table[i].second != 0)
                i = (i + 1) & mask;
            table[i] = {children[k].hash, std::uint32_t(k + 1)};
        }
        childSlots = std::move(table);
    }
    qsizetype keys = 0;    // keys handed in, less those a show that stopped part way took
    qsizetype claimed = 0; // leaves that hold their names in the key leaf map
    std::size_t shown = 0; // folders of `order` a show that stopped part way is done with
    bool underway = false; // a show stopped part way: new folders exist that planning took for missing

    // A shown plan serves the next one with its child folders (the folders
    // it made are in the tree now): keys of a thousand folders then find
    // theirs without making a text and looking it up in the tree for each
    // folder and plan, and the table is not built anew. Only while no folder
    // of the tree went since (a removal forgets the plan), and for a bounded
    // number of folders, so a tree of a million folders keeps no table of
    // them all.
    static constexpr std::size_t keptChildren = 16384;
    bool mayServeAgain() const
    {
        return children.size() <= keptChildren &&
               std::all_of(madeFolders.begin(), madeFolders.end(), [](const auto& made) { return !made; });
    }
    void startOver()
    {
        madeFolders.clear();
        order.clear();
        folders.clear();
        lastFolder = nullptr;
        lastPlan = nullptr;
        for (Child& c : children)
            c.plan = nullptr;
        keys = 0;
        claimed = 0;
        shown = 0;
        underway = false;
    }
};

KeyListModel::KeyListModel(QObject* parent)
    : QAbstractItemModel(parent), root_(TreeFolder::makeRoot()), favorites_(TreeFolder::makeRoot())
{
    layout_ = wantedLayout();
}

KeyListModel::~KeyListModel()
{
    plan_.reset();
    sparePlan_.reset();
    discardTree(std::move(root_));
}

// ---- layout of the top level ----

KeyListModel::Layout KeyListModel::wantedLayout() const
{
    Layout l;
    l.favorites = favorites_->hasChildren();
    l.empty = status_.alreadyFetched && !status_.scanning && !root_->hasChildren();
    l.scanMore = status_.hasScanner && !(status_.scanComplete() && !status_.scanning);
    return l;
}

QList<KeyListMarker> KeyListModel::sections() const
{
    QList<KeyListMarker> s;
    for (int row = 0; row < layout_.sectionCount(); ++row)
        s << sectionAt(row);
    return s;
}

KeyListMarker KeyListModel::sectionAt(int row) const
{
    // command, [favorites], keys, [empty]
    if (row == 0)
        return KeyListMarker::command;
    if (layout_.favorites && row == 1)
        return KeyListMarker::favorites;
    return row == 1 + int(layout_.favorites) ? KeyListMarker::keys : KeyListMarker::empty;
}

void KeyListModel::syncLayout()
{
    const Layout want = wantedLayout();
    if (want.favorites != layout_.favorites) {
        if (want.favorites) {
            beginInsertRows({}, 1, 1);
            layout_.favorites = true;
            endInsertRows();
        } else {
            beginRemoveRows({}, 1, 1);
            layout_.favorites = false;
            endRemoveRows();
        }
    }
    if (want.empty != layout_.empty) {
        const int row = 2 + int(layout_.favorites);
        if (want.empty) {
            beginInsertRows({}, row, row);
            layout_.empty = true;
            endInsertRows();
        } else {
            beginRemoveRows({}, row, row);
            layout_.empty = false;
            endRemoveRows();
        }
    }
    if (want.scanMore != layout_.scanMore) {
        const int row = layout_.sectionCount() + int(root_->childCount());
        if (want.scanMore) {
            beginInsertRows({}, row, row);
            layout_.scanMore = true;
            endInsertRows();
        } else {
            beginRemoveRows({}, row, row);
            layout_.scanMore = false;
            endRemoveRows();
        }
    }
}

void KeyListModel::refreshFixedRows()
{
    // Planned leaves hold their names in the map, but are no rows yet.
    shownKeyCount_ = qsizetype(root_->keyLeafMap().size()) - (plan_ ? plan_->claimed : 0);
    const int sections = layout_.sectionCount();
    emit dataChanged(index(0, 0), index(sections - 1, 0));
    if (layout_.scanMore) {
        const int row = sections + int(root_->childCount());
        emit dataChanged(index(row, 0), index(row, 0));
    }
}

// ---- changes ----

void KeyListModel::resetTree()
{
    const bool underway = showUnderway();
    plan_.reset();
    sparePlan_.reset();
    ++folderLosses_;
    beginResetModel();
    std::unique_ptr<TreeFolder> old = std::exchange(root_, TreeFolder::makeRoot());
    layout_ = wantedLayout();
    shownKeyCount_ = 0;
    endResetModel();
    discardTree(std::move(old));
    if (underway)
        emit showPartDone(false);
}


void KeyListModel::planKeys(const QList<RedisKey>& keys, qsizetype from, qsizetype to, const QString& separator,
                            qint64 foldLevel)
{
    if (from >= to)
        return;
    // The folders a show made since are missing for this plan, and the
    // folders it is done with would not be shown again: it ends first.
    if (showUnderway())
        showPlannedKeysUntil({});
    if (!plan_)
        plan_ = sparePlan_ ? std::move(sparePlan_) : std::make_unique<Plan>();
    Plan& plan = *plan_;
    const bool byteSplit = separator.size() == 1 && separator[0].unicode() < 0x80;
    const char sep = byteSplit ? char(separator[0].unicode()) : 0;
    QVarLengthArray<QByteArrayView, 8> views;
    QString text;
    QList<QString> pieces;
    QByteArray pieceBytes;

    // A key's leaf holds its name in the key leaf map from now on, so a name
    // listed already, or planned before, is dropped here. The map is a big
    // table: the slots are asked for some keys ahead, so the misses overlap.
    KeyLeafMap& map = root_->keyLeafMap();
    constexpr qsizetype ahead = 16;
    QVarLengthArray<std::uint64_t, 512> hashes(to - from);
    for (qsizetype k = from; k < to; ++k) {
        hashes[k - from] = KeyLeafMap::hashOf(keys[k].name);
        if (k - from < ahead)
            map.prefetch(hashes[k - from]);
    }
    for (qsizetype k = from; k < to; ++k) {
        if (k + ahead < to)
            map.prefetch(hashes[k + ahead - from]);
        const RedisKey& key = keys[k];
        ++plan.keys;
        const std::string_view nameView(key.name.constData(), std::size_t(key.name.size()));
        const bool fast = byteSplit && isValidUtf8(nameView);
        if (fast) {
            splitBytes(key.name, sep, foldLevel, views);
        } else {
            views.clear();
            text = displayString(key.name);
            pieces = splitKeyName(text, separator, foldLevel);
        }
        const qsizetype count = fast ? views.size() : pieces.size();
        TreeFolder* folder = root_.get();
        Plan::Child* child = nullptr; // the entry that found `folder`
        for (qsizetype i = 0; i + 1 < count; ++i) {
            if (plan.lookups.size() <= std::size_t(i))
                plan.lookups.resize(std::size_t(i) + 1);
            Plan::Lookup& l = plan.lookups[std::size_t(i)];
            if (!fast)
                pieceBytes = pieces[i].toUtf8();
            const QByteArrayView piece = fast ? views[i] : QByteArrayView(pieceBytes);
            if (l.parent != folder || !sameBytes(l.piece, piece)) {
                const std::size_t found =
                    plan.childFolder(folder, piece, fast ? QString() : pieces[i], spareLeaves_);
                l = {folder, QByteArrayView(plan.children[found].name), found};
            }
            child = &plan.children[l.child];
            folder = child->folder;
        }
        std::unique_ptr<TreeLeaf> leaf = makeLeafFor(*folder, key, views, text, pieces);
        if (!map.insertNew(leaf.get(), hashes[k - from]))
            continue;
        ++plan.claimed;
        Plan::FolderPlan* target = nullptr;
        if (child) {
            if (!child->plan)
                child->plan = &plan.planFor(folder, spareLeaves_);
            target = child->plan;
        } else {
            target = &plan.planFor(folder, spareLeaves_);
        }
        target->addLeaf({std::move(leaf), hashes[k - from]}, spareLeaves_);
    }
}

qsizetype KeyListModel::plannedKeyCount() const
{
    return plan_ ? plan_->keys : 0;
}

bool KeyListModel::showPlannedKeys()
{
    const bool wasEmpty = !root_->hasChildren();
    showPlannedKeysUntil({});
    return wasEmpty;
}

bool KeyListModel::showUnderway() const
{
    return plan_ && plan_->underway;
}

bool KeyListModel::showPlannedKeysUntil(const std::function<bool()>& stop)
{
    // Out of plan_ while the views hear of the rows (nothing they do may
    // show or plan into it meanwhile); back if a part stays planned.
    std::unique_ptr<Plan> plan = std::move(plan_);
    if (!plan)
        return true;
    const std::uint64_t folderLosses = folderLosses_; // the views may remove rows meanwhile
    constexpr std::size_t spareFrom = 1024, spares = 64, smallSpareBelow = 256, smallSpares = 1024;
    std::size_t bigSpares = std::size_t(std::count_if(spareLeaves_.begin(), spareLeaves_.end(),
                                                      [](const auto& run) { return run.capacity() >= spareFrom; }));

    // Emptied runs serve the next plans, so a stream of batches does not
    // grow (and fault in) new ones every time: as many big ones as a big
    // show of one folder fills, and small ones for as many folders as a
    // show of many folders fills.
    const auto keepRuns = [&](Plan::FolderPlan& fp) {
        for (std::vector<NewLeaf>& run : fp.leafRuns) {
            if (run.capacity() >= spareFrom && bigSpares < spares) {
                spareLeaves_.push_back(std::move(run));
                ++bigSpares;
            } else if (run.capacity() > Plan::firstRunRoom && run.capacity() < smallSpareBelow &&
                       spareLeaves_.size() - bigSpares < smallSpares) {
                spareLeaves_.push_back(std::move(run));
            }
        }
        fp.leafRuns.clear();
    };
    // A folder made for the plan comes with everything planned below it:
    // its rows are filled in before it is added (the plan is then done with
    // it), so the views hear of it once.
    std::function<void(TreeFolder*)> fill = [&](TreeFolder* made) {
        const auto it = plan->folders.find(made);
        if (it == plan->folders.end())
            return;
        Plan::FolderPlan& fp = it->second;
        for (const std::size_t index : fp.newFolders) {
            fill(plan->madeFolders[index].get());
            made->adoptChildFolder(std::move(plan->madeFolders[index]));
        }
        fp.newFolders.clear();
        for (std::vector<NewLeaf>& run : fp.leafRuns)
            made->appendClaimed(run);
        plan->claimed -= fp.leafCount;
        plan->keys -= fp.leafCount;
        fp.leafCount = 0;
        keepRuns(fp);
    };
    // A plan made meanwhile (by a view that heard of rows) is not merged
    // into this one: this one is then shown to the end first.
    const auto stopNow = [&] { return stop && !plan_ && stop(); };
    bool stopped = false;
    while (plan->shown < plan->order.size() && !stopped) {
        TreeFolder* folder = plan->order[plan->shown];
        Plan::FolderPlan& fp = plan->folders[folder];
        const QModelIndex parent = folder == root_.get() ? QModelIndex() : folderIndex(folder);
        const int base = folder == root_.get() ? layout_.sectionCount() : 0;
        if (!fp.newFolders.empty()) {
            const int first = base + int(folder->folderCount());
            beginInsertRows(parent, first, first + int(fp.newFolders.size()) - 1);
            for (const std::size_t made : fp.newFolders) {
                fill(plan->madeFolders[made].get());
                folder->adoptChildFolder(std::move(plan->madeFolders[made]));
            }
            endInsertRows();
            fp.newFolders.clear();
        }
        if (fp.leafCount > 0) {
            const int first = base + int(folder->childCount());
            beginInsertRows(parent, first, first + int(fp.leafCount) - 1);
            for (std::vector<NewLeaf>& run : fp.leafRuns)
                folder->appendClaimed(run);
            plan->claimed -= fp.leafCount;
            plan->keys -= fp.leafCount;
            fp.leafCount = 0;
            endInsertRows();
        }
        keepRuns(fp);
        ++plan->shown;
        // Folders made for the plan came with their parents.
        while (plan->shown < plan->order.size()) {
            const Plan::FolderPlan& next = plan->folders[plan->order[plan->shown]];
            if (next.leafCount > 0 || !next.newFolders.empty())
                break;
            ++plan->shown;
        }
        stopped = plan->shown < plan->order.size() && stopNow();
    }
    // The biggest runs go first (from the back), to the folders a plan meets first.
    std::stable_partition(spareLeaves_.begin(), spareLeaves_.end(),
                          [](const std::vector<NewLeaf>& run) { return run.capacity() < spareFrom; });

    if (stopped) {
        plan->underway = true;
        plan_ = std::move(plan);
        syncLayout();
        emit showPartDone(true);
        return false;
    }
    // Folder labels count the keys below them: refresh the folders that
    // grew, and the header's count, once the whole plan is shown. Sibling
    // folders that grew side by side are told of as one range (a show of
    // keys spread over a thousand folders refreshes them in one signal).
    QSet<TreeFolder*> grown;
    std::vector<std::pair<TreeFolder*, int>> changed; // (parent, row)
    for (TreeFolder* folder : plan->order)
        for (TreeFolder* f = folder; f && f != root_.get() && !grown.contains(f); f = f->parent()) {
            grown.insert(f);
            changed.emplace_back(f->parent(), rowInParent(f));
        }
    std::sort(changed.begin(), changed.end());
    for (std::size_t i = 0; i < changed.size();) {
        std::size_t j = i + 1;
        while (j < changed.size() && changed[j].first == changed[i].first && changed[j].second == changed[j - 1].second + 1)
            ++j;
        TreeFolder* parent = changed[i].first;
        const QModelIndex parentIndex = parent == root_.get() ? QModelIndex() : folderIndex(parent);
        emit dataChanged(index(changed[i].second, 0, parentIndex), index(changed[j - 1].second, 0, parentIndex));
        i = j;
    }
    syncLayout();
    refreshFixedRows();
    if (plan->underway)
        emit showPartDone(false);
    if (folderLosses == folderLosses_ && plan->mayServeAgain()) {
        plan->startOver();
        sparePlan_ = std::move(plan);
    }
    return true;
}

bool KeyListModel::insertKeys(const QList<RedisKey>& keys, const QString& separator, qint64 foldLevel)
{
    planKeys(keys, 0, keys.size(), separator, foldLevel);
    return showPlannedKeys();
}

bool KeyListModel::removeKey(const QByteArray& name)
{
    if (plan_)
        showPlannedKeys();
    sparePlan_.reset(); // folders may go
    ++folderLosses_;
    TreeLeaf* leaf = root_->keyLeafMap().find(name);
    if (!leaf)
        return false;
    TreeFolder* parent = leaf->parent();
    // The highest row that disappears: the leaf, or the top folder that it leaves empty.
    KeyListItem target = leaf;
    TreeFolder* holder = parent;
    if (parent->mayHoldDuplicateLeaves()) {
        // Duplicates only exist when a caller skipped the duplicate test.
        beginResetModel();
        leaf->removeFromParent();
        layout_ = wantedLayout();
        endResetModel();
        return true;
    }
    while (holder != root_.get() && holder->childCount() == 1) {
        target = holder;
        holder = holder->parent();
    }
    const int row = rowInParent(target);
    beginRemoveRows(holder == root_.get() ? QModelIndex() : folderIndex(holder), row, row);
    leaf->removeFromParent();
    endRemoveRows();
    syncLayout();
    refreshFixedRows();
    return true;
}

qsizetype KeyListModel::removeKeys(const QList<QByteArray>& names, qsizetype from, qsizetype to)
{
    return removeKeys(names, from, to, QDeadlineTimer(QDeadlineTimer::Forever));
}

qsizetype KeyListModel::removeKeys(const QList<QByteArray>& names, qsizetype from, qsizetype& to,
                                   const QDeadlineTimer& deadline)
{
    if (plan_)
        showPlannedKeys();
    sparePlan_.reset(); // folders may go
    ++folderLosses_;
    KeyLeafMap& map = root_->keyLeafMap();
    // The names' slots are random places in a big table, and so are the
    // leaves they hold and those leaves' names: their hashes first, then the
    // lookups, each asking for the slot, then its leaf, then the leaf's name
    // some names ahead, so the misses overlap instead of adding up.
    std::vector<std::uint64_t> hashes(std::size_t(std::max<qsizetype>(0, to - from)));
    for (qsizetype k = from; k < to; ++k)
        hashes[std::size_t(k - from)] = KeyLeafMap::hashOf(names[k]);
    constexpr std::size_t ahead = 24, leafAhead = 12, nameAhead = 6;
    for (std::size_t i = 0; i < std::min(ahead, hashes.size()); ++i)
        map.prefetch(hashes[i]);
    // The leaves by folder, folders in the order they are first met. A
    // name's entry is erased as it is found, while its slot is at hand (a
    // name given twice is found once).
    std::vector<TreeFolder*> order;
    std::unordered_map<TreeFolder*, std::vector<PlacedLeaf>> byFolder;
    QList<QByteArray> oneByOne; // folders that may hold a name twice
    TreeFolder* lastFolder = nullptr;
    std::vector<PlacedLeaf>* lastLeaves = nullptr;
    // A name can cost far more than usual on a busy machine: the clock is
    // read every few names, so a caller's time slice holds.
    constexpr std::size_t namesPerClockReading = 16;
    for (qsizetype k = from; k < to; ++k) {
        const std::size_t i = std::size_t(k - from);
        if (i > 0 && i % namesPerClockReading == 0 && deadline.hasExpired()) {
            to = k;
            break;
        }
        if (i + ahead < hashes.size())
            map.prefetch(hashes[i + ahead]);
        if (i + leafAhead < hashes.size())
            map.prefetchLeaf(hashes[i + leafAhead]);
        if (i + nameAhead < hashes.size())
            map.prefetchName(hashes[i + nameAhead]);
        bool erased = false;
        TreeLeaf* leaf = map.findAndErase(names[k], hashes[i], erased);
        if (!leaf)
            continue;
        if (!erased) {
            oneByOne << names[k];
            continue;
        }
        TreeFolder* folder = leaf->parent();
        if (folder != lastFolder) {
            auto [it, fresh] = byFolder.try_emplace(folder);
            if (fresh)
                order.push_back(folder);
            lastFolder = folder;
            lastLeaves = &it->second;
        }
        lastLeaves->push_back({TreeFolder::placeOf(leaf), leaf}); // the leaf is at hand now
    }
    map.renewErased();
    qsizetype removed = 0;
    // Removes the folder with the folders above it that it leaves empty, as one row.
    auto removeFolder = [this](TreeFolder* folder) {
        TreeFolder* target = folder;
        TreeFolder* holder = folder->parent();
        while (holder != root_.get() && holder->childCount() == 1) {
            target = holder;
            holder = holder->parent();
        }
        const int row = rowInParent(target);
        beginRemoveRows(holder == root_.get() ? QModelIndex() : folderIndex(holder), row, row);
        holder->removeChildFolder(target); // destroys it
        endRemoveRows();
    };
    // A folder's rows are in scan order, so names spread through it leave in
    // runs of a row or two: when no persistent index has to move, all runs
    // of the folder go in one layout change instead of a removal each (the
    // item views' fixed cost per removal is most of a row's).
    constexpr std::size_t runsForLayout = 3;
    std::vector<qsizetype> rows; // of the leaves, in their order
    std::vector<PlacedLeaf> scratch;
    std::vector<RowRun> runs;
    std::vector<std::size_t> runEnds; // in rows
    for (TreeFolder* folder : order) {
        std::vector<PlacedLeaf>& leaves = byFolder[folder];
        removed += qsizetype(leaves.size());
        if (folder != root_.get() && folder->folderCount() == 0 && qsizetype(leaves.size()) == folder->directLeafCount()) {
            removeFolder(folder);
            continue;
        }
        // Runs of adjacent rows, the last first, so the rows above stay put.
        // Places are in row order; the rows of many are found in turn, each
        // place's record asked for some places ahead.
        sortByPlaceLastFirst(leaves, scratch);
        constexpr std::size_t recordAhead = 16, placeAhead = 8;
        rows.resize(leaves.size());
        for (std::size_t i = 0; i < leaves.size(); ++i) {
            if (i + recordAhead < leaves.size())
                folder->prefetchPlaceRecord(leaves[i + recordAhead].place);
            if (i + placeAhead < leaves.size())
                folder->prefetchPlace(leaves[i + placeAhead].place);
            rows[i] = folder->rowOfPlace(leaves[i].place);
        }
        const QModelIndex parent = folder == root_.get() ? QModelIndex() : folderIndex(folder);
        const int base = folder == root_.get() ? layout_.sectionCount() : 0;
        runs.clear();
        runEnds.clear();
        for (std::size_t i = 0; i < rows.size();) {
            std::size_t j = i + 1;
            while (j < rows.size() && rows[j] == rows[j - 1] - 1)
                ++j;
            runs.push_back({base + int(rows[j - 1]), base + int(rows[i])});
            runEnds.push_back(j);
            i = j;
        }
        if (runs.size() >= runsForLayout && mayDropRowsInLayout(parent, runs.back().first)) {
            emit keyRowsLeaving(parent, runs);
            emit layoutAboutToBeChanged();
            // Listeners may have made persistent indexes just now: those
            // below the first run move up past the rows that go, or go with them.
            const int firstRow = runs.back().first;
            QModelIndexList moving, moved;
            for (const QModelIndex& p : persistentIndexList()) {
                if (p.row() < firstRow || p.parent() != parent)
                    continue;
                // The rows that go above p (rows are sorted last first).
                const qsizetype row = p.row() - base;
                const auto at = std::lower_bound(rows.begin(), rows.end(), row, std::greater<>());
                moving << p;
                if (at != rows.end() && *at == row)
                    moved << QModelIndex();
                else
                    moved << createIndex(p.row() - int(rows.end() - at), p.column(), p.internalId());
            }
            folder->removeErasedLeaves(leaves);
            if (!moving.isEmpty())
                changePersistentIndexList(moving, moved);
            emit layoutChanged();
        } else {
            std::size_t i = 0;
            for (std::size_t r = 0; r < runs.size(); ++r) {
                beginRemoveRows(parent, runs[r].first, runs[r].last);
                folder->removeErasedLeaves(std::span<const PlacedLeaf>(leaves).subspan(i, runEnds[r] - i));
                endRemoveRows();
                i = runEnds[r];
            }
        }
        if (folder != root_.get() && !folder->hasChildren())
            removeFolder(folder);
    }
    for (const QByteArray& name : oneByOne)
        removed += qsizetype(removeKey(name));
    syncLayout();
    refreshFixedRows();
    return removed;
}

bool KeyListModel::mayDropRowsInLayout(const QModelIndex& parent, int firstRow) const
{
    // The selection's ranges are known by their corners: a range lies
    // between them, so rows close together keep the selection model's work small.
    constexpr qsizetype mostIndexes = 32;
    constexpr int widestSpan = 256;
    const QModelIndexList persistent = persistentIndexList();
    if (persistent.size() > mostIndexes)
        return false;
    struct Span {
        QModelIndex parent;
        int low = 0;
        int high = 0;
    };
    QVarLengthArray<Span, mostIndexes> spans;
    for (const QModelIndex& p : persistent) {
        const QModelIndex up = p.parent();
        if (up == parent && p.row() >= firstRow)
            return false;
        auto it = std::find_if(spans.begin(), spans.end(), [&](const Span& s) { return s.parent == up; });
        if (it == spans.end()) {
            spans.push_back({up, p.row(), p.row()});
            continue;
        }
        it->low = std::min(it->low, p.row());
        it->high = std::max(it->high, p.row());
        if (it->high - it->low > widestSpan)
            return false;
    }
    return true;
}

void KeyListModel::setFavorites(const QList<QByteArray>& names)
{
    const QModelIndex header = layout_.favorites ? index(1, 0) : QModelIndex();
    if (favorites_->hasChildren()) {
        if (header.isValid())
            beginRemoveRows(header, 0, int(favorites_->childCount()) - 1);
        favorites_->clear();
        if (header.isValid())
            endRemoveRows();
    }
    QList<QByteArray> fresh;
    for (const QByteArray& name : names)
        if (!fresh.contains(name))
            fresh << name;
    if (!fresh.isEmpty()) {
        if (header.isValid())
            beginInsertRows(header, 0, int(fresh.size()) - 1);
        for (const QByteArray& name : fresh) {
            const QString text = displayString(name);
            favorites_->appendLeaf(name, std::nullopt, text, text);
        }
        if (header.isValid())
            endInsertRows();
    }
    syncLayout();
    refreshFixedRows();
}

void KeyListModel::leafTypeChanged(TreeLeaf* leaf)
{
    const QModelIndex i = indexOf(leaf);
    if (i.isValid())
        emit dataChanged(i, i);
}

void KeyListModel::setStatus(const KeyListStatus& status)
{
    const bool prefixChanged = status.scanComplete() != status_.scanComplete() ||
                               status.hasScanner != status_.hasScanner ||
                               status.scanError.has_value() != status_.scanError.has_value() ||
                               status.showOnlyLastPart != status_.showOnlyLastPart ||
                               status.keyTypeStyle != status_.keyTypeStyle;
    status_ = status;
    syncLayout();
    refreshFixedRows();
    if (prefixChanged && root_->hasChildren()) {
        // Every folder label and key text may read differently now.
        const int first = layout_.sectionCount();
        emit dataChanged(index(first, 0), index(first + int(root_->childCount()) - 1, 0));
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
}

// ---- items ----

KeyListItem KeyListModel::itemAt(const QModelIndex& index) const
{
    if (!index.isValid())
        return std::monostate{};
    return itemOfId(index.internalId());
}

int KeyListModel::rowInParent(const KeyListItem& item) const
{
    if (auto* m = std::get_if<KeyListMarker>(&item)) {
        if (*m == KeyListMarker::scanMoreButton)
            return layout_.sectionCount() + int(root_->childCount());
        return int(sections().indexOf(*m));
    }
    TreeFolder* parent = nullptr;
    qsizetype row = 0;
    if (auto* f = std::get_if<TreeFolder*>(&item)) {
        parent = (*f)->parent();
        row = parent ? parent->rowOf(*f) : 0;
    } else if (auto* l = std::get_if<TreeLeaf*>(&item)) {
        parent = (*l)->parent();
        row = parent->rowOf(*l);
    }
    return int(row) + (parent == root_.get() ? layout_.sectionCount() : 0);
}

QModelIndex KeyListModel::folderIndex(TreeFolder* folder) const
{
    return createIndex(rowInParent(folder), 0, idOf(folder));
}

QModelIndex KeyListModel::indexOf(const KeyListItem& item) const
{
    if (std::holds_alternative<std::monostate>(item))
        return {};
    if (auto* m = std::get_if<KeyListMarker>(&item)) {
        if (*m == KeyListMarker::scanMoreButton ? !layout_.scanMore : !sections().contains(*m))
            return {};
    }
    if (auto* l = std::get_if<TreeLeaf*>(&item); l && (*l)->parent() == favorites_.get() && !layout_.favorites)
        return {};
    return createIndex(rowInParent(item), 0, idOf(item));
}

QModelIndex KeyListModel::indexOfId(quintptr id) const
{
    return id ? indexOf(itemOfId(id)) : QModelIndex();
}

bool KeyListModel::rowsAreKeys(const QModelIndex& parent, int first, int last) const
{
    if (first < 0 || last < first)
        return false;
    if (!parent.isValid()) {
        const qsizetype offset = layout_.sectionCount();
        return first >= offset + root_->folderCount() && last < offset + root_->childCount();
    }
    const quintptr id = parent.internalId();
    if ((id & tagMask) == folderTag) {
        const auto* folder = reinterpret_cast<const TreeFolder*>(id & ~tagMask);
        return first >= folder->folderCount() && last < folder->childCount();
    }
    if (isMarker(itemOfId(id), KeyListMarker::favorites))
        return first >= favorites_->folderCount() && last < favorites_->childCount();
    return false;
}

// ---- row answers ----

qsizetype KeyListModel::numberOfChildren(const KeyListItem& item) const
{
    if (std::holds_alternative<std::monostate>(item))
        return layout_.sectionCount() + root_->childCount() + int(layout_.scanMore);
    if (auto* f = folderOf(item))
        return f->childCount();
    if (isMarker(item, KeyListMarker::favorites))
        return favorites_->childCount();
    return 0;
}

bool KeyListModel::shouldSelectItem(const KeyListItem& item)
{
    if (auto* m = std::get_if<KeyListMarker>(&item))
        return *m == KeyListMarker::command;
    return !std::holds_alternative<std::monostate>(item);
}

bool KeyListModel::isItemExpandable(const KeyListItem& item) const
{
    if (auto* f = folderOf(item))
        return f->hasChildren();
    return isMarker(item, KeyListMarker::favorites);
}

bool KeyListModel::shouldShowOutlineCell(const KeyListItem& item)
{
    return !isMarker(item, KeyListMarker::command) && !isMarker(item, KeyListMarker::empty);
}

bool KeyListModel::isGroupItem(const KeyListItem& item)
{
    return isMarker(item, KeyListMarker::keys) || isMarker(item, KeyListMarker::favorites);
}

namespace {

constexpr int folderRowHeight = 22;
constexpr int plainRowHeight = 24;

} // namespace

int KeyListModel::rowHeight(const KeyListItem& item)
{
    if (isMarker(item, KeyListMarker::scanMoreButton))
        return 34;
    if (folderOf(item))
        return folderRowHeight;
    if (isMarker(item, KeyListMarker::empty))
        return 40;
    return plainRowHeight;
}

qint64 KeyListModel::rowsHeight(const QModelIndex& parent, qsizetype first, qsizetype count) const
{
    if (count <= 0 || first < 0)
        return 0;
    const qsizetype end = first + count;
    // Rows of [from, to) that fall in [first, end).
    auto overlap = [&](qsizetype from, qsizetype to) {
        return qint64(std::max<qsizetype>(0, std::min(to, end) - std::max(from, first)));
    };
    auto treeRows = [&](const TreeFolder& folder, qsizetype offset) {
        const qsizetype folders = offset + folder.folderCount();
        return overlap(offset, folders) * folderRowHeight +
               overlap(folders, offset + folder.childCount()) * plainRowHeight;
    };
    if (!parent.isValid()) {
        const int sectionCount = layout_.sectionCount();
        qint64 height = 0;
        for (qsizetype row = first; row < std::min<qsizetype>(end, sectionCount); ++row)
            height += rowHeight(sectionAt(int(row)));
        height += treeRows(*root_, sectionCount);
        const qsizetype scanMoreRow = sectionCount + root_->childCount();
        if (layout_.scanMore && overlap(scanMoreRow, scanMoreRow + 1))
            height += rowHeight(KeyListMarker::scanMoreButton);
        return height;
    }
    const quintptr id = parent.internalId();
    if ((id & tagMask) == folderTag)
        return treeRows(*reinterpret_cast<const TreeFolder*>(id & ~tagMask), 0);
    if (isMarker(itemOfId(id), KeyListMarker::favorites))
        return treeRows(*favorites_, 0);
    return 0;
}

QString KeyListModel::folderMetadata(const TreeFolder& folder) const
{
    if (!folder.hasChildren())
        return {};
    const qsizetype n = folder.leafCount();
    const bool atLeast = (status_.hasScanner && !status_.scanComplete()) || status_.scanError;
    return (atLeast ? QStringLiteral(">= ") : QString()) + QString::number(n) + u' ' +
           (n == 1 ? tr("key") : tr("keys"));
}

QString KeyListModel::badgeText(const TreeLeaf& leaf)
{
    return typePending(leaf) ? QStringLiteral("LOADING") : shortName(*leaf.key.type);
}

QString KeyListModel::typeColorName(const TreeLeaf& leaf)
{
    return typePending(leaf) ? QStringLiteral("UNKNOWN") : rawValue(*leaf.key.type);
}

QString KeyListModel::textOf(const KeyListItem& item) const
{
    if (auto* leaf = leafOf(item)) {
        if (status_.showOnlyLastPart)
            if (auto last = leaf->displayName())
                return *last;
        if (isValidUtf8(leaf->key.name))
            return QString::fromUtf8(leaf->key.name).replace(u'\n', u' ');
        return hexDumpText(leaf->key.name).text();
    }
    if (auto* folder = folderOf(item))
        return folder->name();
    if (auto* m = std::get_if<KeyListMarker>(&item)) {
        switch (*m) {
        case KeyListMarker::command: return tr("Command Query");
        case KeyListMarker::favorites:
            return tr("FAVORITES (%1)", "KeyListHeader").arg(favorites_->childCount());
        case KeyListMarker::keys: {
            const auto n = shownKeyCount_;
            return n > 0 ? tr("KEYS (%1 SCANNED)", "KeyListHeader").arg(n) : tr("KEYS", "KeyListHeader");
        }
        case KeyListMarker::empty:
            return status_.searchText.isEmpty() ? tr("Empty") : tr("No results for \"%1\"").arg(status_.searchText);
        case KeyListMarker::scanMoreButton:
            return status_.hasScanner && status_.scanning ? tr("Stop Scanning") : tr("Scan More");
        }
    }
    return {};
}

// ---- QAbstractItemModel ----

QModelIndex KeyListModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid()) {
        const int sectionCount = layout_.sectionCount();
        if (row < sectionCount)
            return createIndex(row, 0, idOf(sectionAt(row)));
        const qsizetype inRoot = row - sectionCount;
        if (inRoot < root_->childCount()) {
            const auto child = root_->child(inRoot);
            return createIndex(row, 0, std::visit([](auto* p) { return idOf(p); }, child));
        }
        if (layout_.scanMore && inRoot == root_->childCount())
            return createIndex(row, 0, idOf(KeyListMarker::scanMoreButton));
        return {};
    }
    // The outline asks this for every shown row on each layout: read the
    // folder straight from the id rather than through an item.
    const quintptr parentId = parent.internalId();
    const TreeFolder* folder = nullptr;
    if ((parentId & tagMask) == folderTag)
        folder = reinterpret_cast<const TreeFolder*>(parentId & ~tagMask);
    else if (isMarker(itemOfId(parentId), KeyListMarker::favorites))
        folder = favorites_.get();
    if (!folder || row >= folder->childCount())
        return {};
    const auto child = folder->child(row);
    return createIndex(row, 0, std::visit([](auto* p) { return idOf(p); }, child));
}

QModelIndex KeyListModel::parent(const QModelIndex& child) const
{
    const KeyListItem item = itemAt(child);
    TreeFolder* holder = nullptr;
    if (auto* f = std::get_if<TreeFolder*>(&item))
        holder = (*f)->parent();
    else if (auto* l = std::get_if<TreeLeaf*>(&item))
        holder = (*l)->parent();
    if (!holder || holder == root_.get())
        return {};
    if (holder == favorites_.get())
        return createIndex(1, 0, idOf(KeyListMarker::favorites));
    return folderIndex(holder);
}

int KeyListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.column() > 0)
        return 0;
    if (parent.isValid()) {
        const quintptr id = parent.internalId();
        if ((id & tagMask) == leafTag)
            return 0;
        if ((id & tagMask) == folderTag)
            return int(reinterpret_cast<const TreeFolder*>(id & ~tagMask)->childCount());
    }
    return int(numberOfChildren(itemAt(parent)));
}

int KeyListModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool KeyListModel::hasChildren(const QModelIndex& parent) const
{
    return rowCount(parent) > 0;
}

QVariant KeyListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    const KeyListItem item = itemAt(index);
    const TreeLeaf* leaf = leafOf(item);
    switch (role) {
    case Qt::DisplayRole:
        return textOf(item);
    case Qt::ToolTipRole:
        return data(index, ScanErrorRole);
    case Qt::SizeHintRole:
        return QSize(-1, rowHeight(item));
    case ItemKindRole:
        if (leaf)
            return QStringLiteral("leaf");
        if (folderOf(item))
            return QStringLiteral("folder");
        return markerName(std::get<KeyListMarker>(item));
    case GroupRole:
        return isGroupItem(item);
    case KeyTypeShortNameRole:
        return leaf ? QVariant(badgeText(*leaf)) : QVariant();
    case KeyTypeColorNameRole:
        return leaf ? QVariant(typeColorName(*leaf)) : QVariant();
    case FolderMetadataRole:
        return folderOf(item) ? QVariant(folderMetadata(*folderOf(item))) : QVariant();
    case HexNameRole:
        return leaf ? QVariant(!isValidUtf8(leaf->key.name)) : QVariant();
    case LoadingRole:
        return isMarker(item, KeyListMarker::keys) && status_.hasScanner && status_.scanning;
    case KeyNameRole:
        return leaf ? QVariant(leaf->key.name) : QVariant();
    case ScanErrorRole:
        return isMarker(item, KeyListMarker::keys) && status_.scanError ? QVariant(*status_.scanError) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags KeyListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Asked for every shown row on each layout: keys and folders without an item.
    const quintptr id = index.internalId();
    if ((id & tagMask) == leafTag)
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    if ((id & tagMask) == folderTag) {
        const auto* folder = reinterpret_cast<const TreeFolder*>(id & ~tagMask);
        return folder->hasChildren() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                     : Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
    }
    const KeyListItem item = itemAt(index);
    Qt::ItemFlags f = Qt::ItemIsEnabled;
    if (shouldSelectItem(item))
        f |= Qt::ItemIsSelectable;
    if (!isItemExpandable(item) && numberOfChildren(item) == 0)
        f |= Qt::ItemNeverHasChildren;
    return f;
}

} // namespace dravo
