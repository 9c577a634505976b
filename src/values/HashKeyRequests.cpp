/*
 * Lists and edits the fields of one Redis hash. An unsorted listing follows the server's HSCAN
 * cursor; a sorted one reads the whole hash, sorts a compact copy on the thread pool and cuts
 * pages from it, with page numbers as cursors. That copy stays in `cache_`, guarded by its mutex,
 * and serves later pages of the same order and search. Edits of an existing field go through
 * sendUpdate, which writes only while the field still holds what the caller expects, and reports a
 * refusal as an error.
 */
#include "values/HashKeyRequests.h"

#include "platform/ThreadPool.h"
#include "values/CheckedServerWrite.h"
#include "values/CollectionReplies.h"
#include "values/ScriptSteps.h"

#include "model/DisplayHelpers.h"
#include "model/CommandText.h"
#include "model/DravoError.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QLocale>

#include <unicode/ucol.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>

namespace dravo {

using vantor::RESPValue;

namespace {

// Gives the heap's free memory back to the system (the C library keeps
// freed blocks under its size for mapping otherwise).
void trimHeap()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

vantor::Error invalid(const char* command)
{
    return DravoError::assertionFailed(QStringLiteral("Invalid response for ") + QLatin1String(command));
}

QString tr(const char* text) { return QCoreApplication::translate("HashKeyRequests", text); }

// KEYS[1] hash; ARGV field and value as shown, new name, new value, and
// "digest" when ARGV[2] is instead the SHA-1 of the value a refused write
// found ("" for no field). {0, SHA-1 of the value found, or ""}: the field
// does not hold that; {2}: the new name is taken; {1}: written. The new
// field is written before the old one goes, so the key (and its TTL) never
// vanishes in between; a rename the user may not finish writes nothing.
const char* const checkedUpdateScript = DRAVO_LUA_REFUSE_ANY_STEP
    "local v = redis.call('HGET', KEYS[1], ARGV[1])\n"
    "local same\n"
    "if ARGV[5] == 'digest' then same = (v and redis.sha1hex(v) or '') == ARGV[2] else same = v == ARGV[2] end\n"
    "if not same then return {0, v and redis.sha1hex(v) or ''} end\n"
    "if ARGV[3] ~= ARGV[1] then\n"
    "  refuseAnyStep({'HSETNX', KEYS[1], ARGV[3], ARGV[4]}, {'HDEL', KEYS[1], ARGV[1]})\n"
    "  if redis.call('HSETNX', KEYS[1], ARGV[3], ARGV[4]) == 0 then return {2} end\n"
    "  redis.call('HDEL', KEYS[1], ARGV[1])\n"
    "  return {1}\n"
    "end\n"
    "redis.call('HSET', KEYS[1], ARGV[1], ARGV[4])\n"
    "return {1}\n";

} // namespace

// A page size below 1 becomes 1. With 0, cut would return empty pages whose next cursor never gets
// to "0" while the hash has rows.
HashKeyRequests::HashKeyRequests(KeyContentContext context, int pageSize)
    : context_(std::move(context)), pageSize_(std::max(1, pageSize))
{
}

HashKeyRequests::~HashKeyRequests()
{
    // The sorted copy of a big hash is freed on the thread pool, so that
    // leaving the view does not wait for it.
    std::shared_ptr<const SortedCopy> copy;
    {
        // A sort still running may store its copy under the same mutex, so the pointer is taken
        // under the lock. The rows themselves are freed after it is released, and a copy of fewer
        // than 100000 rows is freed right here.
        std::lock_guard lock(cache_->mutex);
        copy = std::move(cache_->copy);
    }
    if (copy && copy->rows.rows.size() >= 100000)
        startInThreadPool([copy = std::move(copy)]() mutable {
            // Released before the trim, which can return only memory that is already free.
            copy.reset();
            trimHeap();
        });
}

vantor::Future<std::optional<qint64>> HashKeyRequests::contentLength()
{
    return collectionLength(context_, QStringLiteral("HLEN"));
}

std::optional<std::vector<Field>> HashKeyRequests::parsePairs(const RESPValue& list)
{
    return fieldPairs(list);
}

namespace {

// Sort keys of the names' display texts that order them as QCollator does
// for the default locale, case-insensitively: ICU's keys of a collator set
// up as Qt sets up its own, or, in the C locale (where QCollator compares
// UTF-16 code units), the UTF-8 of the case-folded text. Keys go into one
// block of bytes, not an object each.
class NameKeys {
public:
    // Leaves `collator_` null in the C locale and when ICU cannot open the locale; append then
    // takes its case-folded path. ICU wants underscores in the name, so "de-CH" is passed as
    // "de_CH".
    NameKeys()
    {
        const QLocale locale;
        if (locale.language() == QLocale::C)
            return;
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray name = locale.bcp47Name().replace(u'-', u'_').toLatin1();
        collator_ = ucol_open(name.constData(), &status);
        if (U_FAILURE(status)) {
            collator_ = nullptr;
            return;
        }
        ucol_setAttribute(collator_, UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
        // Secondary strength: accents count, case does not.
        ucol_setAttribute(collator_, UCOL_STRENGTH, UCOL_SECONDARY, &status);
        // Digits compare one by one, so "10" comes before "9". With the next setting, spaces and
        // punctuation count like other characters instead of being skipped.
        ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_OFF, &status);
        ucol_setAttribute(collator_, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    }
    ~NameKeys()
    {
        if (collator_)
            ucol_close(collator_);
    }
    NameKeys(const NameKeys&) = delete;
    NameKeys& operator=(const NameKeys&) = delete;

    // Appends the key of the display text of `name` to `out`.
    void append(QByteArrayView name, std::string& out)
    {
        const bool ascii = std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
        if (!collator_) {
            if (ascii) {
                // Case folding of ASCII is lowering A-Z.
                for (const char c : name)
                    out.push_back(c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c);
            } else {
                // UTF-8 orders by code point, QCollator here by UTF-16 code
                // unit, which puts U+E000…U+FFFF after the surrogate pairs:
                // their lead bytes (EE, EF) are moved past those of four-byte
                // sequences (F0…F4).
                const QByteArray folded = displayString(name.toByteArray()).toCaseFolded().toUtf8();
                // U+FFFD is EF BF BD and U+1F600 is F0 9F 98 80, but in UTF-16 the latter starts
                // with D83D and comes first. Turning EF into F6 gives that order. Continuation
                // bytes lie in 80 to BF and are not touched, and the result serves for comparing,
                // not as text.
                for (const char c : folded)
                    out.push_back(uchar(c) == 0xEE ? char(0xF5) : uchar(c) == 0xEF ? char(0xF6) : c);
            }
            return;
        }
        const UChar* text = nullptr;
        int32_t length = 0;
        // Declared outside the branch because `text` points into it until the key has been made.
        QString converted;
        if (ascii) {
            // The buffer is kept between names, so a run of ASCII names seldom allocates.
            wide_.resize(std::size_t(name.size()));
            std::copy(name.begin(), name.end(), wide_.begin());
            text = wide_.data();
            length = int32_t(wide_.size());
        } else {
            converted = displayString(name.toByteArray());
            text = reinterpret_cast<const UChar*>(converted.utf16());
            length = int32_t(converted.size());
        }
        const std::size_t at = out.size();
        // A first guess, 46 bytes for ten characters. ucol_getSortKey returns the size the whole
        // key needs even when it did not fit, so a second call with exactly that room completes
        // it. The final resize cuts off what the key left unused, or all of it when no key was
        // made.
        std::size_t room = std::size_t(length) * 3 + 16;
        out.resize(at + room);
        int32_t size = ucol_getSortKey(collator_, text, length, reinterpret_cast<uint8_t*>(out.data() + at),
                                       int32_t(room));
        if (std::size_t(size) > room) {
            room = std::size_t(size);
            out.resize(at + room);
            size = ucol_getSortKey(collator_, text, length, reinterpret_cast<uint8_t*>(out.data() + at), int32_t(room));
        }
        out.resize(at + std::size_t(std::max<int32_t>(size, 0)));
    }

private:
    UCollator* collator_ = nullptr;
    std::u16string wide_;
};

} // namespace

void HashKeyRequests::sortByName(CompactRows& compact, bool ascending)
{
    auto& rows = compact.rows;
    // A key's first eight bytes as a number decide most comparisons without
    // reaching the block of keys.
    struct Entry {
        quint64 prefix;
        quint64 offset;
        quint32 size;
        quint32 row;
    };
    std::vector<Entry> entries(rows.size());
    std::string keys;
    {
        NameKeys maker;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t at = keys.size();
            maker.append(compact.name(rows[i]), keys);
            const std::size_t size = keys.size() - at;
            quint64 prefix = 0;
            // The first byte goes into the highest place, so comparing numbers equals comparing
            // bytes. A short key is filled up with zeros: the bytes 61 62 give 0x6162000000000000.
            for (std::size_t b = 0; b < 8; ++b)
                prefix = (prefix << 8) | (b < size ? uchar(keys[at + b]) : 0u);
            entries[i] = Entry{prefix, at, quint32(size), quint32(i)};
        }
    }
    // Taken once the last key is in, since `keys` may move while it grows; that is why an entry
    // holds an offset and not a pointer.
    const char* const base = keys.data();
    // Names whose texts compare equal keep their reply order, in either
    // direction.
    const auto compare = [base](const Entry& a, const Entry& b) {
        // Equal prefixes mean that the first eight bytes agree, so memcmp goes on at the ninth.
        // When the common part is equal too, the shorter key comes first; this also parts a short
        // key from one that has real zeros where the other was filled up.
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix ? -1 : 1;
        const quint32 common = std::min(a.size, b.size);
        if (common > 8)
            if (const int c = std::memcmp(base + a.offset + 8, base + b.offset + 8, common - 8))
                return c;
        return a.size == b.size ? 0 : (a.size < b.size ? -1 : 1);
    };
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
        // std::sort does not keep the order of equal elements, so the row number settles ties and
        // is not reversed for a descending sort. With "bob" in row 1 and "Bob" in row 4, "bob"
        // comes first both ways.
        const int c = compare(a, b);
        if (c != 0)
            return ascending ? c < 0 : c > 0;
        return a.row < b.row;
    });
    // Frees the keys before the second row vector is allocated, which lowers the peak for a big
    // hash; clear() would keep the memory. `compare` must not be used after this.
    std::string().swap(keys);
    std::vector<CompactRows::Row> sorted;
    sorted.reserve(rows.size());
    for (const Entry& entry : entries)
        sorted.push_back(rows[entry.row]);
    rows = std::move(sorted);
}

