// Plug-in discovery, loading, option handling and the registry's lifetime rules,
// exercised with real libraries built for the tests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plugin_host/plugin_host.hpp"
#include "plugin_host/plugin_selection.hpp"
#include "support/scratch_dir.hpp"

namespace fs = std::filesystem;
using zelvo::CommandDefinition;
using zelvo::DynamicLibrary;
using zelvo::OptionSpec;
using zelvo::ParsedOptions;
using zelvo::ValueCheck;
using zelvo::plugin_host::apply_plugin_options;
using zelvo::plugin_host::discover_plugins_in;
using zelvo::plugin_host::load_plugins;
using zelvo::plugin_host::plugin_name;
using zelvo::plugin_host::plugin_warning;
using zelvo::plugin_host::PluginRegistry;
using zelvo::plugin_host::PluginSelection;
using zelvo::plugin_host::PluginStep;
using zelvo::plugin_host::select_plugins;
using zelvo::test::ScratchDir;

namespace {

void write_file(const std::string& path, const std::string& content) {
    // The stream is a temporary, so the file is flushed and closed by the end of this statement
    // and can be loaded or listed at once. Empty content still creates the file.
    std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> read_lines(const std::string& path) {
    // A file that does not exist gives an empty list, not an error, so a trace nobody has written
    // to reads as no events.
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// ---- discovery ---------------------------------------------------------------

enum class Kind { file, directory, link_to_file, link_to_directory, dangling_link };

// `candidate` says whether discovery should return the entry. Both the name and what it resolves
// to have to qualify: a directory with a perfect name is refused.
struct DiscoveryCase {
    std::string name;
    Kind kind;
    bool candidate;
};

TEST(PluginDiscovery, NameKindAndExtensionRules) {
    const std::vector<DiscoveryCase> cases = {
        {"libzelvoopencl.sox", Kind::file, true},   // the extension only has to begin with "so"
        {"zelvoopencl.so", Kind::file, true},
        {"libzelvoopencl.so", Kind::directory, false},
        {"zelvoopencl.so1", Kind::link_to_file, true},  // links are followed
        {"zelvoopencl.so2", Kind::link_to_directory, false},
        {"zelvoopencl.so3", Kind::dangling_link, false},
        {"libzelvoopencl.so.1", Kind::file, false},  // stem "libzelvoopencl.so"
        {"libzelvoopencl.dll", Kind::file, false},
        {"libzelvoopencl.s", Kind::file, false},
        {"libzelvoopencl.SO", Kind::file, false},
        {"LibZelvoOpenCL.so", Kind::file, false},
        {"ZELVOOPENCL.so", Kind::file, false},
        {"libzelvoopencl", Kind::file, false},
        {"libzelvoopencl.", Kind::file, false},
        {"zelvoopencl-old.so", Kind::file, false},
        {"libzelvoopencl.so.so", Kind::file, false},
        {".so", Kind::file, false},                 // a leading dot starts no extension
        {"zelvoopencl.so\xff", Kind::file, false},  // extension not UTF-8
        {"zelvoopencl.so\xc3\xa9", Kind::file, true},
    };
    // The link targets live in a second directory, so they do not turn up in the listing under
    // test.
    ScratchDir dir;
    ScratchDir elsewhere;
    write_file(elsewhere / "real.bin", "x");
    std::set<std::string> expected;
    for (const auto& c : cases) {
        const std::string path = dir / c.name;
        // Creating a symbolic link does not check its target, so the dangling case needs no file
        // to be made and removed first.
        switch (c.kind) {
            case Kind::file: write_file(path, "not a library"); break;
            case Kind::directory: fs::create_directory(path); break;
            case Kind::link_to_file: fs::create_symlink(elsewhere / "real.bin", path); break;
            case Kind::link_to_directory: fs::create_directory_symlink(elsewhere.path(), path); break;
            case Kind::dangling_link: fs::create_symlink(elsewhere / "missing.bin", path); break;
        }
        if (c.candidate) expected.insert(path);
    }

    const auto found = discover_plugins_in(dir.path().string());
    // The listing order is unspecified, so the paths are compared as sets. A set hides repeats,
    // which is why the sizes are compared as well.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), expected);
    EXPECT_EQ(found.size(), expected.size()) << "a candidate was listed twice";
}

TEST(PluginDiscovery, KeepsTheDirectoryListingOrder) {
    ScratchDir dir;
    for (const char* name : {"zelvoopencl.so", "libzelvoopencl.so", "zelvoopencl.sob", "libzelvoopencl.soa"})
        write_file(dir / name, "");
    std::vector<std::string> listed;
    // The expected order is taken from the directory itself, since the file system decides it and
    // it need not be alphabetical. The four names all qualify, so the result must equal the raw
    // listing; sorting in discovery could break this.
    for (const auto& entry : fs::directory_iterator(dir.path())) listed.push_back(entry.path().string());

    EXPECT_EQ(discover_plugins_in(dir.path().string()), listed);
}

TEST(PluginDiscovery, NothingWithoutAListableDirectory) {
    ScratchDir dir;
    // An empty path stands for having no directory to look in. Like the missing directory below,
    // it must give an empty list and not throw.
    EXPECT_TRUE(discover_plugins_in("").empty());
    EXPECT_TRUE(discover_plugins_in(dir / "missing").empty());
    EXPECT_TRUE(discover_plugins_in(dir.path().string()).empty());  // empty directory
    write_file(dir / "zelvoopencl.so", "");
    EXPECT_TRUE(discover_plugins_in(dir / "zelvoopencl.so").empty());  // a file, not a directory
}

// ---- loading -----------------------------------------------------------------

const std::vector<std::string> kTestOptionIds = {"test-enable", "test-workers", "test-mode", "test-tag", "test-apply"};

// A host with a single option of its own. Plug-in options are appended behind it, so a test can
// tell from the ids what loading added and whether the host's part survived.
CommandDefinition host_definition() {
    CommandDefinition d;
    d.name = "zelvo_miner";
    d.version = "0.1.0";
    d.about = "host";
    OptionSpec threads;
    threads.id = threads.long_name = "threads";
    threads.short_name = 't';
    threads.value_name = "THREADS";
    d.options.push_back(threads);
    return d;
}

std::vector<std::string> option_ids(const CommandDefinition& d) {
    std::vector<std::string> ids;
    for (const auto& o : d.options) ids.push_back(o.id);
    return ids;
}

// Builds the ids expected after `plugin_copies` sets of plug-in options were added. For 2 that is
// "threads" and then the five test ids twice, 11 in all: the ids of two copies are repeated, not
// merged.
std::vector<std::string> host_then(int plugin_copies) {
    std::vector<std::string> ids = {"threads"};
    for (int i = 0; i < plugin_copies; ++i) ids.insert(ids.end(), kTestOptionIds.begin(), kTestOptionIds.end());
    return ids;
}

// Each test gets a scratch directory and a trace file the test plug-ins write to.
class PluginLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // The path is set before a test body loads anything, so the variable is in place by the
        // time a plug-in starts.
        trace_ = dir_ / "trace.txt";
        ::setenv("ZELVO_TEST_PLUGIN_TRACE", trace_.c_str(), 1);
    }
    // The environment belongs to the whole process, so the variable is removed again; tests that
    // run later would otherwise inherit a path into a deleted directory.
    void TearDown() override { ::unsetenv("ZELVO_TEST_PLUGIN_TRACE"); }

    // A private copy of a test library under another name: a library of its own.
    std::string copy_of(const std::string& library, const std::string& name) {
        // The dynamic loader recognises a file it has already loaded and hands back the same
        // library with a higher count. A copy is a different file, so it gets its own static data
        // and can be unloaded by itself. The trace lines also show the copy's name.
        const std::string path = dir_ / name;
        fs::copy_file(library, path);
        return path;
    }

    std::vector<std::string> trace() const { return read_lines(trace_); }

    PluginRegistry load(const std::vector<std::string>& candidates, CommandDefinition& definition,
                        std::string& warnings) {
        ::testing::internal::CaptureStderr();
        // Standard error is captured around this call alone, so `warnings` holds just what loading
        // printed. GoogleTest allows one capture at a time, so it has to be collected before a
        // test starts another. `definition` is changed in place.
        PluginRegistry registry = load_plugins(candidates, definition);
        warnings = ::testing::internal::GetCapturedStderr();
        return registry;
    }

    static bool is_loaded(const std::string& path) {
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does
        // not load it. A handle obtained this way still raises the reference count; without the
        // dlclose below, the question itself would keep the library loaded.
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (handle != nullptr) ::dlclose(handle);
        return handle != nullptr;
    }

    ScratchDir dir_;
    std::string trace_;
};

// The words of the warning, which every other case builds with plugin_warning.
TEST(PluginWarning, NamesThePluginWhatFailedAndWhy) {
    // The text is spelled out here because the other tests build their expectation with
    // plugin_warning itself and would not notice a change of wording. A loading failure names the
    // file; an options failure names the plug-in's display name.
    EXPECT_EQ(plugin_warning(PluginStep::Loading, "/opt/zelvo/zelvoopencl.so", "not an ELF file"),
              "WARNING: Failed loading plugin /opt/zelvo/zelvoopencl.so (ignore if you do not intend to use): not an "
              "ELF file");
    EXPECT_EQ(plugin_warning(PluginStep::Options, "OpenCL", "no device"),
              "WARNING: Failed processing options for OpenCL (ignore if you do not intend to use): no device");
}

TEST_F(PluginLoading, AppendsThePluginOptionsToTheDefinition) {
    CommandDefinition definition = host_definition();
    std::string warnings;
    PluginRegistry registry = load({ZELVO_TEST_PLUGIN}, definition, warnings);

    EXPECT_EQ(warnings, "");
    ASSERT_EQ(registry.plugins().size(), 1u);
    EXPECT_EQ(registry.library_count(), 1u);
    EXPECT_STREQ(registry.plugins()[0]->display_name(), "Test Worker");
    EXPECT_EQ(definition.name, "zelvo_miner");
    EXPECT_EQ(definition.version, "0.1.0");
    // The ids must match in full before going on, because the checks below pick options by index:
    // 0 is the host's own, 1 to 4 are test-enable, test-workers, test-mode and test-tag.
    ASSERT_EQ(option_ids(definition), host_then(1));
    const auto& workers = definition.options[2];
    EXPECT_EQ(workers.value_name, "COUNT");
    EXPECT_EQ(workers.default_value, "1");
    EXPECT_EQ(workers.check, ValueCheck::u16);
    const auto& mode = definition.options[3];
    EXPECT_EQ(mode.check, ValueCheck::one_of);
    EXPECT_EQ(mode.choices.front(), "search");
    EXPECT_TRUE(definition.options[4].multiple);
    EXPECT_TRUE(definition.options[1].value_name.empty());  // a flag
    // Before apply_options a plug-in is not enabled.
    EXPECT_TRUE(registry.worker_factories().empty());
}

TEST_F(PluginLoading, UnloadableFileWarnsWithTheLoaderTextAndLoadingGoesOn) {
    const std::string text_file = dir_ / "libzelvoopencl.so";
    write_file(text_file, "this is not a shared library\n");
    const std::string missing = dir_ / "zelvoopencl.so";

    // The two candidates fail for different reasons: the first exists but is no library, the
    // second does not exist. A good plug-in follows each, to show that a failure does not end the
    // loop over the candidates.
    for (const auto& bad : {text_file, missing}) {
        SCOPED_TRACE(bad);
        CommandDefinition definition = host_definition();
        std::string warnings;
        PluginRegistry registry = load({bad, ZELVO_TEST_PLUGIN}, definition, warnings);

        // With an empty reason the warning ends just where the loader's text begins. The prefix
        // contains the path too, so the search for the file name below starts behind it; otherwise
        // it would match without any loader text.
        const std::string prefix = plugin_warning(PluginStep::Loading, bad, "");
        ASSERT_EQ(warnings.rfind(prefix, 0), 0u) << warnings;
        // One newline means one warning on one line, and that the good plug-in printed nothing.
        ASSERT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 1) << warnings;
        // The loader's own text follows, and it names the file.
        EXPECT_NE(warnings.find(bad, prefix.size()), std::string::npos) << warnings;
        EXPECT_EQ(registry.library_count(), 1u);  // only the good one
        EXPECT_EQ(registry.plugins().size(), 1u);
        EXPECT_EQ(option_ids(definition), host_then(1));
    }
}

