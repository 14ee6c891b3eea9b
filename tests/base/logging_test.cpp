// The filter text, the choice of levels per target, the line layout, and what
// reaches the stream once a configuration is installed.
#include <cstdlib>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "logging/filter.hpp"
#include "logging/log.hpp"

namespace zelvo::log {
namespace {

using L = Level;

// Follows logging from the filter text to the finished output line. parse_filter splits the text
// into directives, an optional message filter and warnings, level_for picks a target's level from
// the directives, and configure combines the debug flag's default with a filter. The LogLine tests
// call format_line directly with fixed times. The LogOutput tests go through init and get instead,
// with the module's output sent to a string stream. That output and the installed levels are
// shared by the whole process, so the fixture has to put both back after each test.
TEST(LogFilter, ParsesLevelsTargetsAndPairs) {
    struct Case {
        std::string_view text;
        std::vector<Directive> directives;
    };
    // Pieces are split at commas, trimmed, and skipped when empty, and level names match in any
    // case. A name alone, or one with nothing after the equals sign, means trace. Trimming the
    // piece does not reach the blank before the equals sign, so "zelvo_miner = INFO " yields the
    // target "zelvo_miner " with its trailing space.
    const Case cases[] = {
        {"", {}},
        {"warn", {{std::nullopt, L::warn}}},
        {"ERROR", {{std::nullopt, L::err}}},
        {"Trace", {{std::nullopt, L::trace}}},
        {"off", {{std::nullopt, L::off}}},
        {"zelvo_miner", {{"zelvo_miner", L::trace}}},
        {"zelvo_miner::miner=debug", {{"zelvo_miner::miner", L::debug}}},
        {"zelvo_miner=", {{"zelvo_miner", L::trace}}},
        {"zelvo_miner = INFO ", {{"zelvo_miner ", L::info}}},
        {" info , zelvo_miner::cli=off,,", {{std::nullopt, L::info}, {"zelvo_miner::cli", L::off}}},
        {"warning", {{"warning", L::trace}}},  // not a level name, so a target
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filter '") + std::string(c.text) + "'");
        const Filter f = parse_filter(c.text);
        EXPECT_EQ(f.directives, c.directives);
        // Empty pieces and a missing level are accepted spellings, so none of these texts may
        // produce a warning.
        EXPECT_TRUE(f.warnings.empty());
        EXPECT_FALSE(f.message_filter.has_value());
    }
}

TEST(LogFilter, MalformedDirectivesAreDroppedAlone) {
    struct Case {
        std::string_view text;
        std::vector<Directive> directives;
        std::vector<std::string> warnings;
    };
    // One bad piece costs only itself: "info,a=b=c,zelvo_miner::pow=trace" keeps its first and
    // third entries. A second slash is different, because it rejects the whole text, including the
    // valid "info" in front. The warning quotes the trimmed piece, so " a = loud " is reported as
    // 'a = loud'.
    const Case cases[] = {
        {"zelvo_miner=loud,debug",
         {{std::nullopt, L::debug}},
         {"warning: invalid logging spec 'zelvo_miner=loud', ignoring it"}},
        {"info,a=b=c,zelvo_miner::pow=trace",
         {{std::nullopt, L::info}, {"zelvo_miner::pow", L::trace}},
         {"warning: invalid logging spec 'a=b=c', ignoring it"}},
        {"x=1,y==", {}, {"warning: invalid logging spec 'x=1', ignoring it", "warning: invalid logging spec 'y==', ignoring it"}},
        {" a = loud ", {}, {"warning: invalid logging spec 'a = loud', ignoring it"}},
        {"info/a/b", {}, {"warning: invalid logging spec 'info/a/b', ignoring it (too many '/'s)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("filter '") + std::string(c.text) + "'");
        const Filter f = parse_filter(c.text);
        EXPECT_EQ(f.directives, c.directives);
        // The vectors are compared whole, so the warnings must also come in the order of the bad
        // pieces.
        EXPECT_EQ(f.warnings, c.warnings);
    }
}

TEST(LogFilter, RegexAfterSlash) {
    // Text before the slash is read as directives and text after it as the message pattern.
    Filter f = parse_filter("debug/share.*accepted");
    EXPECT_EQ(f.directives, (std::vector<Directive>{{std::nullopt, L::debug}}));
    EXPECT_EQ(f.message_filter, "share.*accepted");
    EXPECT_TRUE(f.warnings.empty());

    // An empty directive part is allowed. The pattern is then kept with no directives at all.
    f = parse_filter("/^pool");
    EXPECT_TRUE(f.directives.empty());
    EXPECT_EQ(f.message_filter, "^pool");

    // A pattern that does not compile is dropped with a warning, while the directives in front of
    // it stay in force.
    f = parse_filter("info/(unclosed");
    EXPECT_EQ(f.directives, (std::vector<Directive>{{std::nullopt, L::info}}));
    EXPECT_FALSE(f.message_filter.has_value());
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_TRUE(f.warnings[0].starts_with("warning: invalid regex filter - ")) << f.warnings[0];
    // Some explanation must follow the fixed prefix, but its wording is left open.
    EXPECT_GT(f.warnings[0].size(), std::string_view("warning: invalid regex filter - ").size());
}

TEST(LogFilter, LongestMatchingTargetWins) {
    // A directive applies when its target is a prefix of the one asked about, and the longest such
    // prefix wins. "zelvo_miner::client::stratum" matches both "zelvo_miner" and
    // "zelvo_miner::client", so it gets trace from the longer one. "zelvoopencl" matches no named
    // entry and falls back to the global warn.
    const std::vector<Directive> directives{
        {std::nullopt, L::warn},
        {"zelvo_miner", L::info},
        {"zelvo_miner::client", L::trace},
        {"zelvo_miner::client::stratum::statum_codec", L::off},
    };
    const std::pair<std::string_view, Level> cases[] = {
        {"zelvo_miner", L::info},
        {"zelvo_miner::miner", L::info},
        {"zelvo_miner::client::stratum", L::trace},
        {"zelvo_miner::client::stratum::statum_codec", L::off},
        {"zelvoopencl", L::warn},
        {"zelvo", L::warn},  // shorter than every target entry
    };
    for (const auto& [target, level] : cases) EXPECT_EQ(level_for(directives, target), level) << target;
    // With no directives there is no global entry to fall back on, and the answer is off.
    EXPECT_EQ(level_for({}, "anything"), L::off);
}

TEST(LogFilter, EnvironmentHasTheLastWord) {
    // Without a filter the flag alone decides: info when it is false, debug when it is true.
    EXPECT_EQ(configure(std::nullopt, false).directives, (std::vector<Directive>{{std::nullopt, L::info}}));
    EXPECT_EQ(configure(std::nullopt, true).directives, (std::vector<Directive>{{std::nullopt, L::debug}}));
    // A global level in the filter replaces the default chosen by the flag.
    EXPECT_EQ(configure("warn", true).directives, (std::vector<Directive>{{std::nullopt, L::warn}}));
    // A target alone keeps the flag's default for everything else.
    const auto targeted = configure("zelvo_miner::miner=trace", false).directives;
    EXPECT_EQ(level_for(targeted, "zelvo_miner::miner"), L::trace);
    EXPECT_EQ(level_for(targeted, "zelvo_miner::cli"), L::info);
    // "zelvo_miner" is shorter than the filter's target and so does not match it, which leaves the
    // debug default from the flag.
    EXPECT_EQ(level_for(configure("zelvo_miner::miner=trace", true).directives, "zelvo_miner"), L::debug);
    // The later of two entries for the same target counts.
    EXPECT_EQ(level_for(configure("zelvo_miner=error,zelvo_miner=debug", false).directives, "zelvo_miner"), L::debug);
}

// A time_t carries whole seconds since 1970 in UTC, so the milliseconds are added afterwards as a
// duration.
std::chrono::system_clock::time_point at(std::time_t seconds, int millis) {
    return std::chrono::system_clock::from_time_t(seconds) + std::chrono::milliseconds(millis);
}

TEST(LogLine, Layout) {
    const auto t = at(1797185020, 999);  // 2026-12-13T18:03:40.999Z: whole seconds, not rounded
    EXPECT_EQ(format_line(t, L::info, "zelvo_miner::cli", "pool bridge: 127.0.0.1:5555", false),
              "[2026-12-13T18:03:40Z INFO  zelvo_miner::cli] pool bridge: 127.0.0.1:5555\n");
    // critical has no name of its own in the output and is printed as ERROR.
    const std::pair<Level, std::string_view> levels[] = {
        {L::err, "ERROR "}, {L::critical, "ERROR "}, {L::warn, "WARN  "},
        {L::info, "INFO  "}, {L::debug, "DEBUG "}, {L::trace, "TRACE "},
    };
    for (const auto& [level, column] : levels) {
        const std::string line = format_line(t, level, "t", "m", false);
        // The opening bracket, the 20 characters of the time and one space fill positions 0 to 21,
        // so the level starts at 22. It takes five characters, padded if shorter, plus one space,
        // which puts the target at 28.
        EXPECT_EQ(line.substr(22, 6), column) << line;
        EXPECT_EQ(line.substr(28), "t] m\n");
    }
}

TEST(LogLine, FurtherLinesAreIndented) {
    // Each line after the first gets four spaces, even an empty one, so only the start of a
    // message begins with a bracket.
    EXPECT_EQ(format_line(at(0, 0), L::warn, "zelvo_miner", "first\nsecond\n\nfourth", false),
              "[1970-01-01T00:00:00Z WARN  zelvo_miner] first\n    second\n    \n    fourth\n");
}

TEST(LogLine, ColourWrapsOnlyTheLevel) {
    const std::string line = format_line(at(0, 0), L::err, "zelvo_miner", "boom", true);
    // 31 switches to red and 0 resets. ERROR fills the five-character column, so a single
    // separating space follows the reset.
    EXPECT_EQ(line, "[1970-01-01T00:00:00Z \x1b[31mERROR\x1b[0m zelvo_miner] boom\n");
    const std::string info = format_line(at(0, 0), L::info, "x", "y", true);
    EXPECT_NE(info.find("INFO\x1b[0m  x] y"), std::string::npos) << info;  // padding stays outside the colour
}

// Captures this module's output; restores the defaults afterwards.
class LogOutput : public ::testing::Test {
protected:
    // The fixture object is built anew for each test, so the capture starts out empty.
    void SetUp() override { set_output_for_testing(&out_); }
    void TearDown() override {
        // The default settings go in while the output is still captured. The pointer to out_ must
        // then be cleared, because out_ is destroyed together with the fixture.
        init(Settings{});
        set_output_for_testing(nullptr);
    }

    // Logs one message at every level on `target`.
    void log_all(std::string_view target) {
        auto& logger = get(target);
        // The first letter of each message names its level, so a check can tell which calls got
        // through.
        logger.trace("t-msg");
        logger.debug("d-msg");
        logger.info("i-msg");
        logger.warn("w-msg");
        logger.error("e-msg");
    }
    std::string text() const { return out_.str(); }
    // Looks for the end of a formatted line and leaves out the time. For INFO it searches for
    // "INFO", two spaces, the target, "] ", the message and a newline, so text after the message
    // prevents a match.
    bool has(std::string_view level, std::string_view target, std::string_view message) const {
        // The padding is an unsigned subtraction, so a level name must not be longer than six
        // characters.
        return text().find(std::string(level) + std::string(6 - level.size(), ' ') + std::string(target) + "] " +
                           std::string(message) + "\n") != std::string::npos;
    }

    std::ostringstream out_;
};

// No init call comes first here. When other tests have run earlier in the process, the result
// depends on their TearDown having restored the defaults.
TEST_F(LogOutput, BeforeInitEveryTargetLogsAtInfo) {
    log_all("zelvo_miner::test_before_init");
    EXPECT_FALSE(has("TRACE", "zelvo_miner::test_before_init", "t-msg"));
    EXPECT_FALSE(has("DEBUG", "zelvo_miner::test_before_init", "d-msg"));
    EXPECT_TRUE(has("INFO", "zelvo_miner::test_before_init", "i-msg"));
    EXPECT_TRUE(has("WARN", "zelvo_miner::test_before_init", "w-msg"));
    EXPECT_TRUE(has("ERROR", "zelvo_miner::test_before_init", "e-msg"));
    const std::regex layout(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (INFO |WARN |ERROR) zelvo_miner::test_before_init\] .-msg)");
    std::istringstream lines(text());
    // regex_match must cover the whole line, so a stray trace or debug line fails here too.
    for (std::string line; std::getline(lines, line);) EXPECT_TRUE(std::regex_match(line, layout)) << line;
}

TEST_F(LogOutput, DebugFlagThenFilterOnTop) {
    auto& early = get("zelvo_miner::miner");  // obtained before init: follows the new levels
    // The flag asks for debug, but the global warn in the filter replaces it, so the info message
    // below is hidden.
    init(Settings{std::string("warn"), std::nullopt, true});
    early.info("hidden");
    early.warn("shown");
    EXPECT_FALSE(has("INFO", "zelvo_miner::miner", "hidden"));
    EXPECT_TRUE(has("WARN", "zelvo_miner::miner", "shown"));

    // Earlier lines are removed so that they cannot satisfy the checks on the next configuration.
    out_.str("");
    // Only the client subtree is raised to trace. "zelvo_miner" itself is no match and stays at
    // the info default.
    init(Settings{std::string("zelvo_miner::client=trace"), std::nullopt, false});
    log_all("zelvo_miner::client::stratum");
    log_all("zelvo_miner");
    EXPECT_TRUE(has("TRACE", "zelvo_miner::client::stratum", "t-msg"));
    EXPECT_FALSE(has("DEBUG", "zelvo_miner", "d-msg"));
    EXPECT_TRUE(has("INFO", "zelvo_miner", "i-msg"));
}

TEST_F(LogOutput, OffSilencesATarget) {
    init(Settings{std::string("debug,zelvo_miner::pow=off"), std::nullopt, false});
    log_all("zelvo_miner::pow");
    log_all("zelvo_miner::miner");
    // Searching for the target and its closing bracket catches a line at any level, whatever its
    // message.
    EXPECT_EQ(text().find("zelvo_miner::pow]"), std::string::npos);
    EXPECT_TRUE(has("DEBUG", "zelvo_miner::miner", "d-msg"));
}

TEST_F(LogOutput, MessageFilterAndWarnings) {
    // The slash is split off first, leaving "info,bad=level" as directives and "^keep" as the
    // pattern.
    init(Settings{std::string("info,bad=level/^keep"), std::nullopt, false});
    // init writes the parser's warnings to the same output as the log lines.
    EXPECT_NE(text().find("warning: invalid logging spec 'bad=level', ignoring it\n"), std::string::npos);
    get("zelvo_miner").info("keep this");
    get("zelvo_miner").info("drop this, keep");
    EXPECT_TRUE(has("INFO", "zelvo_miner", "keep this"));
    // The dropped message also contains "keep", but not at its start, so the anchor is what
    // rejects it.
    EXPECT_EQ(text().find("drop this"), std::string::npos);

    out_.str("");
    // The range runs backwards and is not a valid regular expression. The message filter is left
    // out and info messages still pass.
    init(Settings{std::string("info/[z-a]"), std::nullopt, false});
    EXPECT_NE(text().find("warning: invalid regex filter - "), std::string::npos);
    get("zelvo_miner").info("no message filter applies");
    EXPECT_TRUE(has("INFO", "zelvo_miner", "no message filter applies"));
}

TEST_F(LogOutput, FormatArgumentsAndBracesInValues) {
    get("zelvo_miner").info("Found plugins: {}", "[\"/opt/{odd}.so\"]");
    // Only braces in the format string are placeholders. Those inside an argument are copied as
    // they are.
    EXPECT_TRUE(has("INFO", "zelvo_miner", "Found plugins: [\"/opt/{odd}.so\"]"));
}

TEST_F(LogOutput, OptionFilterUnderTheEnvironment) {
    // --log-filter raises a target; ZELVO_LOG, on top, sets the default and wins
    // where both name the same target.
    init(Settings{std::string("warn,zelvo_miner::pow=error"), std::nullopt, false},
         "zelvo_miner::client=debug,zelvo_miner::pow=trace/share|msg");
    log_all("zelvo_miner::client::stratum");
    log_all("zelvo_miner::pow");
    log_all("zelvo_miner");
    EXPECT_TRUE(has("DEBUG", "zelvo_miner::client::stratum", "d-msg"));
    EXPECT_FALSE(has("TRACE", "zelvo_miner::client::stratum", "t-msg"));
    EXPECT_FALSE(has("WARN", "zelvo_miner::pow", "w-msg"));
    EXPECT_TRUE(has("ERROR", "zelvo_miner::pow", "e-msg"));
    EXPECT_FALSE(has("INFO", "zelvo_miner", "i-msg"));
    EXPECT_TRUE(has("WARN", "zelvo_miner", "w-msg"));
    get("zelvo_miner").warn("other text");
    EXPECT_EQ(text().find("other text"), std::string::npos) << "the option's message filter applies";
}

TEST(LogJournal, EveryPhysicalLineCarriesItsPriority) {
    const std::pair<Level, std::string_view> cases[] = {
        {L::critical, "<3>"}, {L::err, "<3>"}, {L::warn, "<4>"}, {L::info, "<6>"}, {L::debug, "<7>"}, {L::trace, "<7>"},
    };
    for (const auto& [level, prefix] : cases) {
        const std::string line = format_line({}, level, "zelvo_miner", "first\nsecond", false);
        const std::string p(prefix);
        EXPECT_EQ(journal_line(level, line), p + line.substr(0, line.find('\n') + 1) + p + "    second\n");
    }
}

// nullptr unsets (on Windows the empty value does too).
void set_variable(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
#endif
}

TEST(LogSettings, NoColorTurnsColourOffUnlessAlwaysIsAsked) {
    const struct {
        const char* no_color;  // nullptr: unset
        const char* style;
        std::optional<std::string> expected;
    } cases[] = {
        {"1", nullptr, "never"},   {"", nullptr, std::nullopt},  // set but empty: not asked
        {"1", "always", "always"}, {"1", "auto", "never"},      {nullptr, "always", "always"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("NO_COLOR=") + (c.no_color ? c.no_color : "(unset)"));
        set_variable(kNoColorVariable, c.no_color);
        set_variable(kStyleVariable, c.style);
        EXPECT_EQ(Settings::from_environment(false).style, c.expected);
    }
    set_variable(kNoColorVariable, nullptr);
    set_variable(kStyleVariable, nullptr);
}

}  // namespace
}  // namespace zelvo::log
