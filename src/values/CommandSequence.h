#pragma once

#include "connect/AuditableRedis.h"

#include <memory>
#include <vector>

namespace dravo {

// Sends the commands of one user action in their order on one connection.
// The first command carries the others, so alert mode asks once for all of
// them before anything is sent; a refusal sends nothing. The replies come
// in command order; the first failure fails the whole.
vantor::Future<std::vector<vantor::RESPValue>> sendInOrder(const std::shared_ptr<AuditableRedis>& redis,
                                                           std::vector<PendingCommand> commands);

} // namespace dravo
