// The config file: its values as the command line would give them (plug-in
// options included), the command line over it, and every way a file is refused;
// the service options and the API token file read from the result.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/config_file.hpp"
#include "cli/miner_options.hpp"
#include "cli/service_options.hpp"
#include "support/scratch_dir.hpp"

namespace zelvo::cli {
namespace {

// The miner's definition with an option appended the way the OpenCL plug-in does.
CommandDefinition definition() {
    // Starts from the miner's own options, so the tests cover built-in and appended ones through
    // the same parser.
    CommandDefinition d = command_definition();
    OptionSpec device = valued("opencl-device", "opencl-device", 0, "OPENCL_DEVICE", "Devices");
    // With multiple set, a JSON list is accepted for this key. The u16 check is what refuses the
    // 'x' in the list [0, "x"] further down.
    device.multiple = true;
    device.check = ValueCheck::u16;
    d.options.push_back(std::move(device));
    return d;
}

// Fixture that gives each test its own scratch directory and config file path. Tests go through
// ok() when the text must be accepted and through refusal() when it must not; both write the file
// anew.
class ConfigFile : public ::testing::Test {
protected:
    // Writes `text` as the config file and parses `args` with it.
    std::variant<ParsedOptions, ParseExit> parse_with(const std::string& text, std::vector<std::string> args = {}) {
        // The temporary stream is closed at the end of this statement, so the text is on file
        // before the parser opens it. Opening also truncates, so a test may call this repeatedly
        // with different texts.
        std::ofstream(path_) << text;
        // Goes in front, so the arguments of a test follow --config on the command line.
        args.insert(args.begin(), {"zelvo_miner", "--config", path_});
        return parse_with_config(definition_, args, kConfig);
    }
    // Records a failure and returns empty options when the text is refused, so that the test goes
    // on to its own expectations instead of ending in an exception from std::get.
    ParsedOptions ok(const std::string& text, std::vector<std::string> args = {}) {
        auto result = parse_with(text, std::move(args));
        if (auto* exit = std::get_if<ParseExit>(&result)) {
            ADD_FAILURE() << exit->text;
            return {};
        }
        return std::get<ParsedOptions>(result);
    }
    // The first line of the refusal, which must end with status 2.
    std::string refusal(const std::string& text) {
        // An accepted text is recorded as a failure and gives an empty string, which matches none
        // of the expected messages.
        auto result = parse_with(text);
        auto* exit = std::get_if<ParseExit>(&result);
        if (!exit) {
            ADD_FAILURE() << "accepted: " << text;
            return {};
        }
        EXPECT_EQ(exit->status, 2);
        // Without a line break find returns npos, and substr then gives the whole text.
        return exit->text.substr(0, exit->text.find('\n'));
    }