TEST_F(PluginLoading, LibraryWithoutEntryStaysLoadedUntilTheRegistryGoes) {
    CommandDefinition definition = host_definition();
    std::string warnings;
    {
        // The library opens, but the entry symbol is not found. It is counted and stays loaded all
        // the same, unlike a file the loader refuses, which adds nothing to the count.
        PluginRegistry registry = load({ZELVO_TEST_NO_ENTRY}, definition, warnings);
        EXPECT_EQ(registry.library_count(), 1u);
        EXPECT_TRUE(registry.plugins().empty());
        EXPECT_TRUE(is_loaded(ZELVO_TEST_NO_ENTRY));
    }
    // The registry went out of scope above and held the last reference, so the library must be
    // gone. `warnings` is declared outside the block so that it can still be checked here.
    EXPECT_FALSE(is_loaded(ZELVO_TEST_NO_ENTRY));
    EXPECT_EQ(warnings.rfind(plugin_warning(PluginStep::Loading, ZELVO_TEST_NO_ENTRY, ""), 0), 0u) << warnings;
    // This is the wording of glibc's loader, passed on unchanged, so the check is tied to that
    // platform.
    EXPECT_NE(warnings.find("undefined symbol: _plugin_create"), std::string::npos) << warnings;
    EXPECT_EQ(option_ids(definition), host_then(0));
}

