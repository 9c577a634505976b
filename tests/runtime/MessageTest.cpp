/*
 * Checks that a type-erased Message owns one value, hands it out only under its exact type, and
 * destroys it once through moves, reassignment and scope exit. Both typed tests run for a small
 * Counted and for one whose padding alone exceeds kInlineSize, and they read ownership from the
 * token's use count.
 */
#include "runtime/Message.h"

#include "CountedValue.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

namespace vantor {
namespace {

using test::Counted;

template <class T>
class MessageTest : public ::testing::Test {};
using Values = ::testing::Types<Counted<1>, Counted<Message::kInlineSize + 1>>;
TYPED_TEST_SUITE(MessageTest, Values);

TYPED_TEST(MessageTest, HoldsOneValueFoundOnlyByItsOwnType)
{
    auto token = std::make_shared<int>(5);
    Message message = TypeParam{token};
    ASSERT_TRUE(message.hasValue());
    EXPECT_EQ(message.type(), typeid(TypeParam));
    ASSERT_NE(message.as<TypeParam>(), nullptr);
    EXPECT_EQ(*message.as<TypeParam>()->token, 5);
    EXPECT_EQ(message.as<int>(), nullptr);
    EXPECT_FALSE(message.is<std::string>());
    // One count is the local pointer, the other the one inside the message; a third would be a
    // leftover copy.
    EXPECT_EQ(token.use_count(), 2);

    // An inline value moves with the message; a value on the heap stays put.
    const TypeParam* before = message.as<TypeParam>();
    Message moved = std::move(message);
    EXPECT_FALSE(message.hasValue());  // NOLINT(bugprone-use-after-move): moved-from is documented empty
    EXPECT_EQ(message.type(), typeid(void));
    EXPECT_EQ(message.as<TypeParam>(), nullptr);
    EXPECT_EQ(moved.as<TypeParam>() == before, !Message::storesInline<TypeParam>);
    EXPECT_EQ(*moved.as<TypeParam>()->moveOnly, 7);
    EXPECT_EQ(token.use_count(), 2);

    // Assigning over a message destroys what it held, once.
    moved = Message(std::string("text"));
    EXPECT_EQ(token.use_count(), 1);
    EXPECT_EQ(*moved.as<std::string>(), "text");
}

TYPED_TEST(MessageTest, DestroysItsValueOnceAtScopeEnd)
{
    auto token = std::make_shared<int>(0);
    {
        Message a = TypeParam{token};
        Message b;
        b = std::move(a);
        // The move above emptied a, so this also covers refilling a moved-from message.
        a = std::move(b);  // back again
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
}  // namespace vantor