    const CommandDefinition definition_ = definition();
    // Must stay above path_: members are initialised in the order of their declaration, and path_
    // is built from dir_.
    test::ScratchDir dir_{"zelvo-config"};
    const std::string path_ = dir_ / "config.json";
};

TEST_F(ConfigFile, ValuesAreTakenAsTheCommandLineTakesThem) {
    // The file uses the names of the command line, "pool" and "threads", while the parsed values
    // are looked up as "pool-address" and "num-threads". Both kinds of comment are accepted in the
    // JSON text.
    const ParsedOptions p = ok(R"({
        // the wallet
        "mining-address": "zelvomine1qfile",
        "pool": ["stratum+ssl://a:5556", "b:5555,c:5555"],  /* the primary first */
        "threads": 4,
        "debug": true,
        "tls-insecure": false,
        "opencl-device": [0, 1]
    })");
    EXPECT_EQ(p.value_of("mining-address"), "zelvomine1qfile");
    EXPECT_EQ(p.values_of("pool-address"), (std::vector<std::string>{"stratum+ssl://a:5556", "b:5555", "c:5555"}));
    // JSON numbers arrive as text, as they would from the command line; extract_miner_options
    // below turns "4" into the number 4.
    EXPECT_EQ(p.value_of("num-threads"), "4");
    EXPECT_TRUE(p.is_present("debug"));
    EXPECT_FALSE(p.is_present("tls-insecure")) << "false leaves a flag off";
    EXPECT_EQ(p.values_of("opencl-device"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(p.value_of("pool-timeout"), "120") << "defaults apply to what neither gives";

    auto options = extract_miner_options(p);
    ASSERT_TRUE(options.ok()) << options.error().display();
    EXPECT_EQ(options->num_threads, 4);
}

TEST_F(ConfigFile, TheCommandLineWins) {
    const std::string file = R"({"mining-address": "zelvomine1qfile", "pool": ["a:1", "b:2"], "threads": 4,
                                 "pool-timeout": 30})";
    // Both the short form -t and the long form --pool must override the file. What the command
    // line leaves out, here pool-timeout and mining-address, still comes from the file.
    const ParsedOptions p = ok(file, {"-t", "2", "--pool", "c:3"});
    EXPECT_EQ(p.value_of("num-threads"), "2");
    EXPECT_EQ(p.values_of("pool-address"), (std::vector<std::string>{"c:3"})) << "a list is replaced, not extended";
    EXPECT_EQ(p.value_of("pool-timeout"), "30");
    EXPECT_EQ(p.value_of("mining-address"), "zelvomine1qfile") << "a required option may come from the file";
}

TEST_F(ConfigFile, RefusalsNameTheFileAndTheKey) {
    const std::string file = path_;
    // Each pair is the text of the file and the complete first line of the refusal.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"mining-adress": "x"})", "error: " + file + ": 'mining-adress': no such option"},
        {R"({"threads": [1, 2]})", "error: " + file + ": 'threads': takes one value, not a list"},
        {R"({"debug": "yes"})", "error: " + file + ": 'debug': a flag takes true or false"},
        {R"({"pool": {"host": "a"}})", "error: " + file + ": 'pool': takes a text, a number or a list of them"},
        {R"({"pool": []})", "error: " + file + ": 'pool': the list is empty"},
        {R"({"pool": [true]})", "error: " + file + ": 'pool': every value of the list must be a text or a number"},
        {R"({"threads": null})", "error: " + file + ": 'threads': takes a text or a number"},
        {R"({"help": true})", "error: " + file + ": 'help': is for the command line only"},
        // The option's own check, with the command line's words.
        {R"({"pool-timeout": -1})",
         "error: " + file + ": invalid value '-1' for '--pool-timeout <SECONDS>': invalid digit found in string"},
        {R"({"opencl-device": [0, "x"]})",
         "error: " + file + ": invalid value 'x' for '--opencl-device <OPENCL_DEVICE>': invalid digit found in string"},
        {R"({"config": "other.json"})", "error: " + file + ": 'config': a config file cannot name another one"},
        {R"(["threads", 4])", "error: the config file " + file + " must hold a JSON object ({...})"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(refusal(text), message);
    }
    const std::string broken = refusal("{\n  \"threads\": 4,\n}");
    EXPECT_TRUE(broken.starts_with("error: cannot read the config file " + file + ": parse error at line 3")) << broken;
    // A number beyond every type is another exception of the JSON reader's (found by config_file_fuzz).
    const std::string huge = refusal(R"({"threads": 999999999e99999999999})");
    EXPECT_TRUE(huge.starts_with("error: cannot read the config file " + file + ": number overflow")) << huge;
}

TEST_F(ConfigFile, AMissingFileIsAParseError) {
    // Built by hand, because parse_with would create the file it names.
    const std::vector<std::string> args = {"zelvo_miner", "--config", dir_ / "none.json"};
    auto result = parse_with_config(definition_, args, kConfig);
    auto* exit = std::get_if<ParseExit>(&result);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->status, 2);
    EXPECT_TRUE(exit->text.starts_with("error: cannot read the config file " + dir_ / "none.json" +
                                       ": No such file or directory"))
        << exit->text;
}

