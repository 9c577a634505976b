#pragma once

// Stands between the scanner and the key list like a user who presses
// "Scan More" the moment the scanner pauses: the next round is on its way
// before the key list takes the batch, so a walk goes on to the last key.

#include "browser/KeyListController.h"
#include "browser/ScanManager.h"

#include <cstddef>
#include <cstdio>

namespace dravo::bench {

class ScanMoreDriver : public ScanManagerDelegate {
public:
    ScanMoreDriver(KeyListController& list, ScanManager& scanner) : list_(list), scanner_(scanner) {}
    void didScanKeys(bool scanContinues, const QList<RedisKey>& keys) override
    {
        if (!scanContinues && !scanner_.complete()) {
            scanner_.scanMore();
            ++rounds;
        }
        list_.didScanKeys(scanContinues || !scanner_.complete(), keys);
    }
    void didFailScan(const vantor::Error& error) override
    {
        std::fprintf(stderr, "scan failed: %s\n", error.message().c_str());
        failed = true;
        list_.didFailScan(error);
    }

    std::size_t rounds = 1;
    bool failed = false;

private:
    KeyListController& list_;
    ScanManager& scanner_;
};

} // namespace dravo::bench
