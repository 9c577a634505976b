#pragma once

#include <QByteArray>

#include <memory>

class QObject;

namespace dravo {

// A large value read from the server is not copied out of the reply: the
// views get a QByteArray over the reply's own bytes (QByteArray::fromRawData)
// and a keeper that owns them. Whoever holds such an array holds its keeper
// too, for as long as the array lives; a write detaches the array (Qt copies
// before changing bytes it does not own), so the reply's bytes never change.

// What keeps the bytes of a viewing array alive; null for an array that owns
// its bytes.
using BytesKeeper = std::shared_ptr<const void>;

// Values at least this long are shared with the reply; shorter ones are
// copied, so a short value never pins a large read buffer.
constexpr qsizetype sharedReplyMinimum = 1 << 20;

// Whether the array only views bytes that something else owns.
inline bool viewsForeignBytes(const QByteArray& bytes)
{
    return !bytes.isNull() && !const_cast<QByteArray&>(bytes).data_ptr().isMutable();
}

// The bytes in an array that owns them: the same array when it already
// does, a copy otherwise. For arrays that may outlive their keeper (command
// arguments, which the command history keeps).
QByteArray ownedBytes(const QByteArray& bytes);

// Keeps `keeper` alive until `object` is destroyed (after its children).
void keepAliveWith(QObject* object, BytesKeeper keeper);

// After a large value's buffers are freed: a moment later, once the
// deletions that follow have run too, the free memory of the heap is given
// back to the system on the thread pool (the C library keeps freed blocks
// under its size for mapping for later allocations otherwise). Any thread;
// calls close together give back once.
void releaseFreedMemorySoon();

} // namespace dravo
