// The exact JSON form of the snapshot.
#include "snapshot/json_writer.h"
#include "snapshot/stats_json.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace {

TEST(JsonFloat, ShortestRoundTripWithExponentOnlyAtTheExtremes) {
    const std::pair<double, std::string_view> cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {41, "41"},
        {2904, "2904"},
        {100, "100"},
        {12.5, "12.5"},
        {33.333333333333336, "33.333333333333336"},
        {0.000001, "0.000001"},
        {0.00000025, "2.5e-7"},
        {1e-10, "1e-10"},
        {1e21, "1e+21"},
        {1.2345678901234568e20, "123456789012345680000"},
        {-1.5, "-1.5"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        ASSERT_TRUE(snapshot::json::appendFloat(out, value));
        EXPECT_EQ(out, text) << value;
    }
}

TEST(JsonFloat, NonFiniteValuesHaveNoForm) {
    std::string out;
    EXPECT_EQ(snapshot::json::appendFloat(out, std::nan("")).error(), "json: unsupported value: NaN");
    EXPECT_EQ(snapshot::json::appendFloat(out, INFINITY).error(), "json: unsupported value: +Inf");
    EXPECT_EQ(snapshot::json::appendFloat(out, -INFINITY).error(), "json: unsupported value: -Inf");
}

