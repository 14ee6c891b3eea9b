// The program's command line: the engine's parse results and errors with the
// miner's own definition and with options appended the way plug-ins append them;
// MinerOptions and the checked pool options.
#include <map>

#include <gtest/gtest.h>

#include "cli/command_line.hpp"
#include "cli/miner_options.hpp"
#include "cli/pool_options.hpp"
#include "net/tls.hpp"
#include "cli/nonce_count.hpp"

namespace zelvo::cli {
namespace {

// The parser expects the program's name as the first argument, as in argv; the tests leave it out
// and it is put in here.
std::variant<ParsedOptions, ParseExit> run(const CommandDefinition& d, std::vector<std::string> args) {
    args.insert(args.begin(), "zelvo_miner");
    return parse(d, args);
}

// ASSERT macros can't be used in a function that returns a value, so a failed parse is recorded
// with ADD_FAILURE and the test goes on with empty options. Follow-up failures in the caller then
// stem from this one.
ParsedOptions parsed_ok(const CommandDefinition& d, std::vector<std::string> args) {
    auto result = run(d, std::move(args));
    if (auto* exit = std::get_if<ParseExit>(&result)) {
        ADD_FAILURE() << "parse ended with status " << exit->status << ":\n" << exit->text;
        return {};
    }
    return std::get<ParsedOptions>(result);
}

// The counterpart of parsed_ok, for command lines that must end the program: errors as well as
// help and version. An unexpected success is recorded and an empty result returned.
ParseExit parse_exit(const CommandDefinition& d, std::vector<std::string> args) {
    auto result = run(d, std::move(args));
    if (auto* exit = std::get_if<ParseExit>(&result)) return *exit;
    ADD_FAILURE() << "parse succeeded";
    return {};
}

// Options the parser takes but extract_miner_options refuses: a start-up error.
void expect_refused(const CommandDefinition& d, const std::vector<std::string>& args, const std::string& message) {
    // parsed_ok comes first on purpose: if the parser itself turned the arguments down, the test
    // would fail there, which keeps the two stages of checking apart. A failed ASSERT below leaves
    // just this helper, so a caller's loop carries on with its next case.
    auto options = extract_miner_options(parsed_ok(d, args));
    ASSERT_FALSE(options.ok()) << message;
    EXPECT_EQ(options.error().display(), message);
    EXPECT_EQ(options.error().diagnostic(), "CommandLineError { kind: ValueValidation, message: \"" + message + "\" }");
}

// The count typed in each form the parser takes: "-t N", "--threads N", "--threads=N".
std::vector<std::vector<std::string>> thread_count_forms(const std::string& text) {
    // Callers rely on the layout: args[2] tells the form and the last element holds the typed
    // text, alone or attached. In the third form both are the same element.
    return {{"-a", "addr", "-t", text}, {"-a", "addr", "--threads", text}, {"-a", "addr", "--threads=" + text}};
}

TEST(MinerOptions, ThreadCountReasons) {
    const CommandDefinition d = command_definition();
    // An explicit 0 is kept as the value 0, which differs from an option that was not given. A
    // leading plus and leading zeros are accepted, and 65535 is the largest value a 16-bit count
    // can hold.
    const std::pair<std::string, std::optional<std::uint16_t>> accepted[] = {
        {"0", 0}, {"+4", 4}, {"65535", 65535}, {"0012", 12},
    };
    for (const auto& [text, value] : accepted) {
        for (const auto& args : thread_count_forms(text)) {
            auto options = extract_miner_options(parsed_ok(d, args));
            ASSERT_TRUE(options.ok()) << args.back();
            EXPECT_EQ(options->num_threads, value);
        }
    }

    // The parser lets these texts through, and extract_miner_options refuses them. An empty text
    // has its own reason, while a lone plus sign counts as a bad digit; 65536 is one more than the
    // type can hold.
    const std::pair<std::string, std::string_view> rejected[] = {
        {"", "cannot parse integer from empty string"},
        {"-1", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {"4cores", "invalid digit found in string"},
        {"65536", "number too large to fit in target type"},
    };
    for (const auto& [text, reason] : rejected) {
        for (const auto& args : thread_count_forms(text)) {
            SCOPED_TRACE(args[2] + " " + args.back());
            expect_refused(d, args, "Invalid value for num-threads: " + std::string(reason));
        }
    }
}

TEST(MinerOptions, DefaultsAndCopies) {
    const CommandDefinition d = command_definition();
    auto plain = extract_miner_options(parsed_ok(d, {"-a", "zelvomine1abc"}));
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->mining_address, "zelvomine1abc");
    EXPECT_EQ(plain->pool_addresses, std::vector<std::string>{"127.0.0.1:5555"});
    // Without the option there is no value at all, not even the 0 that the help text names as the
    // default, so later code can tell "not given" from "0".
    EXPECT_FALSE(plain->num_threads.has_value());
    EXPECT_FALSE(plain->debug);

    auto full = extract_miner_options(
        parsed_ok(d, {"--debug", "--mining-address", "m", "--pool=stratum+tcp://h", "--threads", "3"}));
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full->mining_address, "m");
    // The given pool replaces the default address and is not added to it. The text is stored as
    // typed, with its scheme and without a port.
    EXPECT_EQ(full->pool_addresses, std::vector<std::string>{"stratum+tcp://h"});  // read later, by pool_options
    EXPECT_EQ(full->num_threads, 3);
    EXPECT_TRUE(full->debug);