TEST_F(PluginLoading, FailedCreationHandsBackTheExtendedDefinition) {
    CommandDefinition definition = host_definition();
    std::string warnings;
    // The failing library comes first so that its effect on the next one can be seen. It had
    // already added its five options when creation failed, and these are kept: the final list is 1
    // + 5 + 5 = 11 ids.
    PluginRegistry registry = load({ZELVO_TEST_PLUGIN_CREATE_FAILS, ZELVO_TEST_PLUGIN}, definition, warnings);

    EXPECT_EQ(warnings,
              plugin_warning(PluginStep::Loading, ZELVO_TEST_PLUGIN_CREATE_FAILS, "test plugin cannot start") + "\n");
    // Both libraries are held although just one gave a plug-in, so library_count() and
    // plugins().size() may differ, and an index into one list does not fit the other.
    EXPECT_EQ(registry.library_count(), 2u);
    EXPECT_EQ(registry.plugins().size(), 1u);
    // The failing library's options came back and went on to the next plug-in.
    EXPECT_EQ(option_ids(definition), host_then(2));
}

TEST_F(PluginLoading, ThrowingCreationKeepsTheDefinitionAsItWas) {
    CommandDefinition definition = host_definition();
    std::string warnings;
    PluginRegistry registry = load({ZELVO_TEST_PLUGIN_CREATE_THROWS, ZELVO_TEST_PLUGIN}, definition, warnings);

    EXPECT_EQ(warnings,
              plugin_warning(PluginStep::Loading, ZELVO_TEST_PLUGIN_CREATE_THROWS, "test plugin threw while starting") +
                  "\n");
    EXPECT_EQ(registry.library_count(), 2u);
    EXPECT_EQ(registry.plugins().size(), 1u);
    // Unlike a creation that reports an error, one that throws leaves none of its options behind:
    // the host's id is followed by a single set, from the good plug-in.
    EXPECT_EQ(option_ids(definition), host_then(1));
}

