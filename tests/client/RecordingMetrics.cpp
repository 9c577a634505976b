#include "RecordingMetrics.h"

#include <memory>

namespace vantor::test {

RecordingMetricsFactory& recordingMetrics()
{
    static std::shared_ptr<RecordingMetricsFactory> factory = [] {
        auto f = std::make_shared<RecordingMetricsFactory>();
        MetricsSystem::bootstrap(f);
        return f;
    }();
    return *factory;
}

namespace {
[[maybe_unused]] const bool installedAtStartUp = (recordingMetrics(), true);
}

}  // namespace vantor::test
