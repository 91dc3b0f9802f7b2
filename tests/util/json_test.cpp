/*
 * Tests the JSON helpers: string escaping through appendJsonString, the compact output of
 * JsonWriter's chained calls, and JsonObject's reading rules. Field names match without regard to
 * case, and the last duplicate wins. A value of the wrong type reads as empty and does not replace
 * an earlier good one. Anything but exactly one object is refused, invalid UTF-8 reads as U+FFFD,
 * and very deep nesting still parses.
 */
#include <gtest/gtest.h>

#include "util/json_read.hpp"
#include "util/json_write.hpp"

namespace zintra::util {
namespace {

// Wraps appendJsonString so that each case can compare a whole quoted literal, surrounding quotes
// included.
std::string quoted(std::string_view s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

TEST(JsonWrite, EscapesHtmlSeparatorsControlsAndInvalidUtf8) {
    EXPECT_EQ(quoted("<a href=\"x\">&</a>"), R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")");
    EXPECT_EQ(quoted("\xE2\x80\xA8|\xE2\x80\xA9"), R"("\u2028|\u2029")");
    EXPECT_EQ(quoted("\\\n\r\t\b\f\x01\x1f"), R"("\\\n\r\t\b\f\u0001\u001f")");
    EXPECT_EQ(quoted("ok\xFF!"), R"("ok\ufffd!")");
    EXPECT_EQ(quoted("\xC3\xA9\xF0\x9F\x98\x80"), "\"\xC3\xA9\xF0\x9F\x98\x80\"");  // valid UTF-8 as is
}

TEST(JsonWrite, CompactNestedDocument) {
    JsonWriter w;
    // Each call returns the writer so calls chain; key followed by beginArray names an array, and
    // commas appear only between siblings.
    w.beginObject().boolField("admin", false).intField("h", -1080).key("monitors").beginArray();
    w.beginObject().intField("X", 0).boolField("Primary", true).endObject();
    w.beginObject().intField("X", -1920).endObject();
    w.endArray().stringField("os", "windows").key("empty").beginArray().endArray().endObject();
    EXPECT_EQ(w.str(),
              R"({"admin":false,"h":-1080,"monitors":[{"X":0,"Primary":true},{"X":-1920}],"os":"windows","empty":[]})");
}

TEST(JsonRead, MatchesNamesWithoutCaseAndLastDuplicateWins) {
    auto obj = JsonObject::parse(R"({"t":"peer","MODE":"code","mode":"link","Other":1})");
    ASSERT_TRUE(obj.valid());
    EXPECT_EQ(obj.text("T"), "peer");
    // Both MODE and mode match Mode; the later one, "link", wins.
    EXPECT_EQ(obj.text("Mode"), "link");
    EXPECT_EQ(obj.text("Code"), "");  // missing

    // Order of appearance decides, across spellings.
    EXPECT_EQ(JsonObject::parse(R"({"Name":"a","name":"b","Name":"c"})").text("name"), "c");
}

TEST(JsonRead, WrongTypesLeaveEmptyValuesAndKeepEarlierOnes) {
    auto obj = JsonObject::parse(R"({"Name":"x","Name":5,"H264":"yes","Online":2.5,"n":{"Name":"deep"},"b":true})");
    ASSERT_TRUE(obj.valid());
    EXPECT_EQ(obj.text("name"), "x");
    // The string "yes" read as a boolean gives false, 2.5 read as an integer gives 0, and the
    // nested object's Name does not show through as text of n.
    EXPECT_FALSE(obj.boolean("h264"));
    EXPECT_EQ(obj.integer("online"), 0);
    EXPECT_EQ(obj.text("n"), "");
    EXPECT_TRUE(obj.boolean("B"));
    EXPECT_EQ(JsonObject::parse(R"({"Online":-3})").integer("online"), -3);
    // 18446744073709551615 is 2^64 − 1 and does not fit a signed 64-bit integer, so it reads as 0.
    EXPECT_EQ(JsonObject::parse(R"({"Online":18446744073709551615})").integer("online"), 0);
}

TEST(JsonRead, RejectsWhatIsNotOneObject) {
    // Refused in turn: empty input, an array, a bare string, trailing text, a trailing comma, a
    // leading BOM, an unclosed object, single quotes and a trailing comment.
    for (const char* bad : {"", "[1,2]", "\"s\"", "{\"a\":1} x", "{\"a\":1,}", "\xEF\xBB\xBF{\"a\":1}",
                            "{\"a\":1", "{'a':1}", "{\"a\":1}/*c*/"}) {
        auto obj = JsonObject::parse(bad);
        EXPECT_FALSE(obj.valid()) << bad;
        // An invalid parse still answers lookups, with empty values.
        EXPECT_EQ(obj.integer("a"), 0) << bad;
    }
    // Whitespace around the one object is allowed.
    EXPECT_TRUE(JsonObject::parse(" {} \n").valid());
}

TEST(JsonRead, InvalidUtf8InStringsReadsAsReplacement) {
    EXPECT_EQ(JsonObject::parse("{\"Name\":\"bob\xFF\"}").text("name"), "bob\xEF\xBF\xBD");
}

TEST(JsonRead, DeepNestingIsHandledWithoutRecursion) {
    // 200000 nested arrays precede "b", so the test passes only if parsing gets through them all
    // and still reads the key after them.
    std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + ",\"b\":true}";
    auto obj = JsonObject::parse(deep);
    EXPECT_TRUE(obj.valid());
    EXPECT_TRUE(obj.boolean("b"));
}

}  // namespace
}  // namespace zintra::util