TEST_F(PluginLoading, OtherContractVersionIsRefusedAndItsObjectDestroyed) {
    const std::string library = copy_of(ZELVO_TEST_PLUGIN_OTHER_ABI, "other.so");
    CommandDefinition definition = host_definition();
    std::string warnings;
    {
        PluginRegistry registry = load({library}, definition, warnings);
        EXPECT_EQ(registry.library_count(), 1u);
        EXPECT_TRUE(registry.plugins().empty());
        // The trace is read while the registry is still alive. The refused object is thus
        // destroyed during loading and not at tear-down, while its library stays in the count and
        // no "unload" line has appeared yet.
        EXPECT_EQ(trace(), (std::vector<std::string>{"create other.so", "destroy other.so"}));
    }
    EXPECT_EQ(warnings.rfind(plugin_warning(PluginStep::Loading, library, ""), 0), 0u) << warnings;
    // The expected number comes from kAbiVersion, so the test keeps working when the contract
    // version is raised.
    EXPECT_NE(warnings.find("the miner's version " + std::to_string(zelvo::plugin::kAbiVersion)), std::string::npos)
        << warnings;
    // The refused plug-in's options are dropped, so a user is not offered switches that no loaded
    // plug-in would handle.
    EXPECT_EQ(option_ids(definition), host_then(0));
}

