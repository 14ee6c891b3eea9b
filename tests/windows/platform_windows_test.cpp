// The Windows platform layer, run under Wine: plug-in discovery with Windows file
// names, loading through LoadLibraryExW/GetProcAddress with the system's error
// texts in the warnings, the executable's folder, UTF-8/UTF-16 conversions and
// the system's random source.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "cli/miner_options.hpp"
#include "common/dynamic_library.hpp"
#include "common/os_random.hpp"
#include "common/windows_text.hpp"
#include "plugin_host/plugin_files.hpp"
#include "plugin_host/plugin_host.hpp"

namespace zelvo {
namespace {

namespace fs = std::filesystem;

// path.string() need not be UTF-8 on Windows, so the wide form is converted instead.
std::string utf8(const fs::path& path) { return windows::to_utf8(path.wstring()).value(); }

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        // create_directories accepts a folder that already exists, so it is the two random numbers
        // that keep the folder fresh.
        path_ = fs::temp_directory_path() / ("zelvo-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code keeps the destructor from throwing, for instance when a
        // file in the folder is still in use.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode writes line ends unchanged. The temporary stream is closed at the end of the
// statement, so the file is complete when the function returns.
void write_file(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(WindowsText, RoundTripsAndRefusesWhatHasNoOtherForm) {
    // Holds UTF-8 sequences of two, three and four bytes; the last becomes a surrogate pair in
    // UTF-16.
    const std::string text = "Z:\\miner\\zelvo \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";
    ASSERT_TRUE(windows::to_utf16(text).has_value());
    EXPECT_EQ(windows::to_utf8(*windows::to_utf16(text)), text);
    // The byte 0xFF occurs nowhere in valid UTF-8.
    EXPECT_FALSE(windows::to_utf16("bad \xff byte").has_value());
    // A high surrogate must be followed by a low one; here a plain letter follows, so the text has
    // no UTF-8 form.
    const std::wstring lone_surrogate = {L'a', static_cast<wchar_t>(0xD800), L'b'};
    EXPECT_FALSE(windows::to_utf8(lone_surrogate).has_value());
    // An empty text is a successful conversion with an empty result, to be told apart from a
    // refusal.
    EXPECT_EQ(windows::to_utf8(L""), "");
}

TEST(WindowsText, ErrorTextIsTheSystemMessageOnOneLineAndTheCode) {
    // The wording is the system's (Wine's differs from Windows'): only its form is fixed.
    const unsigned long codes[] = {ERROR_INVALID_HANDLE, ERROR_BAD_EXE_FORMAT, 0xDEADBEEFul};
    for (const unsigned long code : codes) {
        const std::string text = windows::error_text(code);
        SCOPED_TRACE(text);
        const std::string suffix = " (os error " + std::to_string(code) + ")";
        // Requires at least two characters of message before the suffix. For code 6 the suffix is
        // 13 characters long, so the text needs 15 or more. Being an ASSERT, it also keeps the
        // subtraction below from wrapping around.
        ASSERT_GT(text.size(), suffix.size() + 1);
        EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(WindowsPluginFiles, DiscoveryTakesDllNamesOnly) {
    enum class Kind { file, directory };
    struct Case {
        const char* name;
        Kind kind;
        bool candidate;
    };
    // Each row differs from an accepted name in one respect: prefix, extension, letter case or
    // kind of entry. The last row has a non-ASCII character after "dll", so the path must also
    // come back correctly in UTF-8.
    const Case cases[] = {
        {"zelvoopencl.dll", Kind::file, true},
        {"libzelvoopencl.dll", Kind::file, true},
        {"zelvoopencl.dllx", Kind::file, true},  // the extension only has to begin with "dll"
        {"libzelvoopencl.so", Kind::file, false},
        {"zelvoopencl.DLL", Kind::file, false},  // case-sensitive, as everywhere
        {"ZelvoOpenCL.dll", Kind::file, false},
        {"zelvoopencl.dll.old", Kind::file, false},
        {"zelvoopencl", Kind::file, false},
        {"libzelvoopencl.dll", Kind::directory, false},
        {"zelvoopencl.dll\xc3\xa9", Kind::file, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so that the expected list holds this one entry or nothing.
        TempDir dir;
        const fs::path path = dir.path() / fs::path(*windows::to_utf16(c.name));
        // The files are empty: discovery goes by name and kind of entry, and whether a file can be
        // loaded shows only later.
        if (c.kind == Kind::file) write_file(path, "");
        else fs::create_directory(path);
        const std::vector<std::string> expected = c.candidate ? std::vector<std::string>{utf8(path)}
                                                              : std::vector<std::string>{};
        EXPECT_EQ(plugin_host::discover_plugins_in(utf8(dir.path())), expected);
        // A trailing separator on the folder gives the same paths.
        EXPECT_EQ(plugin_host::discover_plugins_in(utf8(dir.path()) + "\\"), expected);
    }
}

// Both a missing folder and a path that is a file give an empty list, not an error. The file has a
// name discovery would accept inside a folder, so the name cannot be what rules it out.
TEST(WindowsPluginFiles, NothingWithoutAListableFolder) {
    TempDir dir;
    write_file(dir.path() / "zelvoopencl.dll", "");
    EXPECT_TRUE(plugin_host::discover_plugins_in(utf8(dir.path() / "missing")).empty());
    EXPECT_TRUE(plugin_host::discover_plugins_in(utf8(dir.path() / "zelvoopencl.dll")).empty());
}

TEST(WindowsPluginFiles, ExecutableFolderIsThisProgramsFolder) {
    // Room for the longest path Windows allows. GetModuleFileNameW returns the length without the
    // terminating zero, and resizing to it cuts off the unused rest.
    std::wstring own(32768, L'\0');
    own.resize(::GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size())));
    EXPECT_EQ(plugin_host::platform::executable_directory(), utf8(fs::path(own).parent_path()));
}

// Covers a file that is no library, a file that is absent, and a library that loads but lacks a
// symbol. The first two must differ in their code: 193 is ERROR_BAD_EXE_FORMAT, 126 is
// ERROR_MOD_NOT_FOUND.
TEST(WindowsDynamicLibrary, LoaderFailuresCarryTheSystemText) {
    TempDir dir;
    const fs::path text_file = dir.path() / "zelvoopencl.dll";
    write_file(text_file, "not a library");

    auto broken = DynamicLibrary::open(utf8(text_file));
    ASSERT_FALSE(broken.ok());
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(broken.error().display().rfind("LoadLibraryExW failed: ", 0), 0u) << broken.error().display();
    EXPECT_NE(broken.error().display().find("(os error 193)"), std::string::npos) << broken.error().display();

    auto missing = DynamicLibrary::open(utf8(dir.path() / "absent.dll"));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display().rfind("LoadLibraryExW failed: ", 0), 0u);
    EXPECT_NE(missing.error().display().find("(os error 126)"), std::string::npos) << missing.error().display();

    // A system library found by its bare name, so the symbol lookups need no DLL of the test's
    // own.
    auto kernel = DynamicLibrary::open("kernel32.dll");
    ASSERT_TRUE(kernel.ok()) << kernel.error().display();
    EXPECT_TRUE(kernel->symbol("GetTickCount64").ok());
    auto absent = kernel->symbol("zelvo_no_such_function");
    ASSERT_FALSE(absent.ok());
    // The whole text is compared here, so nothing such as the symbol's name may be added to it.
    EXPECT_EQ(absent.error().display(), "GetProcAddress failed: " + windows::error_text(ERROR_PROC_NOT_FOUND));
}

TEST(WindowsDynamicLibrary, LoadWarningsNameThePathAndTheLoadersText) {
    TempDir dir;
    const fs::path text_file = dir.path() / "zelvoopencl.dll";
    write_file(text_file, "not a library");
    // This DLL has to lie in the plugins folder beside the test program. If it were absent,
    // loading would fail before the entry is looked up, and the library count below would be 0.
    const std::string no_entry = plugin_host::platform::executable_directory() + "\\plugins\\" + ZELVO_TEST_NO_ENTRY;

    // Declared outside the block so that it outlives the registry loaded with it.
    CommandDefinition definition = cli::command_definition();
    ::testing::internal::CaptureStderr();
    {
        // The registry is destroyed at the end of this block, before the captured text is fetched,
        // so anything written while unloading is captured too.
        plugin_host::PluginRegistry registry = plugin_host::load_plugins({utf8(text_file), no_entry}, definition);
        EXPECT_TRUE(registry.plugins().empty());
        EXPECT_EQ(registry.library_count(), 1u);  // the DLL without the entry stays loaded
    }
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    using plugin_host::PluginStep;
    // Only the start of the loader's message is matched, since the rest is the system's wording.
    EXPECT_NE(
        warnings.find(plugin_host::plugin_warning(PluginStep::Loading, utf8(text_file), "LoadLibraryExW failed: ")),
        std::string::npos)
        << warnings;
    // The line end belongs to the expected text, which shows that nothing follows the system's
    // message on that line.
    EXPECT_NE(warnings.find(plugin_host::plugin_warning(
                  PluginStep::Loading, no_entry,
                  "GetProcAddress failed: " + windows::error_text(ERROR_PROC_NOT_FOUND) + "\n")),
              std::string::npos)
        << warnings;
}

TEST(WindowsRandom, SystemSourceFillsEveryByte) {
    // 64 bytes all zero after a fill happens once in 2^512 runs.
    std::array<unsigned char, 64> a{}, b{};
    ASSERT_TRUE(os_random_bytes(a.data(), a.size()).ok());
    ASSERT_TRUE(os_random_bytes(b.data(), b.size()).ok());
    // Both arrays start zeroed, so a nonzero byte shows that the call wrote something. The
    // comparison after it catches a source that gives the same bytes each time.
    EXPECT_TRUE(std::any_of(a.begin(), a.end(), [](unsigned char c) { return c != 0; }));
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelvo
