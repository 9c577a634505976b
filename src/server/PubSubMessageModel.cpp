/*
 * Carries messages from the thread that receives them into a table shown newest first. A producer
 * can prepare the cell texts with makeCellTexts and push the message into PubSubInbox; the
 * consumer takes a batch and gives it to PubSubMessageModel::append. The inbox's queue and its
 * scheduled_ flag are guarded by one mutex. The model has no lock, so it must stay on its view's
 * thread.
 */
#include "server/PubSubMessageModel.h"

#include "model/DisplayHelpers.h"

#include <QDateTime>
#include <QFontDatabase>

#include <algorithm>
#include <iterator>

namespace dravo {

QString messageCountText(qsizetype count)
{
    if (count == 0)
        return {};
    if (count == 1)
        return PubSubMessageModel::tr("1 message");
    return PubSubMessageModel::tr("%1 messages").arg(count);
}

QString pubSubTimeText(std::int64_t timeMs)
{
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(timeMs).time(), QStringLiteral("HH:mm:ss.zzz"));
}

QString pubSubBytesText(const QByteArray& bytes)
{
    if (!isValidUtf8(bytes))
        return displayString(bytes);
    // Three bytes at most make one code unit: this many bytes hold the text
    // shown. The cut goes before a character it would split.
    qsizetype cut = std::min(bytes.size(), 3 * cellTextLength + 3);
    // Bytes of the form 10xxxxxx continue a character. With the limit at 3 * 500 + 3 = 1503, a
    // three-byte character at 1502 to 1504 would be split, so the cut steps back to 1502.
    while (cut < bytes.size() && cut > 0 && (uchar(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    QString text = QString::fromUtf8(QByteArrayView(bytes).first(cut));
    bool more = cut < bytes.size();
    if (text.size() > cellTextLength) {
        qsizetype length = cellTextLength;
        // A high surrogate at the end would lose its partner, so 499 units are kept instead of
        // 500.
        if (text[length - 1].isHighSurrogate())
            --length;
        text.truncate(length);
        more = true;
    }
    // Each break is replaced one for one, so CR LF becomes two spaces and the length stays the
    // same.
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029)
            c = u' ';
    }
    if (more)
        text += u'\u2026';
    return text;
}

void makeCellTexts(PubSubMessage& message)
{
    if (message.hasCellTexts)
        return;
    message.messageText = pubSubBytesText(message.message);
    message.channelText = pubSubBytesText(message.channel);
    message.hasCellTexts = true;
}

void PubSubMessageModel::append(std::vector<PubSubMessage> batch)
{
    if (batch.empty())
        return;
    for (PubSubMessage& message : batch)
        makeCellTexts(message);
    // Storage is in arrival order but rows count from the end, so new messages enter at the top:
    // three added to two existing ones become rows 0 to 2, and the old row 0 becomes row 3. An
    // empty batch would give the invalid range 0 to -1, hence the early return.
    beginInsertRows({}, 0, int(batch.size()) - 1);
    if (messages_.empty())
        messages_ = std::move(batch);
    else
        messages_.insert(messages_.end(), std::make_move_iterator(batch.begin()),
                         std::make_move_iterator(batch.end()));
    endInsertRows();
}

void PubSubMessageModel::clear()
{
    beginResetModel();
    messages_.clear();
    // clear() alone keeps the vector's capacity; this asks for the memory back after a flood.
    messages_.shrink_to_fit();
    endResetModel();
}

int PubSubMessageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(messages_.size());
}

int PubSubMessageModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant PubSubMessageModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= count())
        return {};
    const PubSubMessage& message = messageAt(index.row());
    if (role == Qt::DisplayRole) {
        switch (index.column()) {
        case timeColumn:
            return pubSubTimeText(message.timeMs);
        case channelColumn:
            return message.channelText;
        case messageColumn:
            return message.messageText;
        default:
            return {};
        }
    }
    if (role == Qt::FontRole && index.column() == timeColumn)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    return {};
}

QVariant PubSubMessageModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case timeColumn:
        return tr("Time");
    case channelColumn:
        return tr("Channel");
    case messageColumn:
        return tr("Message");
    default:
        return {};
    }
}

bool PubSubInbox::push(PubSubMessage message)
{
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(message));
    // A drain is already due and will find this message, so a burst of pushes wakes the consumer
    // once.
    if (scheduled_)
        return false;
    scheduled_ = true;
    return true;
}

std::vector<PubSubMessage> PubSubInbox::take(std::size_t max, bool& more)
{
    std::vector<PubSubMessage> taken;
    std::lock_guard lock(mutex_);
    // takeAll passes the largest size_t, so the limit must be clamped before it reaches reserve.
    const std::size_t count = std::min(max, pending_.size());
    taken.reserve(count);
    std::move(pending_.begin(), pending_.begin() + std::ptrdiff_t(count), std::back_inserter(taken));
    pending_.erase(pending_.begin(), pending_.begin() + std::ptrdiff_t(count));
    more = !pending_.empty();
    // Set under the same lock as the removal, so no push can slip between them unannounced. With
    // 25000 waiting and a max of 10000, two takes leave the flag set and the third, taking 5000,
    // clears it. While it is set, push returns false, so a caller that ignores `more` would strand
    // the rest.
    scheduled_ = more;
    return taken;
}

} // namespace dravo
