#include "network/QtNetworkModule.h"

// What the program looks up after loading dravo-network.so.
extern "C" __attribute__((visibility("default"))) dravo::NetworkModule* dravo_network_module() {
    return &dravo::qtNetworkModule();
}