    // Short names, a clustered flag and an attached value.
    auto shorts = extract_miner_options(parsed_ok(d, {"-da", "m", "-s", "h:1", "-t7"}));
    ASSERT_TRUE(shorts.ok());
    EXPECT_TRUE(shorts->debug);
    EXPECT_EQ(shorts->pool_addresses, std::vector<std::string>{"h:1"});
    EXPECT_EQ(shorts->num_threads, 7);
}

// Covers the path of the pool settings through both stages: numbers are checked by the parser,
// while the lower bound on retries is checked when the options are extracted.
TEST(MinerOptions, PoolsAndConnectionLimits) {
    const CommandDefinition d = command_definition();
    auto defaults = extract_miner_options(parsed_ok(d, {"-a", "m"}));
    ASSERT_TRUE(defaults.ok());
    EXPECT_EQ(defaults->pool_timeout, 120);
    EXPECT_EQ(defaults->pool_connect_timeout, 10);
    EXPECT_EQ(defaults->pool_retries, 3);
    EXPECT_EQ(defaults->pool_primary_retry, 300);
    EXPECT_TRUE(defaults->tls_fingerprints.empty());
    EXPECT_FALSE(defaults->tls_insecure);

    auto given = extract_miner_options(parsed_ok(
        d, {"-a", "m", "-s", "a:1,stratum+ssl://b:2", "--pool", "c", "--pool-timeout", "0", "--pool-connect-timeout=5",
            "--pool-retries", "1", "--pool-primary-retry", "60", "--tls-insecure"}));
    ASSERT_TRUE(given.ok());
    EXPECT_EQ(given->pool_addresses, (std::vector<std::string>{"a:1", "stratum+ssl://b:2", "c"}));
    // Zero is a legal timeout, unlike zero retries, which is refused at the end of this test.
    EXPECT_EQ(given->pool_timeout, 0);
    EXPECT_EQ(given->pool_connect_timeout, 5);
    EXPECT_EQ(given->pool_retries, 1);
    EXPECT_EQ(given->pool_primary_retry, 60);
    EXPECT_TRUE(given->tls_insecure);

    // Not a number: the parser's error (status 2); no retries at all: a start-up error.
    const ParseExit bad = parse_exit(d, {"-a", "m", "--pool-timeout", "2m"});
    // Unlike a bad thread count, a bad timeout never reaches extract_miner_options: the option has
    // a check of its own in the parser, whose message quotes the value and the option.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.text.find("invalid value '2m' for '--pool-timeout <SECONDS>': invalid digit found in string"),
              std::string::npos)
        << bad.text;
    expect_refused(d, {"-a", "m", "--pool-retries", "0"}, "Invalid value for pool-retries: must be 1 or more");
}

