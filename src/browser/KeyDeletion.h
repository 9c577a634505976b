#pragma once

#include "connect/AuditableRedis.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <map>
#include <memory>

namespace dravo {

// The names of each cluster hash slot, each list in the order given; a
// multi-key command on a cluster may only name keys of one slot.
std::map<std::uint16_t, QList<QByteArray>> groupKeysBySlot(const QList<QByteArray>& names);

// The DEL commands that delete these keys: one with every name on a single
// server, one per hash slot on a cluster.
std::vector<QList<QByteArray>> deleteCommandGroups(const QList<QByteArray>& names, bool cluster);

// Deletes the keys. In alert mode the user is asked once for every DEL of the
// action (the first one lists the others); the others follow it concurrently
// once it is answered. Fails with the first group's failure, after every group
// has been answered (groups that succeeded stay deleted); a refusal sends
// nothing. `confirmed`: the user already agreed to this deletion (the delete
// question), so alert mode does not ask again. Completes on the connection's
// event loop.
vantor::Future<void> deleteKeysOnServer(const std::shared_ptr<AuditableRedis>& redis, const QList<QByteArray>& names,
                                        bool confirmed = false);

// Whether a deletion on this connection is still being made ready on a pool
// thread: its DEL belongs to the database shown when it was asked for, so a
// SELECT on the connection waits until it has been sent. Any thread.
bool deletionBeingPrepared(const AuditableRedis* redis);

} // namespace dravo
