// The built velkaro.exe read back the way Windows reads it: the version strings Explorer's
// Properties and Task Manager show, the manifest the loader applies, the icon the shell draws.
// Runs in the folder of velkaro.exe.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

// A relative name, so every lookup below depends on the working directory being the folder of
// velkaro.exe.
constexpr const wchar_t* executable = L"velkaro.exe";

// Turns each char into a wchar_t of the same value, which is right only for ASCII text.
std::wstring widen(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

// The first call, with no buffer, returns the byte count and the second fills the buffer. For
// empty text both calls return 0 and the result is "". The wide strings are compared and printed
// through this conversion so that gtest messages and printf show readable text.
std::string utf8(std::wstring_view text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
    return bytes;
}

// Frees the module when a Module leaves scope, so an ASSERT that returns early does not leave
// velkaro.exe loaded.
struct ModuleRelease {
    void operator()(HMODULE module) const { FreeLibrary(module); }
};
using Module = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleRelease>;

// Destroys the icon when an Icon leaves scope, including on an early ASSERT return.
struct IconRelease {
    void operator()(HICON icon) const { DestroyIcon(icon); }
};
using Icon = std::unique_ptr<std::remove_pointer_t<HICON>, IconRelease>;

// The image is mapped for its resources only and none of its code runs. On failure the Module
// holds null, and callers report GetLastError.
Module loadResources() {
    return Module(LoadLibraryExW(executable, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
}

// Asks for the size, then reads the block. An empty vector means there is no version resource or
// the read failed, and the test turns that into its failure message.
std::vector<std::byte> versionBlock() {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(executable, &ignored);
    if (size == 0) return {};
    std::vector<std::byte> block(size);
    if (!GetFileVersionInfoW(executable, 0, size, block.data())) return {};
    return block;
}

TEST(VersionResource, ReadsBackWithTheProductsStrings) {
    auto block = versionBlock();
    ASSERT_FALSE(block.empty()) << "no version resource, error " << GetLastError();

    // The string table is found through the translation the resource declares, as Explorer does.
    struct Translation {
        // The two 16-bit words in the order the Translation value stores them, language first.
        WORD language;
        WORD codePage;
    };
    void* found = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &found, &length));
    // The length must be exactly one pair, so a resource declaring several translations fails
    // here.
    ASSERT_EQ(length, sizeof(Translation));
    const auto translation = *static_cast<const Translation*>(found);
    EXPECT_EQ(translation.language, 0x0409);
    EXPECT_EQ(translation.codePage, 1200);

    wchar_t table[40];
    // Gives "\StringFileInfo\" followed by eight lowercase hex digits, language then code page,
    // and a trailing backslash. That is well under 40 characters.
    swprintf(table, std::size(table), L"\\StringFileInfo\\%04x%04x\\", translation.language, translation.codePage);
    // The same version text must appear as FileVersion, as ProductVersion, and as the numeric
    // version built below.
    const std::wstring version = widen(VELKARO_VERSION_TEXT);
    const struct {
        const wchar_t* name;
        std::wstring expected;
    } strings[] = {
        {L"FileDescription", L"Velkaro system monitor"},
        {L"ProductName", L"Velkaro"},
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"LegalCopyright", L"Copyright \u00a9 2026 Velkaro developers"},
        {L"CompanyName", L"Velkaro developers"},
        {L"OriginalFilename", L"velkaro.exe"},
        {L"InternalName", L"velkaro"},
    };
    for (const auto& [name, expected] : strings) {
        SCOPED_TRACE(testing::Message() << "value " << utf8(name));
        ASSERT_TRUE(VerQueryValueW(block.data(), (std::wstring(table) + name).c_str(), &found, &length));
        // The length counts the terminating zero.
        const std::wstring value(static_cast<const wchar_t*>(found), length > 0 ? length - 1 : 0);
        EXPECT_EQ(utf8(value), utf8(expected));
        // Every value is printed so that the test log shows what the executable carries even when
        // the test passes.
        std::printf("%s%s = %s\n", utf8(table).c_str(), utf8(name).c_str(), utf8(value).c_str());
    }

    // The numeric version, which installers and "ver"-style tools compare, matches the text.
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", &found, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto& fixed = *static_cast<const VS_FIXEDFILEINFO*>(found);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    // The text is built from three parts: the high and low words of the MS half, then the high
    // word of the LS half. For text 1.2.3 that needs MS 0x00010002 and LS 0x00030000. The fourth
    // part must be 0.
    const std::wstring numeric = std::to_wstring(HIWORD(fixed.dwFileVersionMS)) + L"." +
                                 std::to_wstring(LOWORD(fixed.dwFileVersionMS)) + L"." +
                                 std::to_wstring(HIWORD(fixed.dwFileVersionLS));
    EXPECT_EQ(numeric, version);
    EXPECT_EQ(LOWORD(fixed.dwFileVersionLS), 0);
    EXPECT_EQ(fixed.dwProductVersionMS, fixed.dwFileVersionMS);
    EXPECT_EQ(fixed.dwProductVersionLS, fixed.dwFileVersionLS);
    EXPECT_EQ(fixed.dwFileType, static_cast<DWORD>(VFT_APP));
    // The mask selects which flag bits are meaningful, and any such bit being set fails the test.
    EXPECT_EQ(fixed.dwFileFlags & fixed.dwFileFlagsMask, 0u) << "marked debug, pre-release or patched";
}