void HashKeyRequests::sortByName(std::vector<Field>& rows, bool ascending)
{
    CompactRows compact;
    for (const Field& row : rows) {
        // The offset is the size of the block before this row's bytes are added, so the row is
        // pushed first. ("a", "12") and ("bc", "3") give the block "a12bc3" with the rows {0, 1,
        // 2} and {3, 2, 1}.
        compact.rows.push_back(CompactRows::Row{quint64(compact.bytes.size()), quint32(row.name.size()),
                                                quint32(row.content.size())});
        compact.bytes += row.name;
        compact.bytes += row.content;
    }
    sortByName(compact, ascending);
    std::vector<Field> sorted;
    sorted.reserve(rows.size());
    for (const auto& row : compact.rows)
        sorted.push_back(compact.field(row));
    rows = std::move(sorted);
}

// Turns a flat name, value, name, value reply into rows that point into one block of bytes. Gives
// none when the reply is not an array, has an odd count or holds anything but strings, even in a
// pair the search would have dropped. The total is summed before copying, so the block is
// allocated once and `out` stays valid.
std::optional<HashKeyRequests::CompactRows> HashKeyRequests::compactPairs(const RESPValue& list,
                                                                            const std::optional<SearchCriteria>& search)
{
    const auto* items = list.array();
    if (!items || items->size() % 2 != 0)
        return std::nullopt;
    const std::optional<SearchCriteria::Matcher> matcher =
        search ? std::optional<SearchCriteria::Matcher>(*search) : std::nullopt;
    const auto view = [](const RESPValue& value) {
        const std::string_view bytes = value.bytesView();
        return QByteArrayView(bytes.data(), qsizetype(bytes.size()));
    };
    // First the sizes (and which pairs pass), then the bytes in one block.
    std::vector<quint32> kept;
    quint64 total = 0;
    for (std::size_t i = 0; i < items->size(); i += 2) {
        const RESPValue& name = (*items)[i];
        const RESPValue& content = (*items)[i + 1];
        if (!isStringReply(name) || !isStringReply(content))
            return std::nullopt;
        if (matcher) {
            if (!matcher->matches(view(name), view(content)))
                continue;
            kept.push_back(quint32(i / 2));
        }
        total += name.bytesView().size() + content.bytesView().size();
    }
    CompactRows compact;
    compact.bytes.resize(qsizetype(total));
    // Without a search `kept` is empty and the pairs are taken in turn; with one it lists the
    // numbers of the pairs that passed.
    const std::size_t count = matcher ? kept.size() : items->size() / 2;
    compact.rows.reserve(count);
    char* out = compact.bytes.data();
    quint64 offset = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t pair = matcher ? kept[k] : k;
        const std::string_view name = (*items)[2 * pair].bytesView();
        const std::string_view content = (*items)[2 * pair + 1].bytesView();
        // An empty view may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (!name.empty())
            std::memcpy(out + offset, name.data(), name.size());
        if (!content.empty())
            std::memcpy(out + offset + name.size(), content.data(), content.size());
        compact.rows.push_back(CompactRows::Row{offset, quint32(name.size()), quint32(content.size())});
        offset += name.size() + content.size();
    }
    return compact;
}

