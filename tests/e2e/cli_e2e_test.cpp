// zelvo_miner as users meet it: help, version, command-line errors, start-up
// errors, the banner and the logging environment variables.
#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/miner_copy.hpp"
#include "support/text_search.hpp"

namespace zelvo::test {
namespace {

// Takes the first list by value, so the caller's list stays as it is, and puts the second behind
// it in order. with({"-a", "m"}, {"-t", "0"}) gives -a m -t 0: the tests use it to supply the
// mining address, without which a run already ends as a command-line error with status 2.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// GoogleTest builds a new fixture for each test, so each works with its own copy of the miner.
// That matters because some tests write into the copy's folder: a plug-in file left there by one
// would break another's expectation of "Found plugins: []".
class MinerRun : public ::testing::Test {
protected:
    MinerCopy miner;
};

TEST_F(MinerRun, HelpAndVersionGoToStdoutWithStatusZero) {
    for (const char* flag : {"-h", "--help"}) {
        const RunResult r = miner.run({flag});
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0) << flag;
        // An empty stderr also shows that neither the banner nor a log line was written on this
        // path.
        EXPECT_EQ(r.err, "");
        // The help is searched for pieces, so its layout and the remaining text may change freely.
        // The version output below is compared whole, including its newline.
        for (std::string_view text : {"--mining-address <MINING_ADDRESS>", "--pool <POOL_ADDRESS>",
                                      "--threads <NUM_THREADS>", "--debug", "--api-bind <HOST:PORT>",
                                      "--api-token <TOKEN>", "Print help information", "Print version information"})
            EXPECT_NE(r.out.find(text), std::string::npos) << flag << " lacks " << text;
    }
    const RunResult version = miner.run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "zelvo-miner 0.1.0\n");
}

