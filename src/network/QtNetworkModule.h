#pragma once

#include "connections/NetworkModule.h"

namespace dravo {

// The network module's code over QNetworkAccessManager and QtNetworkAuth.
// Built into dravo-network.so; tests link it in directly.
NetworkModule& qtNetworkModule();

}  // namespace dravo