// A cursor means something only in the mode that issued it: the server's own value for a scan, a
// page number for a sorted listing.
vantor::Future<Page> HashKeyRequests::fetchPage(const PageRequest& request)
{
    return request.sorted ? sortedPage(request) : scanPage(request);
}

vantor::Future<Page> HashKeyRequests::scanPage(const PageRequest& request)
{
    // COUNT is a hint to the server, so a page may hold more or fewer rows than asked for. A
    // search by name is narrowed on the server with MATCH; other searches are filtered here alone.
    RedisArgs args{context_.name, request.cursor, QStringLiteral("COUNT"), qint64(request.count)};
    if (request.search && request.search->target == SearchCriteria::Target::name) {
        args.emplace_back(QStringLiteral("MATCH"));
        args.emplace_back(scanMatchPattern(*request.search));
    }
    const std::optional<SearchCriteria> search = request.search;
    return context_.redis->send(QStringLiteral("HSCAN"), std::move(args))
        .flatMapResult([search](const RESPValue& reply) -> vantor::Result<Page> {
            // The reply must be a pair of the next cursor and a flat list of names and values; any
            // other shape fails the request.
            const auto* outer = reply.array();
            const auto cursor = outer && outer->size() == 2 ? (*outer)[0].string() : std::nullopt;
            auto rows = cursor ? parsePairs((*outer)[1]) : std::nullopt;
            if (!rows)
                return invalid("HSCAN");
            // Name searches are checked again here, so this test has the last word. It can leave a
            // page empty while the cursor still leads on; the end is told by the cursor, not by an
            // empty page.
            if (search)
                std::erase_if(*rows, [&](const Field& row) { return !search->matches(row); });
            return Page{QString::fromStdString(*cursor), std::move(*rows), std::nullopt};
        });
}