// ---- options and factories ---------------------------------------------------

// What the host's parser yields for the test plug-in's options (defaults included).
ParsedOptions parsed(std::vector<std::pair<std::string, std::vector<std::string>>> given) {
    // The second value of an entry is 0 for a default and 1 for an option that was given. A given
    // id replaces its default: {"test-workers", {"3"}} turns {"1"}, 0 into {"3"}, 1. A flag such
    // as test-enable has no values, and its entry alone marks it as set.
    ParsedOptions options;
    options.entries["test-workers"] = {{"1"}, 0};
    options.entries["test-mode"] = {{"search"}, 0};
    for (auto& [id, values] : given) options.entries[id] = {values, 1};
    return options;
}

struct ApplyCase {
    std::string name;
    ParsedOptions options;
    std::uint64_t total_workers;  // over two copies of the plug-in
    std::string warning;          // per copy
};

TEST_F(PluginLoading, ApplyOptionsSumsWorkersAndWarnsOnFailure) {
    // The first row shows that the default of one worker counts for nothing until test-enable is
    // given. The refused row also passes two tags, whose return in the message as [a,b] shows that
    // repeated values reach the plug-in in order.
    const std::vector<ApplyCase> cases = {
        {"not enabled", parsed({}), 0, ""},
        {"default count", parsed({{"test-enable", {}}}), 2, ""},
        {"three each", parsed({{"test-enable", {}}, {"test-workers", {"3"}}}), 6, ""},
        {"refused", parsed({{"test-enable", {}}, {"test-apply", {"fail"}}, {"test-tag", {"a", "b"}}}), 0,
         plugin_warning(PluginStep::Options, "Test Worker", "test options refused [a,b]") + "\n"},
        {"threw", parsed({{"test-enable", {}}, {"test-apply", {"throw"}}}), 0,
         plugin_warning(PluginStep::Options, "Test Worker", "test plugin threw from apply_options") + "\n"},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // The round number keeps the names apart: the directory is shared by all rows, and
        // copy_file throws if the target already exists. Fresh files also mean that no row meets
        // plug-in state left by an earlier one.
        const std::vector<std::string> candidates = {
            copy_of(ZELVO_TEST_PLUGIN, "a" + std::to_string(round) + ".so"),
            copy_of(ZELVO_TEST_PLUGIN, "b" + std::to_string(round) + ".so")};
        CommandDefinition definition = host_definition();
        std::string warnings;
        PluginRegistry registry = load(candidates, definition, warnings);
        ASSERT_EQ(registry.plugins().size(), 2u) << warnings;

        ::testing::internal::CaptureStderr();
        // The total is summed over both copies, so three workers each make 6. A copy that refuses
        // or throws adds 0.
        const std::uint64_t total = apply_plugin_options(registry, c.options);
        const std::string apply_warnings = ::testing::internal::GetCapturedStderr();

        EXPECT_EQ(total, c.total_workers);
        // The warning appears twice because both copies fail in the same way. The second is still
        // asked after the first has failed, and an exception is reported like an ordinary error.
        EXPECT_EQ(apply_warnings, c.warning + c.warning);
        EXPECT_EQ(registry.plugins().size(), 2u);  // a refusing plug-in stays
        EXPECT_EQ(registry.worker_factories().size(), c.total_workers);
    }
}

