// The Windows text rules and the command line, tested on every OS.
#include "command_line/windows_quoting.h"
#include "sysinfo/windows_text_rules.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowsPlatformName, ElevenByBuildPrefixAndServicePack) {
    using sysinfo::windowsPlatformName;
    // Each case lists the product name, the optional build number, the optional service pack and
    // the expected name. The cases expect a build of only digits from 22000 up to turn the first
    // "Windows 10" into "Windows 11". They expect the "Microsoft " prefix only when the product
    // lacks it, checked case-sensitively, and the product cut at an embedded NUL. A present
    // service pack, even an empty one, is expected after one space.
    const std::tuple<std::string_view, std::optional<std::string_view>, std::optional<std::string_view>,
                     std::string_view>
        cases[] = {
            {"Windows 10 Pro", "19045", std::nullopt, "Microsoft Windows 10 Pro"},
            {"Windows 10 Pro", "22000", std::nullopt, "Microsoft Windows 11 Pro"},
            {"Windows 10 Pro", "22631", std::nullopt, "Microsoft Windows 11 Pro"},
            {"Windows 10 Pro", "22631x", std::nullopt, "Microsoft Windows 10 Pro"},
            {"Windows 10 Pro", std::nullopt, std::nullopt, "Microsoft Windows 10 Pro"},
            {"Windows 10 Windows 10", "22000", std::nullopt, "Microsoft Windows 11 Windows 10"},
            {"Microsoft Windows 7", std::nullopt, "Service Pack 1", "Microsoft Windows 7 Service Pack 1"},
            {"microsoft thing", std::nullopt, "", "Microsoft microsoft thing "},
            {std::string_view("Windows 10 Home\0junk", 20), "1", std::nullopt, "Microsoft Windows 10 Home"},
        };
    for (const auto& [product, build, servicePack, name] : cases)
        EXPECT_EQ(windowsPlatformName(product, build, servicePack), name) << product;
}

TEST(WindowsPlatformVersion, RepeatsBuildAndUbr) {
    // The expected form is major.minor.build.ubr, then " Build " and build.ubr again.
    EXPECT_EQ(sysinfo::windowsPlatformVersion(10, 0, 22631, 4317), "10.0.22631.4317 Build 22631.4317");
    EXPECT_EQ(sysinfo::windowsPlatformVersion(10, 0, 19045, 0), "10.0.19045.0 Build 19045.0");
}

TEST(MachineGuid, MustHaveThirtySixCharacters) {
    EXPECT_TRUE(sysinfo::checkMachineGuid("12345678-1234-1234-1234-123456789abc"));
    // A rejected GUID is expected in quotes with a trailing newline, so the message prints as one
    // line.
    EXPECT_EQ(sysinfo::checkMachineGuid("short").error(), "HostID incorrect: \"short\"\n");
    EXPECT_EQ(sysinfo::checkMachineGuid("").error(), "HostID incorrect: \"\"\n");
    // Quotes, backslashes and newlines in the rejected text are expected to come back escaped with
    // a backslash.
    EXPECT_EQ(sysinfo::checkMachineGuid("a\"b\\c\n").error(), "HostID incorrect: \"a\\\"b\\\\c\\n\"\n");
}

TEST(DiskTimes, HundredNanosecondUnitsTruncateToWholeSeconds) {
    EXPECT_EQ(sysinfo::wholeSecondsFrom100ns(9'999'999), 0u);
    EXPECT_EQ(sysinfo::wholeSecondsFrom100ns(10'000'000), 1u);
    // 25,999,999,999 / 10,000,000 is 2599.9999999, so the fraction is dropped rather than rounded
    // up.
    EXPECT_EQ(sysinfo::wholeSecondsFrom100ns(25'999'999'999), 2599u);
}

TEST(DriveWarnings, OneLinePerWarning) {
    EXPECT_EQ(sysinfo::driveWarningLine(0, "The network path was not found."),
              "\tError 0: The network path was not found.\n");
    // The index and message are expected after a tab and "Error ", ending in a newline.
    EXPECT_EQ(sysinfo::driveWarningLine(2, "x"), "\tError 2: x\n");
}

TEST(CommandLine, QuotedByTheRuntimesRules) {
    // An argument, then as `quoted` writes it and as `asArgument` does (quoted only where needed).
    const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
        {"http://localhost:8888", R"("http://localhost:8888")", "http://localhost:8888"},
        {"", R"("")", R"("")"},
        {"a b", R"("a b")", R"("a b")"},
        {"tab\there", "\"tab\there\"", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")", R"("say \"hi\"")"},
        // Backslashes are literal unless a quote follows: doubled before the closing one.
        {R"(end\)", R"("end\\")", R"(end\)"},
        {R"(dir\ x\)", R"("dir\ x\\")", R"("dir\ x\\")"},
        {R"(a\"b)", R"("a\\\"b")", R"("a\\\"b")"},
        {R"(C:\odd\)", R"("C:\odd\\")", R"(C:\odd\)"},
    };
    // `asArgument` is expected to leave non-empty text with no space, tab or quote untouched, so
    // `end\` keeps its single trailing backslash.
    for (const auto& [argument, quoted, asArgument] : cases) {
        EXPECT_EQ(command_line::quoted(argument), quoted) << argument;
        EXPECT_EQ(command_line::asArgument(argument), asArgument) << argument;
    }
    // Only the argument with a space is expected in quotes, with single spaces between the
    // arguments.
    EXPECT_EQ(command_line::joined({"cmd", "/c", "start", "http://x/a b"}), R"(cmd /c start "http://x/a b")");
}

} // namespace