TEST(JsonString, EscapesForHtmlAndRepairsInvalidUtf8) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", R"("plain")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string_view("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"<img src=x onerror=alert(1)>&", R"("\u003cimg src=x onerror=alert(1)\u003e\u0026")"},
        {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
        {"中文 🚀", "\"中文 🚀\""},
        {"\x7f", "\"\x7f\""},
        {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},         // a real U+FFFD stays as it is
        {"a\xff" "b", R"("a\ufffdb")"},              // one per invalid byte
        {"\xE4\xB8", R"("\ufffd\ufffd")"},           // truncated sequence
        {"\xC0\x80", R"("\ufffd\ufffd")"},           // overlong
        {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"}, // surrogate
        {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
    };
    for (const auto& [text, json] : cases) {
        std::string out;
        snapshot::json::appendString(out, text);
        EXPECT_EQ(out, json);
    }
}

// A bounded string ends at a whole character, counted as written: an escape is never split, nor is
// a multi-byte character, and a text of escapes cannot pass the bound by being escaped.
TEST(JsonString, WithinABoundEndsAtAWholeCharacterOfTheWrittenForm) {
    const struct {
        const char* what;
        std::string text;
        std::size_t bound;
        std::string json;
        bool whole;
    } cases[] = {
        {"plain, shorter", "ls -l", 8, R"("ls -l")", true},
        {"plain, exactly at the bound", "abcdefgh", 8, R"("abcdefgh")", true},
        {"plain, one over", "abcdefghi", 8, R"("abcdefgh")", false},
        {"empty", "", 0, R"("")", true},
        {"nothing fits", "a", 0, R"("")", false},
        {"a three-byte character straddling the bound", "abcdef中", 8, R"("abcdef")", false},
        {"a three-byte character ending at the bound", "abcde中", 8, "\"abcde中\"", true},
        {"a four-byte character straddling the bound", "abcdef🚀", 9, R"("abcdef")", false},
        {"an escape straddling the bound", "abc<", 8, R"("abc")", false},
        {"an escape ending at the bound", "ab<", 8, R"("ab\u003c")", true},
        {"all <: whole escapes only", std::string(20'000, '<'), 4096,
         [] {
             std::string escapes = "\"";
             for (int i = 0; i < 4096 / 6; ++i) escapes += "\\u003c";
             return escapes + "\"";
         }(),
         false},
        {"an invalid byte is its replacement's six bytes", "ab\xff", 7, R"("ab")", false},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        EXPECT_EQ(snapshot::json::appendStringWithin(out, c.text, c.bound), c.whole) << c.what;
        EXPECT_EQ(out, "x" + c.json) << c.what;
        EXPECT_LE(out.size(), 1 + c.bound + 2) << c.what;
    }
}

// Each case writes one object from an empty string; the text is compared whole.
TEST(JsonWriter, PlacesEveryKindOfMemberExactly) {
    using snapshot::json::ObjectWriter;
    const struct {
        const char* what;
        std::function<void(ObjectWriter&)> write;
        std::string_view json;
    } cases[] = {
        {"empty object", [](ObjectWriter&) {}, "{}"},
        {"one member: no comma", [](ObjectWriter& o) { o.integer("a", 1); }, R"({"a":1})"},
        {"integers of every width and sign",
         [](ObjectWriter& o) {
             o.integer("i8", std::int8_t{-128});
             o.integer("u32", std::uint32_t{4294967295});
             o.integer("i64", std::numeric_limits<std::int64_t>::min());
             o.integer("u64", std::numeric_limits<std::uint64_t>::max());
             o.integer("size", std::size_t{0});
         },
         R"({"i8":-128,"u32":4294967295,"i64":-9223372036854775808,"u64":18446744073709551615,"size":0})"},
        {"strings escaped through it",
         [](ObjectWriter& o) {
             o.string("s", "<a\"b>\n");
             o.string("bad", "x\xff");
             o.string("empty", "");
         },
         R"({"s":"\u003ca\"b\u003e\n","bad":"x\ufffd","empty":""})"},
        {"a string within a bound, cut at a whole escape",
         [](ObjectWriter& o) {
             EXPECT_TRUE(o.stringWithin("whole", "ab", 2));
             EXPECT_FALSE(o.stringWithin("cut", "a<b", 6));
         },
         R"({"whole":"ab","cut":"a"})"},
        {"absent values as null",
         [](ObjectWriter& o) {
             o.stringOrNull("s", std::nullopt);
             o.integerOrNull("i", std::optional<std::int64_t>());
             o.numberOrNull("n", std::nullopt);
             o.booleanOrNull("b", std::nullopt);
             o.null("z");
         },
         R"({"s":null,"i":null,"n":null,"b":null,"z":null})"},
        {"present optional values as themselves",
         [](ObjectWriter& o) {
             o.stringOrNull("s", std::string("<"));
             o.integerOrNull("i", std::optional<std::uint32_t>(7));
             o.numberOrNull("n", 0.5);
             o.booleanOrNull("b", false);
             o.boolean("t", true);
         },
         R"({"s":"\u003c","i":7,"n":0.5,"b":false,"t":true})"},
        {"not finite: null, or left out, and the separators stay right",
         [](ObjectWriter& o) {
             o.optionalNumber("gone", std::nan(""));
             o.optionalNumber("absent", std::nullopt);
             o.numberOrNull("inf", INFINITY);
             o.optionalNumber("kept", 1e21);
             o.optionalNumber("last", -INFINITY);
         },
         R"({"inf":null,"kept":1e+21})"},
        {"a number's failure is the caller's, the name already written",
         [](ObjectWriter& o) {
             EXPECT_TRUE(o.number("ok", 12.5));
             EXPECT_EQ(o.number("nan", std::nan("")).error(), "json: unsupported value: NaN");
         },
         R"({"ok":12.5,"nan":})"},
        {"nested objects and arrays, empty ones included",
         [](ObjectWriter& o) {
             auto inner = o.object("o");
             inner.close();
             auto list = o.array("a");
             list.close();
             auto outer = o.object("deep");
             auto rows = outer.array("rows");
             auto row = rows.object();
             row.integer("x", 1);
             auto cells = row.array("cells");
             cells.integer(1);
             cells.null();
             cells.string("&");
             EXPECT_TRUE(cells.number(2.5));
             auto empty = cells.array();
             empty.close();
             cells.object().close();
             cells.close();
             row.close();
             rows.object().close();
             rows.close();
             outer.close();
             o.integer("after", 2);
         },
         R"({"o":{},"a":[],"deep":{"rows":[{"x":1,"cells":[1,null,"\u0026",2.5,[],{}]},{}]},"after":2})"},
        {"a raw value after key()", [](ObjectWriter& o) { o.key("raw") += "[1,2]"; o.integer("b", 3); },
         R"({"raw":[1,2],"b":3})"},
    };
    for (const auto& c : cases) {
        std::string out;
        ObjectWriter object(out);
        c.write(object);
        object.close();
        EXPECT_EQ(out, c.json) << c.what;
    }
}

// The writer only appends: text before it stays, and a cut back to a mark leaves valid JSON around it.
TEST(JsonWriter, AppendsAfterWhatIsThereAndSurvivesACutBackToAMark) {
    std::string out = "x=";
    snapshot::json::ObjectWriter object(out);
    auto rows = object.array("rows");
    rows.integer(1);
    const auto mark = out.size();
    auto dropped = rows.object();
    dropped.string("big", "dropped");
    dropped.close();
    out.resize(mark);
    rows.close();
    object.boolean("cut", true);
    object.close();
    EXPECT_EQ(out, R"(x={"rows":[1],"cut":true})");
}

TEST(StatsJson, KeepsKeyOrderAndTheThreeListStates) {
    snapshot::SystemStats stats;
    stats.CPUPercent = 12.5;
    stats.CPUCores = 8;
    stats.CPUFrequency = 2904;
    stats.MemoryPercent = 41;
    stats.Platform = "A&B";
    stats.Timestamp = "2024-05-01 14:03:07";
    stats.NetworkStats.Connections = -1;
    EXPECT_EQ(*snapshot::encodeStats(stats),
              R"({"cpuPercent":12.5,"cpuCores":8,"cpuFrequency":2904,"memoryPercent":41,"memoryUsed":0,)"
              R"("memoryTotal":0,"diskPercent":0,"diskUsed":0,"diskTotal":0,"platform":"A\u0026B","uptime":0,)"
              R"("timestamp":"2024-05-01 14:03:07","processCount":0,"threadCount":0,"networkStats":{"bytesSent":0,)"
              R"("bytesRecv":0,"packetsSent":0,"packetsRecv":0,"connections":-1},"diskPartitions":null,)"
              R"("diskIO":{"readCount":0,"writeCount":0,"readBytes":0,"writeBytes":0,"readTime":0,"writeTime":0},)"
              R"("temperature":0})");

    stats.DiskPartitions.emplace();
    EXPECT_NE(snapshot::encodeStats(stats)->find(R"("diskPartitions":[],)"), std::string::npos);

    stats.DiskPartitions->push_back({"C:", "C:", "NTFS", 500, 300, 200, 60});
    stats.DiskPartitions->push_back({"D:", "D:", "NTFS", std::numeric_limits<std::uint64_t>::max(), 0, 0, 0});
    EXPECT_NE(snapshot::encodeStats(stats)->find(
                  R"("diskPartitions":[{"device":"C:","mountpoint":"C:","fstype":"NTFS","total":500,"used":300,)"
                  R"("free":200,"usedPercent":60},{"device":"D:","mountpoint":"D:","fstype":"NTFS",)"
                  R"("total":18446744073709551615,"used":0,"free":0,"usedPercent":0}],)"),
              std::string::npos);
}

TEST(StatsJson, OneNonFiniteFigureFailsTheWholeEncoding) {
    snapshot::SystemStats stats;
    stats.DiskPartitions = std::vector<snapshot::DiskPartition>{{"/dev/x", "/x", "ext4", 0, 0, 0, std::nan("")}};
    EXPECT_EQ(snapshot::encodeStats(stats).error(), "json: unsupported value: NaN");
    stats.DiskPartitions.reset();
    stats.CPUPercent = -INFINITY;
    EXPECT_EQ(snapshot::encodeStats(stats).error(), "json: unsupported value: -Inf");
}

} // namespace
