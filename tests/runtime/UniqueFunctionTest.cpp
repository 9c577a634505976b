#include "runtime/UniqueFunction.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vantor {
namespace {

// A callable that owns a counted token (so copies, leaks and double
// destruction show in the use count) and pads itself to `Padding` bytes:
// small ones live inside the function, large ones on the heap.
template <std::size_t Padding>
struct Counted {
    std::shared_ptr<int> token;
    std::unique_ptr<int> moveOnly = std::make_unique<int>(7);
    std::array<char, Padding> padding{};
    int operator()(int add) { return *token + *moveOnly + add; }
};

template <class F>
class UniqueFunctionTest : public ::testing::Test {};
using Callables = ::testing::Types<Counted<1>, Counted<256>>;
TYPED_TEST_SUITE(UniqueFunctionTest, Callables);

TYPED_TEST(UniqueFunctionTest, OwnsItsCallableThroughMovesAndResets)
{
    auto token = std::make_shared<int>(100);
    UniqueFunction<int(int)> f = TypeParam{token};
    EXPECT_EQ(token.use_count(), 2);

    UniqueFunction<int(int)> moved = std::move(f);
    EXPECT_FALSE(f);  // NOLINT(bugprone-use-after-move): moved-from is documented empty
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(moved(3), 110);

    // Assigning over a live function destroys what it held, once.
    auto other = std::make_shared<int>(1);
    UniqueFunction<int(int)> target = TypeParam{other};
    target = std::move(moved);
    EXPECT_EQ(other.use_count(), 1);
    EXPECT_EQ(token.use_count(), 2);
    EXPECT_EQ(target(0), 107);

    target = nullptr;
    EXPECT_FALSE(target);
    EXPECT_EQ(token.use_count(), 1);
}

TYPED_TEST(UniqueFunctionTest, DestroysItsCallableOnceAtScopeEnd)
{
    auto token = std::make_shared<int>(0);
    {
        UniqueFunction<int(int)> a = TypeParam{token};
        UniqueFunction<int(int)> b;
        b = std::move(a);
        a = std::move(b);  // back again
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace vantor