TEST_F(PluginLoading, FactoriesComeInLoadOrderAndEachCallGivesANewList) {
    const std::vector<std::string> candidates = {copy_of(ZELVO_TEST_PLUGIN, "first.so"),
                                                 copy_of(ZELVO_TEST_PLUGIN, "second.so")};
    CommandDefinition definition = host_definition();
    std::string warnings;
    PluginRegistry registry = load(candidates, definition, warnings);
    ASSERT_EQ(apply_plugin_options(registry, parsed({{"test-enable", {}}, {"test-workers", {"2"}}})), 4u);

    // Both lists are declared after `registry`, so they are destroyed before it. That order
    // matters: the factories' code lives in the plug-in libraries, and destroying one after its
    // library was unloaded would call into unmapped memory.
    auto first = registry.worker_factories();
    auto second = registry.worker_factories();
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < first.size(); ++i) {
        // The two calls must give separate objects that describe the same devices. A cached list
        // handed out twice would fail here.
        EXPECT_NE(first[i].get(), second[i].get());
        EXPECT_EQ(first[i]->label(), second[i]->label());
        labels.push_back(first[i]->label());
    }
    // Each plug-in numbers its devices from 0, so labels repeat across plug-ins and cannot serve
    // as unique keys. Load order shows in the two groups following one another.
    EXPECT_EQ(labels, (std::vector<std::string>{"#0 Test Device 0", "#1 Test Device 1", "#0 Test Device 0",
                                                "#1 Test Device 1"}));
    // The second list does not depend on the first.
    first.clear();
    for (auto& factory : second) {
        auto worker = factory->create_worker();
        ASSERT_NE(worker, nullptr);
        // Cutting three characters removes "#0 " or "#1 " and leaves the device name. This works
        // for one-digit numbers only, which two workers per plug-in keep to. The worker is
        // released at the end of each pass, while its library is still loaded.
        EXPECT_EQ(factory->label().substr(3), worker->device_name());
    }
}

TEST_F(PluginLoading, RegistryDestroysEveryPluginBeforeUnloadingLibrariesInLoadOrder) {
    // The library in the middle has no plug-in, so it writes no trace lines, yet it has to be
    // counted and unloaded with the others.
    const std::vector<std::string> candidates = {copy_of(ZELVO_TEST_PLUGIN, "a.so"),
                                                 copy_of(ZELVO_TEST_NO_ENTRY, "n.so"),
                                                 copy_of(ZELVO_TEST_PLUGIN, "b.so")};
    CommandDefinition definition = host_definition();
    std::string warnings;
    {
        // Ownership passes through a move construction and then a move assignment in each
        // direction. If a moved-from registry kept anything, its destruction would add a "destroy"
        // or "unload" line to the trace checked below.
        PluginRegistry moved_from = load(candidates, definition, warnings);
        PluginRegistry registry = std::move(moved_from);
        {
            PluginRegistry other;
            other = std::move(registry);
            registry = std::move(other);
        }  // the emptied registries release nothing
        EXPECT_EQ(trace(), (std::vector<std::string>{"create a.so", "create b.so"}));
        EXPECT_EQ(registry.library_count(), 3u);
        EXPECT_TRUE(is_loaded(candidates[0]) && is_loaded(candidates[1]) && is_loaded(candidates[2]));
    }
    // Both objects go before the first library does, because a plug-in's destructor is code inside
    // its library. Each phase runs in load order, not in reverse. The trace is read after the
    // block, once the registry is gone.
    EXPECT_EQ(trace(), (std::vector<std::string>{"create a.so", "create b.so", "destroy a.so", "destroy b.so",
                                                 "unload a.so", "unload b.so"}));
    for (const auto& path : candidates) EXPECT_FALSE(is_loaded(path)) << path;
}

// ---- the library handle ---------------------------------------------------------

