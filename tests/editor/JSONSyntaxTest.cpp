/*
 * Checks the test for a text being one complete object or array of strict JSON, through a table of
 * accepted and rejected texts and through nesting at and just past the limit, for the QString and
 * the byte overload alike.
 */
#include "editor/JSONSyntax.h"

#include <QString>

#include <gtest/gtest.h>

namespace dravo {
namespace {

struct SyntaxCase {
    const char* text;
    bool accepted;
};

TEST(JSONSyntaxTest, AcceptsObjectsAndArraysOfStrictJSONOnly)
{
    // Bare scalars are rejected although JSON itself allows them, as is a second value after the
    // first. Characters beyond ASCII pass only inside strings; a no-break space between values is
    // not JSON whitespace.
    const SyntaxCase cases[] = {
        {"{}", true},
        {" [ ] ", true},
        {"{\"a\":1}", true},
        {"{\"a\": [1, -0.5e+3, true, false, null, \"x\\u00e9\\n\"], \"b\": {}}", true},
        {"[\"\\/\\\\\\\"\\b\\f\\r\\t\"]", true},
        {"\"lone string\"", false},
        {"42", false},
        {"true", false},
        {"null", false},
        {"", false},
        {"{", false},
        {"[1,]", false},
        {"{\"a\":1,}", false},
        {"{\"a\" 1}", false},
        {"{a:1}", false},
        {"[01]", false},
        {"[1.]", false},
        {"[.5]", false},
        {"[1e]", false},
        {"[+1]", false},
        {"[\"\\x\"]", false},
        {"[\"\\u12g4\"]", false},
        {"[\"tab\there\"]", false},
        {"[1] [2]", false},
        {"[1]x", false},
        {"[tru]", false},
        {"{\"a\":1]", false},
        {"[1}", false},
        {"[\"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\"]", true},
        {"{\"\xc3\xa9\": \"\xc2\x85\"}", true},
        {"[1,\xc2\xa0 2]", false},
        {"[\xc3\xa9]", false},
        {"[tr\xc3\xbc" "e]", false},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(isJSONContainer(text), c.accepted) << c.text;
        // The bytes of the text get the same verdict.
        EXPECT_EQ(isJSONContainer(QByteArrayView(c.text)), c.accepted) << c.text;
    }
}

TEST(JSONSyntaxTest, NestingIsLimited)
{
    // A depth of 2 gives [[]].
    const auto nested = [](int depth) { return QString(depth, u'[') + QString(depth, u']'); };
    EXPECT_TRUE(isJSONContainer(nested(maximumJSONDepth)));
    EXPECT_FALSE(isJSONContainer(nested(maximumJSONDepth + 1)));
    EXPECT_FALSE(isJSONContainer(QString(1'000'000, u'[')));  // no recursion to run out of
    // The temporary byte array lives until the end of the full expression, so the view over it
    // stays valid during the call.
    EXPECT_TRUE(isJSONContainer(QByteArrayView(nested(maximumJSONDepth).toLatin1())));
    EXPECT_FALSE(isJSONContainer(QByteArrayView(nested(maximumJSONDepth + 1).toLatin1())));
}

}  // namespace
}  // namespace dravo
