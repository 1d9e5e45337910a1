// The JSON reader the doctor uses on `nft -j` output.
#include <gtest/gtest.h>

#include "app/JsonValue.h"

namespace zorva {
namespace {

// Blanks around the value are allowed, and -2.5e1 reads as -25. Lookups that fail do not throw:
// Find gives a null pointer and StringAt an empty text, also when the value has another type.
TEST(JsonValue, ReadsNestedValues) {
    const auto v = JsonValue::Parse(
        R"( {"a": [1, -2.5e1, true, false, null, "x"], "b": {"c": "d"}, "a2": {}} )");
    ASSERT_TRUE(v);
    const JsonValue* a = v->Find("a");
    ASSERT_NE(a, nullptr);
    ASSERT_EQ(a->Items().size(), 6u);
    EXPECT_EQ(a->Items()[0].AsNumber(), 1);
    EXPECT_EQ(a->Items()[1].AsNumber(), -25);
    EXPECT_TRUE(a->Items()[2].AsBool());
    EXPECT_FALSE(a->Items()[3].AsBool());
    EXPECT_TRUE(a->Items()[4].IsNull());
    EXPECT_EQ(a->Items()[5].AsString(), "x");
    EXPECT_EQ(v->Find("b")->StringAt("c"), "d");
    EXPECT_TRUE(v->Find("a2")->IsObject());
    EXPECT_EQ(v->Find("missing"), nullptr);
    EXPECT_EQ(v->StringAt("a"), "");   // not a string
    EXPECT_EQ(a->Find("x"), nullptr);  // not an object
}

// The expected texts are UTF-8 bytes. For the pair, d83d gives 3d and de00 gives 200, so the code
// point is 10000 + 3d * 400 + 200 = 1f600 in hex, written as four bytes.
TEST(JsonValue, StringEscapes) {
    const struct {
        const char* json;
        std::string text;
    } cases[] = {
        {R"("plain")", "plain"},
        {R"("q\"b\\s\/")", "q\"b\\s/"},
        {R"("\n\r\t\b\f")", "\n\r\t\b\f"},
        {R"("\u0041\u00e9\u65e5")", "A\xC3\xA9\xE6\x97\xA5"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},  // a surrogate pair
        {R"("\ud83d")", "\xEF\xBF\xBD"},            // a lone one becomes U+FFFD
        {"\"\xE6\x97\xA5\"", "\xE6\x97\xA5"},       // UTF-8 as it stands
    };
    for (const auto& c : cases) {
        const auto v = JsonValue::Parse(c.json);
        ASSERT_TRUE(v) << c.json;
        EXPECT_EQ(v->AsString(), c.text) << c.json;
    }
}

TEST(JsonValue, RefusesWhatIsNotOneWholeValue) {
    // Text left over after a complete value is refused too, as in the two objects side by side or
    // the extra closing bracket.
    for (const char* bad :
         {"", " ", "{", "[1,]", "{\"a\" 1}", "{\"a\":}", "[1 2]", "tru", "\"open", "\"a\nb\"",
          "\"\\x\"", "01x", "-", "1.", "1e", "{} {}", "[1]]", "{1:2}", "\"\\u12\""}) {
        EXPECT_FALSE(JsonValue::Parse(bad)) << bad;
    }
}

TEST(JsonValue, DepthIsBounded) {
    // The text is well formed, as the second call with a limit of 200 shows, so the first refusal
    // comes from the depth of 100 alone.
    const std::string deep = std::string(100, '[') + std::string(100, ']');
    EXPECT_FALSE(JsonValue::Parse(deep));
    EXPECT_TRUE(JsonValue::Parse(deep, 200));
}

TEST(JsonValue, RepeatedKeyKeepsTheLastValue) {
    const auto v = JsonValue::Parse(R"({"k": 1, "k": 2})");
    ASSERT_TRUE(v);
    // The second k replaces the first instead of adding a member beside it.
    EXPECT_EQ(v->Members().size(), 1u);
    EXPECT_EQ(v->Find("k")->AsNumber(), 2);
}

}  // namespace
}  // namespace zorva