Page HashKeyRequests::cut(const SortedCopy& copy, qint64 page, int pageSize_)
{
    const auto& rows = copy.rows.rows;
    const qint64 size = qint64(rows.size());
    // With 250 rows and a page size of 100, page 1 is rows 100 to 199 with next cursor "2"; page 2
    // is rows 200 to 249 and, as 300 is not below 250, ends with "0". Exactly 200 rows end at page
    // 1 without an empty page after it. A page past the end is empty.
    const qint64 start = std::min(size, page * pageSize_);
    const qint64 end = std::min(size, start + pageSize_);
    Page out;
    out.rows.reserve(std::size_t(end - start));
    for (qint64 i = start; i < end; ++i)
        out.rows.push_back(copy.rows.field(rows[std::size_t(i)]));
    out.nextCursor = (page + 1) * pageSize_ < size ? QString::number(page + 1) : QStringLiteral("0");
    return out;
}

vantor::Future<Page> HashKeyRequests::sortedPage(const PageRequest& request)
{
    bool numeric = false;
    const qint64 page = request.cursor.toLongLong(&numeric);
    // The first page is read from the server each time, which is how a reload sees new data. A
    // later page with no fitting copy is read and sorted afresh, then cut at the page asked for.
    if (numeric && page > 0) {
        std::shared_ptr<const SortedCopy> copy;
        {
            std::lock_guard lock(cache_->mutex);
            // The lock covers just the copying of the pointer. The rows are read without it, which
            // works because a stored copy is no longer changed.
            copy = cache_->copy;
        }
        // A later page comes from the copy the first page made, when it was
        // made for this order and search.
        if (copy && copy->ascending == request.ascending && copy->search == request.search)
            return vantor::makeSucceededFuture(context_.redis->eventLoop(), cut(*copy, page, pageSize_));
    }
    vantor::EventLoop& loop = context_.redis->eventLoop();
    return context_.redis->send(QStringLiteral("HGETALL"), {context_.name})
        .flatMap([&loop, cache = cache_, pageSize = pageSize_, request,
                  page = numeric ? page : 0](const RESPValue& reply) -> vantor::Future<Page> {
            // The rows that pass the search are copied out of the reply
            // here, compactly; the reply goes when this returns.
            auto rows = compactPairs(reply, request.search);
            if (!rows)
                return vantor::makeFailedFuture<Page>(loop, invalid("HGETALL"));
            // The sort runs on the thread pool, so the connection's loop
            // goes on reading and writing meanwhile.
            auto [promise, future] = vantor::Promise<Page>::withFuture(loop);
            auto copy = std::make_shared<SortedCopy>(SortedCopy{request.ascending, request.search, std::move(*rows)});
            quint64 ticket = 0;
            {
                std::lock_guard lock(cache->mutex);
                // Numbered as the replies are handled, before the sorts start, because sorts on
                // the pool may finish in another order.
                ticket = ++cache->issued;
            }
            startInThreadPool([promise = std::move(promise), copy = std::move(copy), cache,
                               pageSize, page, ticket]() mutable {
                // The sort changes the rows in place and so must be over before the copy goes into
                // the cache, where other threads read it. The page is cut from this request's own
                // copy and is right even if that copy is not stored.
                sortByName(copy->rows, copy->ascending);
                Page shown = cut(*copy, page, pageSize);
                const bool big = copy->rows.rows.size() >= 100000;
                std::shared_ptr<const SortedCopy> dropped = copy;
                {
                    // A copy sorted for an earlier request that finishes
                    // late does not replace a later one.
                    std::lock_guard lock(cache->mutex);
                    // If ticket 2 finishes first, `stored` is 2 and ticket 1 fails this test: its
                    // page is still delivered, but its copy goes.
                    if (ticket > cache->stored) {
                        cache->stored = ticket;
                        // `dropped` now holds the copy replaced, or still this one if it was not
                        // stored. Either is let go after the lock is released, so that freeing
                        // many rows does not hold up a reader, and before the heap is trimmed.
                        std::swap(cache->copy, dropped);
                    }
                }
                copy.reset();
                dropped.reset();
                // What the sort and the reply left behind goes back to the
                // system instead of staying in the heap.
                if (big)
                    trimHeap();
                std::move(promise).succeed(std::move(shown));
            });
            return future;
        });
}

