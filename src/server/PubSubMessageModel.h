#pragma once

#include <QAbstractTableModel>
#include <QByteArray>

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace dravo {

// One message of the pub/sub window: payload and channel as the server sent
// them (bytes, not necessarily UTF-8) and when it arrived, and the texts of
// its cells once made (makeCellTexts).
struct PubSubMessage {
    PubSubMessage() = default;
    PubSubMessage(QByteArray message, QByteArray channel, std::int64_t timeMs)
        : message(std::move(message)), channel(std::move(channel)), timeMs(timeMs)
    {
    }

    QByteArray message;
    QByteArray channel;
    std::int64_t timeMs = 0; // milliseconds since 1970, UTC
    QString messageText;
    QString channelText;
    bool hasCellTexts = false;
};

// "" for none, "1 message", "N messages".
QString messageCountText(qsizetype count);
// What a cell shows: the time as "HH:mm:ss.SSS" in local time; channel and
// payload as one line of display text ("BINARY HEX …" for bytes that are
// not UTF-8), every line break made a space, at most cellTextLength code
// units of it and an ellipsis when there is more. Its cost grows with the
// bytes (the UTF-8 check reads them all): made once a message, where the
// message arrives, off the main thread.
constexpr qsizetype cellTextLength = 500;
QString pubSubTimeText(std::int64_t timeMs);
QString pubSubBytesText(const QByteArray& bytes);
// Fills in the cell texts of a message that has none.
void makeCellTexts(PubSubMessage& message);

// The message list, newest first (row 0). Messages are kept in arrival order
// underneath, so appending never moves the older ones; a batch becomes rows
// 0…n-1 in one insertion.
class PubSubMessageModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { timeColumn, channelColumn, messageColumn };

    explicit PubSubMessageModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    qsizetype count() const { return qsizetype(messages_.size()); }
    // The message shown in a row (row 0 is the newest).
    const PubSubMessage& messageAt(int row) const { return messages_[messages_.size() - 1 - std::size_t(row)]; }
    // `batch` in arrival order; its last message becomes row 0. Cell texts
    // not made yet are made here.
    void append(std::vector<PubSubMessage> batch);
    void clear();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<PubSubMessage> messages_;
};

// Where the connection's event loop leaves messages for the main thread: a
// push reports when the main thread must be woken (once per batch); the main
// thread takes what arrived meanwhile, in order, a bounded batch at a time.
class PubSubInbox {
public:
    // The most messages one drain takes: inserting rows costs the view time
    // in proportion, and the main thread must stay responsive in a flood.
    static constexpr std::size_t kMaxBatch = 10000;

    // Any thread. True when no drain is scheduled yet: the caller schedules one.
    bool push(PubSubMessage message);
    // Main thread: up to `max` waiting messages in arrival order. When more
    // are left a drain stays scheduled (`more` is set): the caller drains
    // again later.
    std::vector<PubSubMessage> take(std::size_t max, bool& more);
    std::vector<PubSubMessage> takeAll()
    {
        bool more = false;
        return take(std::size_t(-1), more);
    }

private:
    std::mutex mutex_;
    std::deque<PubSubMessage> pending_;
    bool scheduled_ = false;
};

} // namespace dravo
