#include "runtime/UniqueFunction.h"

#include "CountedValue.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace vantor {
namespace {

using test::Counted;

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