TEST_F(PluginLoading, ALibraryHandleOwnsOneLoadAndMovesItOn) {
    const std::string first = copy_of(ZELVO_TEST_NO_ENTRY, "first.so");
    const std::string second = copy_of(ZELVO_TEST_NO_ENTRY, "second.so");

    auto opened = DynamicLibrary::open(first);
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    DynamicLibrary a = std::move(opened).value();
    DynamicLibrary b = std::move(a);
    // Reading `a` after the move is intended: a moved-from handle must report itself closed, so
    // that its destructor does not close the library `b` now owns.
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_TRUE(is_loaded(first));

    // Assigning to an empty handle has nothing to release. The next assignment meets a handle that
    // holds `second`, which must be closed, not leaked.
    a = std::move(DynamicLibrary::open(second)).value();
    EXPECT_TRUE(is_loaded(second));
    a = std::move(b);  // the library held before goes
    EXPECT_FALSE(is_loaded(second));
    EXPECT_TRUE(is_loaded(first));

    // The second call must do nothing. A repeated dlclose on the same handle could drop a
    // reference that somebody else holds.
    a.close();
    a.close();
    EXPECT_FALSE(is_loaded(first));
    // A closed handle has to be caught before the lookup. On glibc a null handle makes dlsym
    // search the whole process, so an entry of some other library could be found by mistake.
    const auto lookup = a.symbol("_plugin_create");
    ASSERT_FALSE(lookup.ok());
    EXPECT_EQ(lookup.error().display(), "no library is open to look up _plugin_create");
}

// ---- ZELVO_PLUGINS ---------------------------------------------------------------

TEST(PluginSelectionTest, ANameIsTheFileNameWithoutLibAndExtension) {
    // Only the last part of the path counts, with either slash as separator: the "lib" and the dot
    // in the directory lib.d change nothing. The "lib" prefix is optional, so both spellings of a
    // file give the same name.
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/zelvo/libzelvoopencl.so", "zelvoopencl"},
        {"./zelvoopencl.sox", "zelvoopencl"},
        {"C:\\zelvo\\zelvoopencl.dll", "zelvoopencl"},
        {"/opt/lib.d/libzelvocuda.so", "zelvocuda"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(plugin_name(path), name) << path;
}

struct SelectionCase {
    std::string setting;
    std::vector<std::string> kept;
    std::string messages;  // on stderr
};

TEST(PluginSelectionTest, KeepsTheChosenPluginsAndSaysWhatItSkips) {
    // The first two paths share the name zelvoopencl, so a setting that names it keeps both, and
    // one that does not gives a line for each.
    const std::string opencl = "/opt/zelvo/libzelvoopencl.so";
    const std::string opencl_again = "/opt/zelvo/zelvoopencl.so";
    const std::string cuda = "/opt/zelvo/libzelvocuda.so";
    const std::vector<std::string> all = {opencl, opencl_again, cuda};
    const auto skipped = [](const std::string& path, const std::string& setting) {
        return "INFO: Skipping plugin " + path + " (ZELVO_PLUGINS=" + setting + ")\n";
    };
    // A setting with nothing but blanks and commas counts as unset and keeps everything. Case,
    // blanks around a name and a "lib" prefix are ignored, so " LibZelvoCuda " selects zelvocuda.
    // Names must match in full: "opencl" does not select zelvoopencl and is reported as unknown. "
    // None " is reported as "off".
    const std::vector<SelectionCase> cases = {
        {"", all, ""},
        {" , ,", all, ""},
        {"off", {}, skipped(opencl, "off") + skipped(opencl_again, "off") + skipped(cuda, "off")},
        {" None ", {}, skipped(opencl, "off") + skipped(opencl_again, "off") + skipped(cuda, "off")},
        {"zelvoopencl", {opencl, opencl_again}, skipped(cuda, "zelvoopencl")},
        {" LibZelvoCuda ,zelvoopencl", all, ""},
        {"zelvocuda,opencl", {cuda},
         skipped(opencl, "zelvocuda,opencl") + skipped(opencl_again, "zelvocuda,opencl") +
             "WARNING: ZELVO_PLUGINS names opencl, but no plugin of that name is beside the miner\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ZELVO_PLUGINS=" + c.setting);
        ::testing::internal::CaptureStderr();
        const auto kept = select_plugins(all, PluginSelection::parse(c.setting));
        // The whole text is compared, so the order counts too: skipped plug-ins come in candidate
        // order, and the warning about an unknown name follows them.
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.messages);
        EXPECT_EQ(kept, c.kept);
    }

    ::testing::internal::CaptureStderr();
    // A default-constructed selection must behave like an empty setting: it keeps the list in its
    // order and prints nothing.
    EXPECT_EQ(select_plugins(all, PluginSelection()), all);  // ZELVO_PLUGINS unset
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