TEST_F(ConfigFile, AFileOfOneMebibyteIsReadAndALargerOneRefused) {
    const std::string start = R"({"mining-address": "x")";
    // Blanks between the value and the closing brace are valid JSON and bring the text to the
    // exact limit: 22 bytes of start, 1048553 blanks and the brace make 1048576.
    const std::string largest = start + std::string(1024 * 1024 - start.size() - 1, ' ') + "}";
    // The result is not needed: ok() itself records a failure if the file is refused.
    ok(largest);
    // One blank more makes 1048577 bytes, the smallest size that must be refused.
    EXPECT_EQ(refusal(largest + " "), "error: the config file " + path_ + " is larger than 1 MiB");
    // A directory exists and may even open for reading, so it takes another path to the refusal
    // than a missing file does.
    const std::vector<std::string> args = {"zelvo_miner", "--config", dir_.path()};
    auto result = parse_with_config(definition_, args, kConfig);
    ASSERT_TRUE(std::holds_alternative<ParseExit>(result));
    EXPECT_TRUE(std::get<ParseExit>(result).text.starts_with("error: cannot read the config file " +
                                                             dir_.path().string() + ": Is a directory"))
        << std::get<ParseExit>(result).text;
}

// Refusals of the service options by extract_miner_options (start-up errors).
TEST(ServiceOptions, ValuesAndRefusals) {
    const CommandDefinition d = command_definition();
    // Parses first and extracts second. The refusals below are for values that the parser lets
    // through, so a parse that fails is a fault of the test.
    auto extract = [&d](std::vector<std::string> args) {
        args.insert(args.begin(), {"zelvo_miner", "-a", "addr"});
        auto parsed = parse(d, args);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
        // lambda that returns one. If the parse was refused, the std::get below throws and ends
        // the test.
        EXPECT_TRUE(std::holds_alternative<ParsedOptions>(parsed));
        return extract_miner_options(std::get<ParsedOptions>(parsed));
    };
    auto fine = extract({"--log-file", "m.log", "--log-file-size", "64K", "--log-file-count", "2", "--cpu-priority",
                         "idle", "--shutdown-timeout", "0", "--log-filter", "debug"});
    ASSERT_TRUE(fine.ok()) << fine.error().display();
    // The suffix K counts 1024 bytes, so 64K is 65536.
    EXPECT_EQ(fine->service.log_file, (LogFileOptions{"m.log", 64 * 1024, 2}));
    EXPECT_EQ(fine->service.cpu_priority, CpuPriority::idle);
    // Zero is an accepted timeout and must come through as 0, not be replaced by a default.
    EXPECT_EQ(fine->service.shutdown_timeout, 0);
    EXPECT_EQ(fine->service.log_filter, "debug");
    auto defaults = extract({"--log-file", "m.log"});
    ASSERT_TRUE(defaults.ok());
    // With --log-file alone, the size and the count take their defaults, 10 MiB and 5.
    EXPECT_EQ(defaults->service.log_file, (LogFileOptions{"m.log", 10 * 1024 * 1024, 5}));
    EXPECT_EQ(defaults->service.cpu_priority, CpuPriority::normal);

    // Each case is an argument list and its whole message. The size 512 is well formed but below
    // the least size of 1K, while 10T fails as a number because T is no known suffix.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--cpu-priority", "high"}, "Invalid value for cpu-priority: 'high' is none of idle, low, normal"},
        {{"--log-file", "m.log", "--log-file-size", "512"},
         "Invalid value for log-file-size: a log file of less than 1K would rotate at every few lines"},
        {{"--log-file", "m.log", "--log-file-size", "10T"},
         "Invalid value for log-file-size: invalid digit found in string"},
        {{"--log-file-count", "3"}, "--log-file-size and --log-file-count are for the file that --log-file names"},
        {{"--cpu-affinity", "0-x"}, "Invalid value for cpu-affinity: 'x' is no logical processor number"},
        {{"--cpu-affinity", "3-1"}, "Invalid value for cpu-affinity: the range '3-1' runs backwards"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(message);
        auto options = extract(args);
        // Ends the test at a case that was accepted, before error() is asked of a result that
        // holds none.
        ASSERT_FALSE(options.ok());
        EXPECT_EQ(options.error().display(), message);
    }
}

