#pragma once

#include "connect/ProtectionConfirmer.h"

namespace dravo {

// Shows a ProtectionAlert and waits for the answer.
class ProtectionAlertConfirmer : public ProtectionConfirmer {
  public:
    int confirm(const std::vector<ProtectedCommand>& commands) override;
    int confirmAction(const QString& description, const std::vector<ProtectedCommand>& commands) override;
};

}  // namespace dravo