TEST(ManifestResource, RunsAsInvokerOnWindows10And11WithLongPaths) {
    const Module module = loadResources();
    ASSERT_TRUE(module) << "error " << GetLastError();
    // The loader reads the manifest of an executable from resource 1 of type RT_MANIFEST only.
    HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(resource, nullptr);
    // The pointer points into the mapped module and stays valid while module lives, which is the
    // whole test.
    const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module.get(), resource)));
    ASSERT_NE(bytes, nullptr);
    // The resource is not zero-terminated, so its length comes from SizeofResource.
    const std::string_view manifest(bytes, SizeofResource(module.get(), resource));
    // Plain substring searches, not XML parsing, so the attribute spelling and quoting must match
    // exactly.
    EXPECT_NE(manifest.find(R"(level="asInvoker")"), std::string_view::npos);
    EXPECT_NE(manifest.find("{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"), std::string_view::npos) << "Windows 10/11";
    EXPECT_NE(manifest.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string_view::npos);
    EXPECT_NE(manifest.find(R"(xmlns:ws2="http://schemas.microsoft.com/SMI/2016/WindowsSettings")"), std::string_view::npos);
}

TEST(IconResource, HoldsTheShellsSizesAndEachLoads) {
    const Module module = loadResources();
    ASSERT_TRUE(module) << "error " << GetLastError();
    // The icon with the lowest identifier is the one Explorer and Task Manager show.
    HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_NE(resource, nullptr);
    const auto* group = static_cast<const std::uint8_t*>(LockResource(LoadResource(module.get(), resource)));
    ASSERT_NE(group, nullptr);
    // GRPICONDIR: reserved, type, count (16-bit each), then 14-byte entries starting with width.
    std::uint16_t count = 0;
    // Read with memcpy because the group pointer carries no alignment guarantee. The little-endian
    // layout on disk matches the host on Windows.
    std::memcpy(&count, group + 4, sizeof count);
    // The size must be exactly the 6-byte header plus one 14-byte entry per counted icon. This
    // catches a wrong count before the loop reads any entry.
    ASSERT_EQ(SizeofResource(module.get(), resource), 6u + 14u * count);
    std::set<int> sides;
    // A width byte of 0 stands for 256 px, since 256 does not fit in a byte. The set collapses
    // entries that repeat a size at other colour depths.
    for (std::uint16_t i = 0; i < count; ++i) sides.insert(group[6 + 14 * i] == 0 ? 256 : group[6 + 14 * i]);
    EXPECT_EQ(sides, (std::set<int>{16, 24, 32, 48, 256}));

    // Size 24 must be in the group but is not loaded here.
    for (const int side : {16, 32, 48, 256}) {
        SCOPED_TRACE(testing::Message() << side << " px");
        // Each size must load as a bitmap of exactly that size, which the checks below verify
        // through its colour bitmap.
        const Icon icon(static_cast<HICON>(LoadImageW(module.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0)));
        ASSERT_TRUE(icon) << "error " << GetLastError();
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info));
        BITMAP colour{};
        // GetIconInfo hands over both bitmaps, so they are described first and deleted before any
        // ASSERT can return. A null colour bitmap makes GetObjectW fail, which leaves described
        // false.
        const bool described = GetObjectW(info.hbmColor, sizeof colour, &colour) != 0;
        if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
        if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
        ASSERT_TRUE(described);
        EXPECT_EQ(colour.bmWidth, side);
        EXPECT_EQ(colour.bmHeight, side);
    }
}

} // namespace