vantor::Future<void> HashKeyRequests::setContent(const Field& row, const QByteArray& content)
{
    return updateField(row, Field{row.name, content});
}

vantor::Future<void> HashKeyRequests::renameField(const Field& row, const QByteArray& name)
{
    return updateField(row, Field{name, row.content});
}

// Expects the value as the row shows it. setContent and renameField come through here too, each
// changing one half of the field and keeping the other.
vantor::Future<void> HashKeyRequests::updateField(const Field& row, const Field& updated)
{
    return sendUpdate(row.name, row.content, false, updated);
}

// For a second try after a refusal: `found` is the SHA-1 the refused write reported, empty for a
// missing field. The write goes through only if the field is still in that state, so a further
// change is refused again.
vantor::Future<void> HashKeyRequests::overwriteField(const Field& row, const Field& updated, const QByteArray& found)
{
    return sendUpdate(row.name, found, true, updated);
}

// Describes one write twice, as a Lua script and as a watched transaction of plain commands. Both
// must compare the same way and answer with the same codes, 0 for a changed field, 1 for written
// and 2 for a taken name, since one handler below reads the reply. A change to either belongs in
// the other as well.
vantor::Future<void> HashKeyRequests::sendUpdate(const QByteArray& name, const QByteArray& expected, bool digest,
                                                 const Field& updated)
{
    const bool rename = updated.name != name;
    CheckedServerWrite write{checkedUpdateScript,
                             {context_.name, name, expected, updated.name, updated.content,
                              digest ? QStringLiteral("digest") : QStringLiteral("value")},
                             {},
                             scriptReply(1, {}),
                             true};
    write.transaction = {context_.name, {{QStringLiteral("HGET"), {context_.name, name}}}, {}, {}};
    if (rename) {
        // Becomes `reads[1]` in the check, which therefore looks at it for a rename alone; the
        // HGET is `reads[0]`.
        write.transaction.reads.push_back({QStringLiteral("HEXISTS"), {context_.name, updated.name}});
        // The new field comes first, as in the script: Redis removes a hash with its last field,
        // and the TTL would go with it.
        write.transaction.writes = {{QStringLiteral("HSETNX"), {context_.name, updated.name, updated.content}},
                                    {QStringLiteral("HDEL"), {context_.name, name}}};
    } else {
        write.transaction.writes = {{QStringLiteral("HSET"), {context_.name, name, updated.content}}};
    }
    write.transaction.check = [expected, digest,
                               rename](const ReadReplies& reads) -> vantor::Result<WatchedTransaction::Decision> {
        const auto value = readBytes(reads[0]);
        if (!value.ok())
            return value.error();
        // Lower-case hex, as redis.sha1hex gives it, so digests from either way can be compared.
        // An existing value gives 40 digits; an empty `found` means that the field is missing.
        const QByteArray found =
            value.value() ? QCryptographicHash::hash(*value.value(), QCryptographicHash::Sha1).toHex() : QByteArray();
        // A missing field differs from any expected value, so a plain update of a deleted field is
        // refused. The refusal carries the digest even when values were compared, which is what
        // overwriteField takes for the next try.
        if (digest ? found != expected : value.value() != expected)
            return WatchedTransaction::Decision{scriptReply(0, {found}), std::nullopt};
        if (rename) {
            if (!reads[1].ok())
                return reads[1].error();
            if (reads[1].value().intValue() == 1)
                return WatchedTransaction::Decision{scriptReply(2, {}), std::nullopt};
        }
        return WatchedTransaction::Decision{};
    };
    const QString field = quotedName(name);
    const QString key = quotedName(context_.name);
    // With a digest the old value is not known here, so a rename is then described as carrying the
    // edited value. The names are filled in by one arg call each time, so a "%1" inside a field
    // name is not replaced in turn.
    QString action;
    if (updated.name == name)
        action = tr("Sets the value of the field %1 of the hash %2, written only if the field is unchanged on the "
                    "server.").arg(field, key);
    else if (updated.content == expected && !digest)
        action = tr("Renames the field %1 of the hash %2 to %3, written only if the field is unchanged on the server "
                    "and %3 is not taken.").arg(field, key, quotedName(updated.name));
    else
        action = tr("Renames the field %1 of the hash %2 to %3 with the edited value, written only if the field is "
                    "unchanged on the server and %3 is not taken.").arg(field, key, quotedName(updated.name));
    write.action = ActionDescription{action};
    return sendCheckedWrite(context_.redis, std::move(write), context_.db)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            const CheckedWrite write = checkedWrite(reply);
            // The code decides the outcome: 2 and 0 become errors of their own, and anything else
            // but 1 counts as a malformed reply.
            if (write.code == 2)
                return vantor::Error(
                    DravoError::operationFailed(tr("Unable to rename"), tr("Field with the same name already exists.")));
            if (write.code == 0)
                return changedMeanwhile(tr("Unable to update"), write.found);
            if (write.code != 1)
                return invalid("EVAL");
            return {};
        });
}

