#pragma once

#include <array>
#include <cstddef>
#include <memory>

namespace vantor::test {

// A move-only value that owns a counted token (so copies, leaks and double
// destruction show in the token's use count) and pads itself to `Padding`
// bytes, so that small ones are stored inline and large ones on the heap.
// Callable, for type-erased functions.
template <std::size_t Padding>
struct Counted {
    std::shared_ptr<int> token;
    std::unique_ptr<int> moveOnly = std::make_unique<int>(7);
    std::array<char, Padding> padding{};
    int operator()(int add) { return *token + *moveOnly + add; }
};

}  // namespace vantor::test
