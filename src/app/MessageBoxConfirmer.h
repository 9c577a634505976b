#pragma once

#include "connections/Confirmer.h"

namespace dravo {

// Asks with a QMessageBox: application-modal (these questions are never sheets).
class MessageBoxConfirmer : public Confirmer {
  public:
    bool confirm(const Confirmation& question, QObject* window) override;
};

}  // namespace dravo