TEST(ServiceOptions, ProcessorsMustBeUsableAndEnough) {
    // The gap between 3 and 8 lets one set serve both outcomes: lists that stay inside it and a
    // range that runs into the gap.
    const std::vector<unsigned> usable = {0, 1, 2, 3, 8, 9};
    // A range includes both its ends, so "2-3" adds 2 and 3, and the result is one flat list.
    auto cpus = parse_processors({"1", "2-3", "8"}, usable);
    ASSERT_TRUE(cpus.ok());
    EXPECT_EQ(*cpus, (std::vector<unsigned>{1, 2, 3, 8}));
    // Processor 3 is usable, so the message names 4, the first one that is not, and shows the
    // usable ones joined into ranges.
    auto missing = parse_processors({"3-5"}, usable);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().display(), "logical processor 4 is not one this process may use (0-3,8-9)");

    ServiceOptions two;
    two.cpu_affinity = {0, 1};
    // As many processors as threads is enough. The same two processors are refused for 3 threads
    // below.
    EXPECT_TRUE(check_affinity(two, 2).ok());
    EXPECT_TRUE(check_affinity(ServiceOptions{}, 64).ok()) << "no list: anywhere";
    auto short_list = check_affinity(two, 3);
    ASSERT_FALSE(short_list.ok());
    EXPECT_EQ(short_list.error().display(),
              "Invalid value for cpu-affinity: 3 processor threads, but only 2 logical processors listed");
}

TEST(ApiTokenFile, TheTokenIsReadNeverShown) {
    test::ScratchDir dir("zelvo-token");
    const CommandDefinition d = command_definition();
    // Every case has --api-bind, so the refusals come from the token options and not from a
    // missing address for the API.
    auto extract = [&d](std::vector<std::string> args) {
        args.insert(args.begin(), {"zelvo_miner", "-a", "addr", "--api-bind", "127.0.0.1:0"});
        // A refused parse is not reported separately: std::get throws and the test fails there.
        return extract_miner_options(std::get<ParsedOptions>(parse(d, args)));
    };
    // Blanks on both sides and a line break, so that trimming is tested at the front as well as at
    // the end.
    std::ofstream(dir / "token") << "  s3cret-Token \n";
    auto read = extract({"--api-token-file", dir / "token"});
    ASSERT_TRUE(read.ok()) << read.error().display();
    EXPECT_EQ(read->api_token, "s3cret-Token") << "blanks and the line break around it go";

    // Trimming takes blanks only from around the token, so the one between the words stays and
    // makes it invalid.
    std::ofstream(dir / "spaced") << "two words\n";
    // Holds nothing but a line break, which leaves no token once it is trimmed.
    std::ofstream(dir / "empty") << "\n";
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--api-token-file", dir / "none"},
         "Invalid value for api-token-file: cannot read " + dir / "none" + ": No such file or directory"},
        {{"--api-token-file", dir / "empty"}, "Invalid value for api-token-file: " + dir / "empty" + " holds no token"},
        {{"--api-token-file", dir.path()},
         "Invalid value for api-token-file: cannot read " + dir.path().string() + ": Is a directory"},
        {{"--api-token-file", dir / "spaced"},
         "Invalid value for api-token-file: the token must be one or more visible ASCII characters, without spaces"},
        {{"--api-token-file", dir / "token", "--api-token", "x"},
         "--api-token and --api-token-file exclude each other"},
    };
    for (const auto& [args, message] : refused) {
        SCOPED_TRACE(message);
        auto options = extract(args);
        ASSERT_FALSE(options.ok());
        EXPECT_EQ(options.error().display(), message);
        // The diagnostic text must not repeat what the file holds either. The case with the spaced
        // token is the one that puts this to the test.
        EXPECT_EQ(options.error().diagnostic().find("two words"), std::string::npos);
    }
}

}  // namespace
}  // namespace zelvo::cli