vantor::Future<void> HashKeyRequests::deleteFields(const std::vector<Field>& rows, bool asked)
{
    // All names go into one HDEL, which needs at least one, so `rows` must not be empty. Fields
    // are deleted whatever they hold now, and the count in the reply is ignored: one that was
    // already gone is no error.
    RedisArgs args{context_.name};
    for (const Field& row : rows)
        args.emplace_back(row.name);
    return context_.redis->send(QStringLiteral("HDEL"), std::move(args), std::nullopt, asked)
        .map([](const RESPValue&) {});
}

vantor::Future<void> HashKeyRequests::addField(const QString& field, const QByteArray& value)
{
    auto redis = context_.redis;
    const ActionDescription action{tr("Adds the field %1 to the hash %2, only if the hash has no field of that name.")
                                       .arg(quotedName(field.toUtf8()), quotedName(context_.name))};
    // HSETNX tests and writes in one step on the server, so no field added in between can be
    // overwritten. A reply of 0 means that the name exists and its value was left as it was.
    return redis->send(QStringLiteral("HSETNX"), {context_.name, field, value}, std::nullopt, false, action)
        .flatMapResult([](const RESPValue& reply) -> vantor::Result<void> {
            if (reply.intValue() == 0)
                return vantor::Error(
                    DravoError::operationFailed(tr("Unable to add row"), tr("The field already exists in this hash.")));
            return {};
        });
}

} // namespace dravo
