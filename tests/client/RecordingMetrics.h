#pragma once

#include "client/Metrics.h"

namespace vantor::test {

// The recording metrics back end of client_tests, installed before main()
// runs so that the library's process-wide metrics bind to it.
RecordingMetricsFactory& recordingMetrics();

}  // namespace vantor::test