// These are faults in the form of the command line: status 2 and a lower-case "error: ". A
// well-formed option with an unusable value belongs in the next test, where the status is 1 and
// the text starts with "Error: ".
TEST_F(MinerRun, CommandLineErrorsGiveStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {},                           // no mining address
        {"-t", "4"},                  // still no mining address
        {"-a", "m", "--no-such"},     // undeclared option
        {"-a", "m", "-t"},            // missing value
        {"-a", "m", "--debug=off"},   // the flag takes no value
    };
    for (const auto& args : cases) {
        const RunResult r = miner.run(args);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(MinerRun, StartUpErrorsGiveStatusOneBeforeAnyLogLine) {
    // Each entry pairs the arguments added after -a m with the complete stderr. 65536 is one more
    // than an unsigned 16-bit number can hold, hence "too large", while -2 is taken as the value
    // of -t and fails on its minus sign. In {"--threads=", "-d"} the empty value stays empty and
    // does not swallow the -d behind it. The raw strings spare the escaping of quotes, but an
    // expected text must not contain a closing parenthesis directly followed by a quote, which
    // would end the literal.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"-t", "abc"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: invalid digit found in string" })"},
        {{"-t", "-2"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: invalid digit found in string" })"},
        {{"-t", "65536"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: number too large to fit in target type" })"},
        {{"-t", ""},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: cannot parse integer from empty string" })"},
        {{"--threads", ""},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: cannot parse integer from empty string" })"},
        {{"--threads="},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: cannot parse integer from empty string" })"},
        {{"--threads=", "-d"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for num-threads: cannot parse integer from empty string" })"},
        {{"-t", "1", "-s", "Stratum+tcp://pool"},
         R"(Error: "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not Stratum+tcp://")"},
        {{"-t", "1", "-s", "://pool"}, R"(Error: "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not ://")"},
        // A backup pool is checked as the primary is; an address no connection could use ends start-up.
        {{"-t", "1", "-s", "a:1,http://b"},
         R"(Error: "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not http://")"},
        {{"-t", "1", "-s", "127.0.0.1:port"}, R"(Error: "invalid pool address '127.0.0.1:port': invalid port value")"},
        {{"-t", "1", "--tls-fingerprint", "12:34"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for tls-fingerprint: expected a SHA-256 fingerprint, 64 hexadecimal digits, plain or in pairs separated by colons, not '12:34'" })"},
        {{"-t", "1", "--pool-retries", "0"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for pool-retries: must be 1 or more" })"},
        {{"-t", "1", "--api-bind", "4067"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for api-bind: expected HOST:PORT, such as 127.0.0.1:4067" })"},
        {{"-t", "1", "--api-token", "hunter2"}, R"(Error: "--api-token protects the API, which only --api-bind turns on")"},
        {{"-t", "1", "--log-file", "/dev/null/miner.log"},
         R"(Error: "cannot write the log file /dev/null/miner.log: Failed opening file /dev/null/miner.log for writing: Not a directory")"},
    };
    for (const auto& [args, line] : cases) {
        const RunResult r = miner.run(with({"-a", "m"}, args));
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 1);
        // Comparing all of stderr, not searching it, is what proves that no banner or log line
        // came before the error.
        EXPECT_EQ(r.err, line + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(MinerRun, NoWorkersEndsAfterTheBanner) {
    // Leaving out -t and giving -t 0 must behave alike: both leave the miner without a CPU worker.
    for (const std::vector<std::string>& threads : {std::vector<std::string>{}, std::vector<std::string>{"-t", "0"}}) {
        const RunResult r = miner.run(with({"-a", "zelvomine1qq"}, threads));
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        const auto lines = lines_of(r.err);
        const std::string rule(81, '=');
        // The first part is the level and target as logged, with the level padded to five
        // characters: INFO gets two spaces, ERROR one. The order of the entries is checked too,
        // since they are compared with the lines by index.
        const std::vector<std::pair<std::string, std::string>> expected = {
            {"INFO  zelvo_miner::cli", "pool bridge: 127.0.0.1:5555"},
            {"INFO  zelvo_miner", rule},
            {"INFO  zelvo_miner", "                 Zelvo miner 0.1.0"},
            {"INFO  zelvo_miner", " Mining for: zelvomine1qq"},
            {"INFO  zelvo_miner", rule},
            {"INFO  zelvo_miner", "Found plugins: []"},
            {"INFO  zelvo_miner", "Plugins found 0 workers"},
            {"ERROR zelvo_miner", "No workers specified"},
        };
        // The extra line is the final "Error:" line, which carries no time stamp and is checked
        // after the loop. This has to be an ASSERT, because the loop indexes lines by the size of
        // expected.
        ASSERT_EQ(lines.size(), expected.size() + 1) << r.err;
        const std::regex stamp(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ )");
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const std::string tail = expected[i].first + "] " + expected[i].second;
            EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i];
            // match_continuous ties the search to the start of the line, where regex_search would
            // otherwise accept a stamp at any position.
            EXPECT_TRUE(std::regex_search(lines[i], stamp, std::regex_constants::match_continuous)) << lines[i];
            // The stamp takes 22 characters: the bracket, 20 for a time such as
            // 2000-01-01T00:00:00Z, and a space. With the start and the end already checked, the
            // length leaves no room for anything between them, so the three checks together fix
            // the whole line except for the time itself.
            EXPECT_EQ(lines[i].size(), 22 + tail.size()) << lines[i];
        }
        EXPECT_EQ(lines.back(), R"(Error: "No workers specified")");
    }
}

TEST_F(MinerRun, ThreadsPassTheWorkerCheck) {
    // The worker check follows the banner at once; a short linger would catch its line.
    RunOptions options;
    // With a worker the miner does not end by itself, so the run needs a text to stop at. The
    // count in this line leaves out the CPU threads, which is why it reads 0 despite -t +4. The
    // newline makes the runner wait for the complete line.
    options.stop_at = "Plugins found 0 workers\n";
    options.linger = std::chrono::milliseconds(300);
    const RunResult r = miner.run({"-a", "m", "-t", "+4", "-s", "stratum+tcp://localhost:1"}, options);
    // Being stopped by the runner is the expected end, and ending alone with status 0 is
    // tolerated. Only an exit of its own with another status fails here; a crash is caught by the
    // next check.
    EXPECT_FALSE(r.exited && r.status != 0) << r.err;
    EXPECT_EQ(r.crash_signal, 0) << r.err;
    EXPECT_NE(r.err.find("INFO  zelvo_miner::cli] pool bridge: localhost:1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Plugins found 0 workers\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("No workers specified"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Error:"), std::string::npos) << r.err;
}

TEST_F(MinerRun, PluginThatFailsToLoadIsStillListed) {
    const auto bogus = miner.dir() / "libzelvoopencl.so";
    // The stream is a temporary, destroyed at the end of this statement, so the text is flushed
    // and the file closed before the miner starts and looks for plug-ins.
    std::ofstream(bogus) << "not a library";
    const RunResult r = miner.run({"-a", "m"});
    // The run has no -t, so status 1 is what a miner without workers gives anyway. The failed load
    // shows in the warning and in the worker count of 0.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("WARNING: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("] Found plugins: [\"" + bogus.string() + "\"]\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Plugins found 0 workers"), std::string::npos);
}

// The check value of nonces 0 to 2047 of the benchmark job (bench_test derives it
// from the reference path).
constexpr const char* kCheck2048 = "8a19b0fd2496f6ffdb1d7a00106e63a96362b86eb1d90e5897aa11ce395e59d9";

TEST_F(MinerRun, BenchmarkNeedsNoPoolNorAddressAndEndsWithItsVerdict) {
    const auto json_path = miner.dir() / "results.json";
    const RunResult r = miner.run({"--bench", "2048", "-t", "2", "--bench-json", json_path.string()});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.err;

    const auto out = lines_of(r.out);
    // Guards the indexing of out[0] to out[3] below; a shorter output ends the test here with the
    // text printed.
    ASSERT_GE(out.size(), 6u) << r.out;
    EXPECT_EQ(out[0], "Benchmark: nonces 0 to 2047 of the benchmark job");
    EXPECT_TRUE(out[2].starts_with("worker  variant / device")) << out[2];
    // regex_match must cover the whole line. Time and rate differ from run to run and are matched
    // by shape only, while the check value must be exact. It consists of hexadecimal digits, so it
    // can stand in the pattern without escaping.
    EXPECT_TRUE(std::regex_match(out[3], std::regex(std::string("cpu  +[a-z0-9]+, 1 thread +2048 +[0-9.]+ +[0-9.]+ "
                                                                "[KMG]?hash/s  ") +
                                                    kCheck2048 + "  ok")))
        << out[3];
    EXPECT_NE(r.out.find(std::string("reference: portable path, 1 thread, ")), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("The worker agrees with the portable path.\n")) << r.out;

    EXPECT_NE(r.err.find("INFO  zelvo_miner]  Benchmark of 2048 nonces\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("pool bridge"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("INFO  zelvo_miner::bench] cpu: 100% (2048 of 2048 nonces, "), std::string::npos) << r.err;
    // A progress bar redraws its line with a carriage return, so none may appear when stderr is
    // captured.
    EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no bars off a terminal";

    std::ifstream in(json_path);
    const auto doc = nlohmann::json::parse(in);
    EXPECT_EQ(doc.at("count"), 2048);
    // The size is asserted first because [0] on a const JSON array is not bounds-checked, whereas
    // at() throws for a missing key and so fails the test.
    ASSERT_EQ(doc.at("workers").size(), 1u);
    const auto& cpu = doc.at("workers")[0];
    EXPECT_EQ(cpu.at("label"), "cpu");
    EXPECT_EQ(cpu.at("hashes"), 2048);
    EXPECT_EQ(cpu.at("check"), kCheck2048);
    EXPECT_EQ(cpu.at("ok"), true);
    EXPECT_EQ(doc.at("reference").at("check"), kCheck2048);
}

TEST_F(MinerRun, BenchmarkErrorsGiveStatusOne) {
    // The parent folder does not exist, so the results file cannot be created even though the
    // miner's own folder is writable.
    const std::string missing = (miner.dir() / "missing" / "results.json").string();
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--bench", "0"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for bench: a benchmark needs at least one nonce" })"},
        {{"--bench", "2M4"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for bench: invalid digit found in string" })"},
        {{"-a", "m", "--bench-json", "x.json"},
         R"(Error: CommandLineError { kind: ValueValidation, message: "Invalid value for bench-json: it needs --bench" })"},
        {{"--bench", "100", "-t", "0"}, R"(Error: "No workers specified")"},
        {{"--bench", "100", "--bench-json", missing},
         "Error: \"cannot write the benchmark results to " + missing + ": No such file or directory\""},
    };
    // The arguments are passed as they stand, without an added -a m, since a benchmark needs no
    // address. The one case without --bench brings its own; otherwise it would fail for the
    // missing address instead.
    for (const auto& [args, last_line] : cases) {
        const RunResult r = miner.run(args);
        EXPECT_TRUE(r.exited) << r.err;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "") << "no table";
        // Only the end of stderr is compared, which allows log lines before the error.
        EXPECT_TRUE(r.err.ends_with(last_line + "\n")) << r.err;
    }
}

// These runs have no workers, so they end by themselves after the banner.
TEST_F(MinerRun, LoggingEnvironment) {
    auto run_with = [&](std::vector<std::string> env, std::vector<std::string> extra = {}) {
        RunOptions options;
        options.env = std::move(env);
        return miner.run(with({"-a", "m"}, extra), options);
    };

    // The debug flag sets the default; a global level in ZELVO_LOG replaces it.
    RunResult r = run_with({"ZELVO_LOG=error"}, {"-d"});
    // Had -d still counted, the banner's INFO lines would show up here.
    EXPECT_EQ(r.err.find("INFO "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR zelvo_miner] No workers specified\n"), std::string::npos) << r.err;

    // A target entry: that target off, the others at the default.
    r = run_with({"ZELVO_LOG=zelvo_miner::cli=off"});
    EXPECT_EQ(r.err.find("pool bridge"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("INFO  zelvo_miner] Found plugins: []"), std::string::npos) << r.err;

    // A malformed directive is reported and skipped; the rest applies.
    r = run_with({"ZELVO_LOG=zelvo_miner=loud,zelvo_miner=off,zelvo_miner::cli=info"});
    EXPECT_TRUE(r.err.starts_with("warning: invalid logging spec 'zelvo_miner=loud', ignoring it\n")) << r.err;
    // zelvo_miner=off silences the parent target, yet zelvo_miner::cli keeps its own level: the
    // more specific entry wins.
    EXPECT_EQ(r.err.find("Found plugins"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zelvo_miner::cli] pool bridge"), std::string::npos) << r.err;
    // The closing "Error:" line is not a log message, so no directive can hide it.
    EXPECT_TRUE(r.err.ends_with("Error: \"No workers specified\"\n")) << r.err;

    // A message filter.
    r = run_with({"ZELVO_LOG=info/^Plugins"});
    // The pattern is applied to the message, not to the printed line, which begins with a time
    // stamp. "Plugins found 0 workers" passes; "Found plugins: []" and even the ERROR message do
    // not. The second line is the closing "Error:" line.
    EXPECT_EQ(lines_of(r.err).size(), 2u) << r.err;
    EXPECT_NE(r.err.find("] Plugins found 0 workers\n"), std::string::npos) << r.err;

    // Colour only on request when stderr is not a terminal.
    r = run_with({});
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    r = run_with({"ZELVO_LOG_STYLE=never"});
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
    r = run_with({"ZELVO_LOG_STYLE=always"});
    // The colour codes enclose the level word alone. The padding follows the reset, so INFO is
    // still followed by two spaces and ERROR by one.
    EXPECT_NE(r.err.find("\x1b[32mINFO\x1b[0m  zelvo_miner::cli] pool bridge"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\x1b[31mERROR\x1b[0m zelvo_miner] No workers specified"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zelvo::test