TEST(PoolOptions, AddressesFingerprintsAndLimits) {
    // A SHA-256 fingerprint is 32 bytes, so 64 hex digits.
    const std::string fingerprint(64, 'a');
    MinerOptions options;
    options.pool_addresses = {"stratum+tcp://a.example", "[::1]:3334"};
    options.pool_connect_timeout = 7;
    options.pool_timeout = 0;
    options.pool_retries = 2;
    options.pool_primary_retry = 30;
    auto checked = pool_options(options);
    ASSERT_TRUE(checked.ok()) << checked.error().display();
    ASSERT_EQ(checked->pools.size(), 2u);
    // The checked address has lost its scheme and gained the default port 5555, as none was typed.
    // The next one has a port and keeps it, along with the brackets that set the IPv6 address
    // apart from it.
    EXPECT_EQ(checked->pools[0].text, "a.example:5555");
    EXPECT_EQ(checked->pools[1].text, "[::1]:3334");
    EXPECT_EQ(checked->connection.time_limit, std::chrono::seconds(7));
    // A zero pool timeout passes through unchanged, as zero seconds; it is not replaced by the
    // default of 120.
    EXPECT_EQ(checked->pool_timeout, std::chrono::seconds(0));
    EXPECT_EQ(checked->retries, 2u);
    EXPECT_EQ(checked->primary_retry, std::chrono::seconds(30));

    struct Case {
        std::vector<std::string> pools;
        std::vector<std::string> fingerprints;
        bool insecure;
        std::string_view error;  // the start of the display text
    };
    // In the first two rows the first pool is fine and the second is not, so a check that stopped
    // after the first address would miss them. "12:34" is valid hex but only two bytes long. This
    // test does not ask whether the build has TLS, so it expects the same messages from a build
    // without it.
    const Case rejected[] = {
        {{"a:1", "http://b"}, {}, false, "zelvo-miner takes its work from a pool bridge (stratum+tcp://), not http://"},
        {{"a:1", "b:x"}, {}, false, "invalid pool address 'b:x': invalid port value"},
        {{"stratum+ssl://a:1"}, {"12:34"}, false, "Invalid value for tls-fingerprint: expected a SHA-256 fingerprint"},
        {{"stratum+ssl://a:1"}, {fingerprint}, true, "--tls-fingerprint and --tls-insecure exclude each other"},
    };
    for (const auto& c : rejected) {
        MinerOptions bad;
        bad.pool_addresses = c.pools;
        bad.tls_fingerprints = c.fingerprints;
        bad.tls_insecure = c.insecure;
        auto result = pool_options(bad);
        ASSERT_FALSE(result.ok()) << c.error;
        // Only the start is compared, as some messages go on after the part given in the table.
        EXPECT_TRUE(result.error().display().starts_with(c.error)) << result.error().display();
    }
}

// A TLS pool or a TLS option: taken where the build has TLS, a clear start-up
// error where it has not (the Windows build).
TEST(PoolOptions, TlsWhereTheBuildHasIt) {
    const std::string fingerprint(64, 'a');
    struct Case {
        std::vector<std::string> pools;
        std::vector<std::string> fingerprints;
        bool insecure;
    };
    // Each row asks for TLS in one way only: a TLS pool that is not the first, a fingerprint with
    // a plain pool, and the insecure flag with a plain pool. Any one of them must be enough for
    // the error in a build without TLS.
    const Case cases[] = {
        {{"stratum+tcp://a.example", "stratum+tls://[::1]:3334"}, {}, false},
        {{"a.example"}, {fingerprint}, false},
        {{"a.example"}, {}, true},
    };
    for (const auto& c : cases) {
        MinerOptions options;
        options.pool_addresses = c.pools;
        options.tls_fingerprints = c.fingerprints;
        options.tls_insecure = c.insecure;
        auto checked = pool_options(options);
        // Where TLS is missing, all rows must fail with the same message, and there is no checked
        // result to look into, so the loop moves on.
        if (!net::tls_available()) {
            ASSERT_FALSE(checked.ok());
            EXPECT_EQ(checked.error().display(),
                      "TLS (stratum+ssl://) is not available in this build of zelvo-miner (built without OpenSSL)");
            continue;
        }
        ASSERT_TRUE(checked.ok()) << checked.error().display();
        // The last pool is the one compared, because in the first row the TLS address comes
        // second. In the other two rows it must stay plain: a TLS option does not turn a pool
        // without a TLS scheme into a TLS pool.
        EXPECT_EQ(checked->pools.back().tls, c.pools.back().starts_with("stratum+tls"));
        EXPECT_EQ(checked->connection.tls.fingerprints.size(), c.fingerprints.size());
        if (!c.fingerprints.empty()) {
            // Two hex digits make one byte, so "aa" at the start of the text becomes 0xaa.
            EXPECT_EQ(checked->connection.tls.fingerprints[0][0], 0xaa);
        }
        EXPECT_EQ(checked->connection.tls.insecure, c.insecure);
    }
}

// The suffixes are decimal, K for 1000 and M for 1'000'000, in either case.
TEST(NonceCount, NumbersWithAThousandOrMillionSuffix) {
    // The last three rows are the largest counts that fit in 64 bits for each form. For K,
    // 18446744073709551 times 1000 ends in 551'000, just below the limit, which ends in 551'615;
    // one thousand more would pass it.
    const std::pair<std::string_view, std::uint64_t> accepted[] = {
        {"2048", 2048},
        {"250K", 250'000},
        {"250k", 250'000},
        {"10M", 10'000'000},
        {"10m", 10'000'000},
        {"+1", 1},
        {"007", 7},
        {"18446744073709551615", ~0ull},
        {"18446744073709551K", 18'446'744'073'709'551'000ull},
        {"18446744073709M", 18'446'744'073'709'000'000ull},
    };
    for (const auto& [text, value] : accepted) {
        const auto parsed = parse_nonce_count(text);
        // The result converts to bool, and the reason is there to explain a failure; the value is
        // read only after this assertion has held.
        ASSERT_TRUE(parsed) << text << ": " << parsed.reason;
        EXPECT_EQ(*parsed.value, value) << text;
    }

    // A suffix is one letter at the very end, so "10KB" and "10MK" fail, and zero is refused with
    // a suffix too. The K and M rows near the limit are one step above the largest accepted ones:
    // their digits fit in 64 bits, but the multiplied count does not. In the last row the digits
    // overflow before the x is reached, so the overflow is the reason given.
    const std::pair<std::string_view, std::string_view> rejected[] = {
        {"", "cannot parse integer from empty string"},
        {"0", "a benchmark needs at least one nonce"},
        {"0M", "a benchmark needs at least one nonce"},
        {"K", "invalid digit found in string"},
        {"+", "invalid digit found in string"},
        {"-5", "invalid digit found in string"},
        {"10G", "invalid digit found in string"},
        {"10KB", "invalid digit found in string"},
        {"10MK", "invalid digit found in string"},
        {"1.5M", "invalid digit found in string"},
        {"1e6", "invalid digit found in string"},
        {" 10", "invalid digit found in string"},
        {"18446744073709551616", "number too large to fit in target type"},
        {"18446744073709552K", "number too large to fit in target type"},
        {"18446744073710M", "number too large to fit in target type"},
        {"99999999999999999999x", "number too large to fit in target type"},  // left to right
    };
    for (const auto& [text, reason] : rejected) {
        const auto parsed = parse_nonce_count(text);
        EXPECT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.reason, reason) << text;
    }
}

// Follows the benchmark options through both stages: the parser decides whether the mining address
// may be missing, and the extraction turns the count into a number and checks how the two options
// fit together.
TEST(MinerOptions, BenchNeedsNoMiningAddress) {
    const CommandDefinition d = command_definition();
    auto bench = extract_miner_options(parsed_ok(d, {"--bench", "250K", "--bench-json", "out.json"}));
    ASSERT_TRUE(bench.ok()) << bench.error().display();
    EXPECT_EQ(bench->bench_count, 250'000u);
    EXPECT_EQ(bench->bench_json, "out.json");
    // The address is an empty string here, not an absent value, so code that needs to know the
    // mode has to look at bench_count.
    EXPECT_EQ(bench->mining_address, "");
    EXPECT_FALSE(bench->num_threads.has_value());

    auto mining = extract_miner_options(parsed_ok(d, {"-a", "m"}));
    ASSERT_TRUE(mining.ok());
    // Both stay without a value in a mining run; bench_count is what separates the two modes.
    EXPECT_FALSE(mining->bench_count.has_value());
    EXPECT_FALSE(mining->bench_json.has_value());

    // Only --bench lifts the requirement.
    const ParseExit missing = parse_exit(d, {"--bench-json", "out.json"});
    // The parser itself reports the missing address, with status 2, before extract_miner_options
    // could complain that --bench-json lacks --bench.
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(missing.text.starts_with(
        "error: the required option '--mining-address <MINING_ADDRESS>' was not provided"))
        << missing.text;

    // The first three rows give no mining address and must still get past the parser: --bench
    // counts as given even when its value is bad or empty, so the user hears about the count and
    // not about an address. The last row needs -a to get as far as the check on --bench-json.
    const std::pair<std::vector<std::string>, std::string> refused[] = {
        {{"--bench", "0"}, "Invalid value for bench: a benchmark needs at least one nonce"},
        {{"--bench", "10G"}, "Invalid value for bench: invalid digit found in string"},
        {{"--bench="}, "Invalid value for bench: cannot parse integer from empty string"},
        {{"-a", "m", "--bench-json", "out.json"}, "Invalid value for bench-json: it needs --bench"},
    };
    for (const auto& [args, message] : refused) expect_refused(d, args, message);
}

// parse_api_endpoint is called directly, so the reasons appear here without the "Invalid value for
// api-bind" in front that the option adds.
TEST(MinerOptions, ApiEndpoint) {
    // Brackets serve only to separate an IPv6 address from the port and are dropped from the host:
    // "[::1]:4067" gives "::1". Names are taken as they are, and port 0 is allowed.
    const std::pair<std::string_view, ApiEndpoint> accepted[] = {
        {"127.0.0.1:4067", {"127.0.0.1", 4067}},
        {"localhost:0", {"localhost", 0}},
        {"0.0.0.0:65535", {"0.0.0.0", 65535}},
        {"[::1]:4067", {"::1", 4067}},
        {"rig-7.lan:80", {"rig-7.lan", 80}},
    };
    for (const auto& [text, endpoint] : accepted) {
        auto got = parse_api_endpoint(text);
        ASSERT_TRUE(got.ok()) << text << ": " << got.error().display();
        EXPECT_EQ(*got, endpoint) << text;
    }
    // "::1:4067" is refused because its last group could belong to the address or be the port. An
    // empty host is an error with or without brackets. Ports are digits only, so "+80" fails here
    // although a thread count of "+4" is accepted.
    const std::pair<std::string_view, std::string_view> rejected[] = {
        {"4067", "expected HOST:PORT, such as 127.0.0.1:4067"},
        {":4067", "expected HOST:PORT, such as 127.0.0.1:4067"},
        {"[]:4067", "expected HOST:PORT, such as 127.0.0.1:4067"},
        {"::1:4067", "write an IPv6 address in brackets, such as [::1]:4067"},
        {"localhost:", "the port must be a number from 0 to 65535"},
        {"localhost:+80", "the port must be a number from 0 to 65535"},
        {"localhost:65536", "the port must be a number from 0 to 65535"},
        {"localhost:http", "the port must be a number from 0 to 65535"},
    };
    for (const auto& [text, reason] : rejected) {
        auto got = parse_api_endpoint(text);
        ASSERT_FALSE(got.ok()) << text;
        EXPECT_EQ(got.error().display(), reason) << text;
    }
}

// The token is a secret: no message about it shows it.
TEST(MinerOptions, ApiToken) {
    const CommandDefinition d = command_definition();
    auto with_api = extract_miner_options(
        parsed_ok(d, {"-a", "m", "--api-bind", "127.0.0.1:4067", "--api-token", "Zq9-secret_value"}));
    ASSERT_TRUE(with_api.ok());
    // The endpoint is already split into host and port when the options are extracted; a bad one
    // is a start-up error, as the last row below shows.
    EXPECT_EQ(with_api->api_bind, (ApiEndpoint{"127.0.0.1", 4067}));
    EXPECT_EQ(with_api->api_token, "Zq9-secret_value");

    auto plain = extract_miner_options(parsed_ok(d, {"-a", "m"}));
    ASSERT_TRUE(plain.ok());
    // Without --api-bind there is no endpoint, not one with a default address.
    EXPECT_FALSE(plain->api_bind);
    EXPECT_FALSE(plain->api_token);

    // The rules for the token: not empty, no spaces, and only ASCII, so the two bytes that encode
    // an accented letter in UTF-8 are refused. A token without --api-bind is an error and is not
    // silently ignored. The last two rows carry a well-formed token while something else is wrong,
    // to see whether the message gives it away.
    const std::pair<std::vector<std::string>, std::string> rejected[] = {
        {{"--api-bind", "h:1", "--api-token="}, "Invalid value for api-token: the token must be one or more visible "
                                                "ASCII characters, without spaces"},
        {{"--api-bind", "h:1", "--api-token", "two words"}, "Invalid value for api-token: the token must be one or "
                                                            "more visible ASCII characters, without spaces"},
        {{"--api-bind", "h:1", "--api-token", "t\xc3\xa9"}, "Invalid value for api-token: the token must be one or "
                                                             "more visible ASCII characters, without spaces"},
        {{"--api-token", "Zq9-secret_value"}, "--api-token protects the API, which only --api-bind turns on"},
        {{"--api-bind", "nowhere", "--api-token", "Zq9-secret_value"},
         "Invalid value for api-bind: expected HOST:PORT, such as 127.0.0.1:4067"},
    };
    for (const auto& [args, message] : rejected) {
        std::vector<std::string> all = {"-a", "m"};
        all.insert(all.end(), args.begin(), args.end());
        auto options = extract_miner_options(parsed_ok(d, all));
        ASSERT_FALSE(options.ok()) << message;
        EXPECT_EQ(options.error().display(), message);
        // "secret" is part of the sample token and of none of the expected messages, so finding it
        // would mean that the token leaked. The display text needs no such search, as it is
        // compared in full above.
        EXPECT_EQ(options.error().diagnostic().find("secret"), std::string::npos);
    }
}

// Presence alone does not tell whether the user typed an option: a declared default makes it
// present with zero occurrences. Code that needs to know has to look at the count.
TEST(Parse, DefaultIsPresentButNotCounted) {
    const ParsedOptions p = parsed_ok(command_definition(), {"-a", "m"});
    ASSERT_TRUE(p.is_present("pool-address"));
    EXPECT_EQ(p.entries.at("pool-address").occurrences, 0u);
    // Values are looked up by the option's id, here "pool-address", and not by its long name,
    // --pool.
    EXPECT_EQ(p.value_of("pool-address"), "127.0.0.1:5555");
    // No default is stored for the thread count, so the option is absent and has no entry with an
    // empty value.
    EXPECT_FALSE(p.is_present("num-threads"));
    EXPECT_FALSE(p.is_present("debug"));
    EXPECT_EQ(p.value_of("mining-address"), "m");
}

// "--name=" is the empty value; it never takes the next argument as its value.
TEST(Parse, AttachedValues) {
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> values;
        bool debug;
    };
    // In the first two rows the argument after "--threads=" must keep its own meaning, as a flag
    // or as another option. An empty address still satisfies the required option, and an empty
    // thread count passes here because its number is checked later. Only the first equals sign
    // separates name and value, so "--pool=a=b" gives "a=b".
    const Case cases[] = {
        {{"-a", "m", "--threads=", "-d"}, {{"num-threads", ""}}, true},
        {{"-a", "m", "--threads=", "--pool", "h:1"}, {{"num-threads", ""}, {"pool-address", "h:1"}}, false},
        {{"-a", "m", "--pool="}, {{"pool-address", ""}}, false},
        {{"--mining-address=", "--threads=2"}, {{"mining-address", ""}, {"num-threads", "2"}}, false},
        {{"-a", "m", "--pool=a=b"}, {{"pool-address", "a=b"}}, false},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = parsed_ok(command_definition(), c.args);
        // The table lists just the values of interest; other entries, such as defaults, are not
        // compared.
        for (const auto& [id, value] : c.values) EXPECT_EQ(p.value_of(id), value) << id;
        EXPECT_EQ(p.is_present("debug"), c.debug);
    }
}

TEST(Parse, ErrorsEndWithStatusTwo) {
    struct Case {
        std::vector<std::string> args;
        std::string_view message;
    };
    // Rows with the bare "error: " fix the kind of outcome and leave the wording open: a missing
    // value, a single-valued option given twice, and a value attached to a flag. In the last row
    // "--threads=" comes after "--" and is therefore a positional argument, of which the program
    // takes none.
    const Case cases[] = {
        {{}, "error: the required option '--mining-address <MINING_ADDRESS>' was not provided"},
        {{"-t", "1"}, "error: the required option '--mining-address <MINING_ADDRESS>' was not provided"},
        {{"-a", "m", "--frobnicate"}, "error: unexpected argument '--frobnicate'"},
        {{"-a", "m", "stray"}, "error: unexpected argument 'stray'"},
        {{"-a", "m", "-t"}, "error: "},
        {{"-a", "m", "-a", "n"}, "error: "},
        {{"-a", "m", "--debug=no"}, "error: "},
        {{"-a", "m", "--", "--threads="}, "error: unexpected argument "},  // no options after "--"
    };
    for (const auto& c : cases) {
        const ParseExit exit = parse_exit(command_definition(), c.args);
        EXPECT_EQ(exit.status, 2);
        EXPECT_TRUE(exit.text.starts_with(c.message)) << exit.text;
        // The usage line has to follow each error, whatever its cause.
        EXPECT_NE(exit.text.find("Usage: zelvo-miner [OPTIONS] --mining-address <MINING_ADDRESS>"), std::string::npos);
    }
}

TEST(Parse, HelpAndVersion) {
    const CommandDefinition d = command_definition();
    // The whole text is compared, with its line end, so nothing else may be printed with the
    // version.
    EXPECT_EQ(parse_exit(d, {"-V"}).text, "zelvo-miner 0.1.0\n");
    EXPECT_EQ(parse_exit(d, {"--version"}).status, 0);

    // For the program's own options both flags must show all of these texts; the difference
    // between brief and long help is tested below with the appended options.
    for (const char* flag : {"-h", "--help"}) {
        // Help wins over a missing required option.
        const ParseExit help = parse_exit(d, {flag});
        EXPECT_EQ(help.status, 0);
        // Fragments are searched one by one, which leaves column widths and line breaks free to
        // change. The thread count's "[default: 0]" is shown although the parser stores no default
        // for it.
        for (std::string_view text :
             {"zelvo-miner 0.1.0", "A graphics-card and processor miner for Zelvo", "-d, --debug",
              "Enable debug logging level", "-a, --mining-address <MINING_ADDRESS>",
              "Where the rewards go: the wallet's mining key (zelvomine1...) or one of its private addresses",
              "-s, --pool <POOL_ADDRESS>", "The pool bridge (stratum-bridge) to take work from, as host:port",
              "[default: 127.0.0.1:5555]", "-t, --threads <NUM_THREADS>",
              "Amount of CPU miner threads to launch [default: 0]", "--bench <COUNT>", "--bench-json <FILE>",
              "[required unless --bench]", "-h, --help", "Print help information", "-V, --version",
              "Print version information"})
            EXPECT_NE(help.text.find(text), std::string::npos) << flag << " lacks: " << text << "\n" << help.text;
    }
}

// Options added after the program's own, as a plug-in adds them.
class AppendedOptions : public ::testing::Test {
protected:
    // Each option covers another feature of OptionSpec: repeated values, a default, a fixed set of
    // choices and a plain flag. The definition is already filled with the program's own options
    // when this body runs, as members are initialised first, so these land behind them.
    AppendedOptions() {
        OptionSpec devices;
        devices.id = "opencl-device";
        devices.long_name = "opencl-device";
        devices.value_name = "OPENCL_DEVICE";
        // Allows the option to be repeated and its value to be split at commas; the check set
        // below then applies to each piece and not to the whole text.
        devices.multiple = true;
        devices.check = ValueCheck::u16;
        devices.help = "Which devices to use";
        devices.long_help = "Which devices to use, by index.\nRepeat the option or separate indexes by commas.";
        definition.options.push_back(devices);

        OptionSpec workload;
        // The id differs from the long name on purpose: the user types --opencl-workload, while
        // the code asks for "workload".
        workload.id = "workload";
        workload.long_name = "opencl-workload";
        workload.value_name = "WORKLOAD";
        workload.check = ValueCheck::f32;
        // Defaults are text, like typed values; turning them into numbers is left to whoever reads
        // the option.
        workload.default_value = "512";
        workload.help = "Ratio of nonces per run";
        definition.options.push_back(workload);

        OptionSpec nonce_gen;
        nonce_gen.id = "opencl-nonce-gen";
        nonce_gen.long_name = "opencl-nonce-gen";
        nonce_gen.value_name = "NONCE_GEN";
        nonce_gen.check = ValueCheck::one_of;
        nonce_gen.choices = {"lean", "xoshiro"};
        nonce_gen.help = "How nonces are made";
        definition.options.push_back(nonce_gen);

        // With no value_name this is a flag: it takes no value, and its presence is the whole
        // information.
        OptionSpec amd;
        amd.id = "opencl-amd-disable";
        amd.long_name = "opencl-amd-disable";
        amd.short_name = 'x';
        amd.help = "Disable one vendor's devices";
        definition.options.push_back(amd);
    }

    // GoogleTest builds a new fixture for each test, so a test may add to this definition without
    // affecting the others.
    CommandDefinition definition = command_definition();
};

TEST_F(AppendedOptions, ShowInHelpAfterTheProgramsOwn) {
    const std::string brief = parse_exit(definition, {"-h"}).text;
    const std::string full = parse_exit(definition, {"--help"}).text;
    for (const std::string* text : {&brief, &full}) {
        const auto threads = text->find("--threads");
        // The dots after the value name mark an option that may be repeated.
        const auto devices = text->find("--opencl-device <OPENCL_DEVICE>...");
        ASSERT_NE(devices, std::string::npos) << *text;
        // Also fails if --threads is missing, since npos is larger than any position found.
        EXPECT_LT(threads, devices);
        EXPECT_NE(text->find("--opencl-workload <WORKLOAD>"), std::string::npos);
        EXPECT_NE(text->find("[default: 512]"), std::string::npos);
        EXPECT_NE(text->find("[possible values: lean, xoshiro]"), std::string::npos);
        EXPECT_NE(text->find("-x, --opencl-amd-disable"), std::string::npos);
    }
    // -h shows the brief text, --help the long one, every line of it indented.
    EXPECT_NE(brief.find("Which devices to use"), std::string::npos);
    // These words occur only in the long text, so their absence shows that -h did not fall back on
    // it.
    EXPECT_EQ(brief.find("by index"), std::string::npos);
    EXPECT_NE(full.find("          Which devices to use, by index.\n          Repeat the option"), std::string::npos)
        << full;
}

TEST_F(AppendedOptions, ParseRepeatedAndCommaSeparatedValues) {
    const ParsedOptions p = parsed_ok(
        definition, {"-a", "m", "--opencl-device", "0,2", "--opencl-device=5", "-x", "--opencl-nonce-gen", "xoshiro"});
    // Values from separate uses are joined in the order typed: "0,2" adds two and "5" the third.
    EXPECT_EQ(p.values_of("opencl-device"), (std::vector<std::string>{"0", "2", "5"}));
    // Occurrences count how often the option was typed, not its values: two uses here, three
    // values.
    EXPECT_EQ(p.entries.at("opencl-device").occurrences, 2u);
    EXPECT_EQ(p.value_of("workload"), "512");  // the declared default, under its id
    EXPECT_EQ(p.value_of("opencl-nonce-gen"), "xoshiro");
    EXPECT_TRUE(p.is_present("opencl-amd-disable"));
    EXPECT_FALSE(parsed_ok(definition, {"-a", "m"}).is_present("opencl-amd-disable"));
}

TEST_F(AppendedOptions, ValidatorsRejectWithTheirReason) {
    struct Case {
        std::vector<std::string> args;
        std::string_view message;
    };
    // With "0,x" the message names just the faulty piece, x. 70000 is above the 16-bit limit of
    // 65535, and choices are case-sensitive, so "Lean" is not "lean".
    const Case cases[] = {
        {{"--opencl-device", "0,x"}, "error: invalid value 'x' for '--opencl-device <OPENCL_DEVICE>': invalid digit found in string"},
        {{"--opencl-device", "70000"}, "number too large to fit in target type"},
        {{"--opencl-workload", "fast"}, "error: invalid value 'fast' for '--opencl-workload <WORKLOAD>': invalid float literal"},
        {{"--opencl-workload", ""}, "cannot parse float from empty string"},
        {{"--opencl-nonce-gen", "Lean"}, "error: invalid value 'Lean' for '--opencl-nonce-gen <NONCE_GEN>': Unknown string"},
        {{"--opencl-workload", "1", "--opencl-workload", "2"}, "error: "},  // single-valued: once only
    };
    for (const auto& c : cases) {
        auto args = c.args;
        // The required address goes in front, otherwise its absence could be the error reported in
        // place of the one under test.
        args.insert(args.begin(), {"-a", "m"});
        const ParseExit exit = parse_exit(definition, args);
        EXPECT_EQ(exit.status, 2);
        // A search and not a comparison of the start, because two of the rows give only the reason
        // at the end of the message.
        EXPECT_NE(exit.text.find(c.message), std::string::npos) << exit.text;
    }
    // A value may begin with a dash without being taken for an option, and it is kept as typed
    // rather than rewritten as -150. The f32 check looks at the form of the number and sets no
    // lower bound of zero.
    const ParsedOptions ok = parsed_ok(definition, {"-a", "m", "--opencl-workload", "-1.5e2"});
    EXPECT_EQ(ok.value_of("workload"), "-1.5e2");
}

// The command line used here is valid; the fault lies in the definition, and it has to surface as
// an ordinary parse error with status 2 even though nobody typed the clashing option.
TEST_F(AppendedOptions, ConflictingDefinitionIsAnError) {
    OptionSpec clash;
    clash.id = "clash";
    clash.long_name = "clash";
    clash.short_name = 't';  // already the program's --threads
    definition.options.push_back(clash);
    const ParseExit exit = parse_exit(definition, {"-a", "m"});
    EXPECT_EQ(exit.status, 2);
    EXPECT_TRUE(exit.text.starts_with("error: invalid command definition: ")) << exit.text;

    // An option with neither a long nor a short name could not be typed at all, so the definition
    // is refused.
    OptionSpec nameless;
    nameless.id = "nameless";
    // A fresh definition is needed: the fixture's own already holds the clash and would fail
    // whatever is added to it.
    CommandDefinition other = command_definition();
    other.options.push_back(nameless);
    EXPECT_EQ(parse_exit(other, {"-a", "m"}).status, 2);
}

}  // namespace
}  // namespace zelvo::cli
