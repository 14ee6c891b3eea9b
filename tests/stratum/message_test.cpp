// Reading, writing and rendering of Stratum lines.
#include "stratum/message.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace zelvo::stratum {
namespace {

using Cmd = StratumCommand;

// Builds an expected command line. The optional jsonrpc text is set afterwards because
// make_command_line is given just the id and the command.
StratumLine command(std::optional<std::uint32_t> id, Cmd::Variant c, std::optional<std::string> jsonrpc = {}) {
    auto line = make_command_line(id, std::move(c));
    line.jsonrpc = std::move(jsonrpc);
    return line;
}

// Counterpart of command() for answers; leaving out the last argument gives a line without an
// error part.
StratumLine result(std::optional<std::uint32_t> id, StratumResult r, std::optional<StratumError> e = {}) {
    return make_result_line(id, std::move(r), std::move(e));
}

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns a string. On failure the empty string goes back, so the caller's comparison fails
// too instead of reading a missing value.
std::string write(const StratumLine& line) {
    auto text = write_line(line);
    EXPECT_TRUE(text.ok());
    return text.ok() ? *text : std::string();
}

// The lines of the wire exchange with a bridge: what is read, and what writing that
// line gives back (the id and error keys are always written).
struct WireCase {
    const char* name;
    std::string text;
    // The parsed form, used both as the expected result of reading and as the input for writing.
    StratumLine line;
    std::string written;
};

// Where reading and writing give the same text, one string fills both places. The other cases
// spell out the written form, which shows the keys the writer adds and the order it puts them in.
std::vector<WireCase> wire_cases() {
    const std::string subscribe = R"({"id":0,"method":"mining.subscribe","params":["zelvo-miner/0.1.0"],"error":null})";
    const std::string authorize = R"({"id":1,"method":"mining.authorize","params":["zelvomine1qexample","x"],"error":null})";
    const std::string submit =
        R"({"id":2,"method":"mining.submit","params":["zelvomine1qexample","7d2f","00000000a3f01c44"],"error":null})";
    // Has no error key on input. The written form gains it after jsonrpc, so the key order is id,
    // method, params, jsonrpc, error.
    const std::string notify =
        R"({"id":null,"method":"mining.notify","params":["7d2f",[11,22,33,44],1712345678901],"jsonrpc":"2.0"})";
    const std::string accepted = R"({"id":2,"result":true,"error":null})";
    // The third error element is null here and reads as absent data; writing absent data gives the
    // null back.
    const std::string stale = R"({"id":2,"result":null,"error":[21,"stale job",null]})";
    // The result nests three levels: the answer array, its list of subscriptions, and in that list
    // one pair of strings.
    const std::string subscribed = R"({"id":0,"result":[[["mining.notify","1"]],"a1b2c3d4",4],"error":null})";
    // The extranonce_alias case is not symmetrical: the short method name is accepted on input,
    // but writing uses the full mining.set_extranonce. A missing id is likewise read as absent and
    // written as null.
    return {
        {"subscribe", subscribe, command(0, Cmd::Subscribe{MiningSubscribeDefault{"zelvo-miner/0.1.0"}}), subscribe},
        {"authorize", authorize, command(1, Cmd::Authorize{"zelvomine1qexample", "x"}), authorize},
        {"submit", submit,
         command(2, Cmd::MiningSubmit{MiningSubmitShort{"zelvomine1qexample", "7d2f", "00000000a3f01c44"}}), submit},
        {"notify", notify, command(std::nullopt, Cmd::MiningNotify{MiningNotifyShort{"7d2f", {11, 22, 33, 44}, 1712345678901}}, "2.0"),
         R"({"id":null,"method":"mining.notify","params":["7d2f",[11,22,33,44],1712345678901],"jsonrpc":"2.0","error":null})"},
        {"difficulty", R"({"method":"mining.set_difficulty","params":[0.25]})",
         command(std::nullopt, Cmd::MiningSetDifficulty{0.25f}),
         R"({"id":null,"method":"mining.set_difficulty","params":[0.25],"error":null})"},
        {"extranonce", R"({"method":"mining.set_extranonce","params":["a1b2c3d4",4]})",
         command(std::nullopt, Cmd::SetExtranonce{SetExtranoncePlain{"a1b2c3d4", 4}}),
         R"({"id":null,"method":"mining.set_extranonce","params":["a1b2c3d4",4],"error":null})"},
        {"extranonce_alias", R"({"method":"set_extranonce","params":["a1b2"]})",
         command(std::nullopt, Cmd::SetExtranonce{SetExtranoncePlainEth{"a1b2"}}),
         R"({"id":null,"method":"mining.set_extranonce","params":["a1b2"],"error":null})"},
        {"accepted", accepted, result(2, StratumResult{StratumResult::Plain{true}}), accepted},
        {"stale", stale,
         result(2, StratumResult{StratumResult::Plain{}}, StratumError{StratumErrorCode::JobNotFound, "stale job", {}}),
         stale},
        {"subscribe_answer", subscribed,
         result(0, StratumResult{StratumResult::Subscribe{{{"mining.notify", "1"}}, "a1b2c3d4", 4}}), subscribed},
    };
}

TEST(StratumMessage, WorkedExamplesReadAndWrite) {
    for (const auto& c : wire_cases()) {
        SCOPED_TRACE(c.name);
        auto read = read_line(c.text);
        ASSERT_TRUE(read.ok()) << read.error().display();
        EXPECT_EQ(*read, c.line) << diagnostic(*read);
        // Writes the expected line and not the one just read, so a fault in the reader cannot hide
        // one in the writer.
        EXPECT_EQ(write(c.line), c.written);
        // What is written reads back as the same line.
        auto again = read_line(c.written);
        // Closes the loop for cases whose written text differs from the input, such as the added
        // null id and error, which must not change the meaning.
        ASSERT_TRUE(again.ok()) << again.error().display();
        EXPECT_EQ(*again, c.line);
    }
}

// Lines that read, with what they must read as.
TEST(StratumMessage, AcceptedForms) {
    // The largest 64-bit value would be rounded to 2^64 if it passed through a double, so it shows
    // that hash words and timestamps stay integers throughout.
    const std::uint64_t max64 = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* text;
        StratumLine line;
    };
    const Case cases[] = {
        {R"({"id":4,"result":[true,"v1"]})", result(4, StratumResult{StratumResult::Eth{true, "v1"}})},
        {R"({"id":4,"result":null})", result(4, StratumResult{StratumResult::Plain{}})},
        {R"({"id":4,"result":false})", result(4, StratumResult{StratumResult::Plain{false}})},
        {R"({"result":true})", result(std::nullopt, StratumResult{StratumResult::Plain{true}})},
        {R"({"id":4294967295,"result":true,"jsonrpc":null,"error":null})",
         result(4294967295u, StratumResult{StratumResult::Plain{true}})},
        {R"({"method":"mining.set_difficulty","params":[1]})", command(std::nullopt, Cmd::MiningSetDifficulty{1.0f})},
        {R"({"method":"mining.set_difficulty","params":[1.5]})", command(std::nullopt, Cmd::MiningSetDifficulty{1.5f})},
        {R"({"method":"mining.set_difficulty","params":[-3]})", command(std::nullopt, Cmd::MiningSetDifficulty{-3.0f})},
        {R"({"method":"mining.set_difficulty","params":[1e-22]})", command(std::nullopt, Cmd::MiningSetDifficulty{1e-22f})},
        {R"({"method":"mining.notify","params":["j",[0,1,2,18446744073709551615],18446744073709551615]})",
         command(std::nullopt, Cmd::MiningNotify{MiningNotifyShort{"j", {0, 1, 2, max64}, max64}})},
        {R"({"method":"mining.notify","params":["a","b","c","d",["x","y"],"e","f","g",true]})",
         command(std::nullopt, Cmd::MiningNotify{MiningNotifyLong{{"a", "b", "c", "d"}, {"x", "y"}, {"e", "f", "g"}, true}})},
        {R"({"method":"mining.notify","params":["a","b","c","d",[],"e","f","g",false]})",
         command(std::nullopt, Cmd::MiningNotify{MiningNotifyLong{{"a", "b", "c", "d"}, {}, {"e", "f", "g"}, false}})},
        {R"({"id":5,"method":"mining.subscribe","params":["agent","opts"]})",
         command(5, Cmd::Subscribe{MiningSubscribeOptions{"agent", "opts"}})},
        {R"({"id":6,"method":"mining.submit","params":["a","b","c","d","e"]})",
         command(6, Cmd::MiningSubmit{MiningSubmitLong{{"a", "b", "c", "d", "e"}}})},
        // Parameters before the method, unknown keys ignored.
        {R"({"params":["a1b2",0],"extra":{"x":[1]},"method":"mining.set_extranonce"})",
         command(std::nullopt, Cmd::SetExtranonce{SetExtranoncePlain{"a1b2", 0}})},
        // A valid command with a result is a command.
        {R"({"id":1,"method":"mining.authorize","params":["a","b"],"result":true})", command(1, Cmd::Authorize{"a", "b"})},
        // A broken command next to a good result is a result.
        {R"({"id":1,"method":"mining.authorize","params":["a"],"result":true})",
         result(1, StratumResult{StratumResult::Plain{true}})},
        // Escapes are decoded; white space between tokens and after the object is fine.
        {"{ \"id\" : 1 , \"method\" : \"mining.authorize\" , \"params\" : [\"\\u00e9\\n\\\"\", \"\\ud83d\\ude00\"] }  \r",
         command(1, Cmd::Authorize{"\xC3\xA9\n\"", "\xF0\x9F\x98\x80"})},
        {R"({"id":3,"result":[[],"",0]})", result(3, StratumResult{StratumResult::Subscribe{{}, "", 0}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_line(c.text);
        ASSERT_TRUE(read.ok()) << read.error().display();
        // Compares whole lines, so a wrong variant, id or jsonrpc is caught as well as wrong
        // values; the rendered line shows which part differs.
        EXPECT_EQ(*read, c.line) << diagnostic(*read);
    }
}

TEST(StratumMessage, ErrorPartKeepsDataAsRead) {
    auto read = read_line(R"({"id":9,"result":null,"error":[20,"boom",{"b":[1,2.5,"x"],"a":null}]})");
    ASSERT_TRUE(read.ok()) << read.error().display();
    // Fatal, because the lines after it dereference the error and then its data.
    ASSERT_TRUE(read->error);
    EXPECT_EQ(read->error->code, StratumErrorCode::Unknown);
    EXPECT_EQ(read->error->message, "boom");
    ASSERT_TRUE(read->error->data);
    // The JSON object type keeps its keys sorted, so "a" comes before "b" whatever the input
    // order. The rewritten text below therefore differs from the input in key order, though not in
    // value.
    EXPECT_EQ(*read->error->data, nlohmann::json::parse(R"({"a":null,"b":[1,2.5,"x"]})"));
    EXPECT_EQ(write(*read), R"({"id":9,"result":null,"error":[20,"boom",{"a":null,"b":[1,2.5,"x"]}]})");

    // Walks the accepted code range from end to end. The values just outside u8 and the first
    // unused code, 26, are covered by the field failures below.
    for (int code = 20; code <= 25; ++code) {
        auto line = read_line(R"({"id":1,"result":null,"error":[)" + std::to_string(code) + R"(,"m"]})");
        EXPECT_FALSE(line.ok()) << "two elements must not read";
        // The data element must be present even when there is nothing to say: an explicit null
        // satisfies the length check and then reads as no data.
        line = read_line(R"({"id":1,"result":null,"error":[)" + std::to_string(code) + R"(,"m",null]})");
        ASSERT_TRUE(line.ok()) << line.error().display();
        EXPECT_EQ(static_cast<int>(line->error->code), code);
        EXPECT_FALSE(line->error->data);
    }
}

// Every payload fault ends in the one outer text, with the position of the closing
// brace.
TEST(StratumMessage, PayloadFailuresShareOneText) {
    // Each line is well-formed JSON with a payload that fits no known form: wrong element counts,
    // wrong types, unknown or missing methods, and repeated method or result keys. The numeric
    // cases sit just past a limit, with 18446744073709551616 being 2^64 and 4294967296 being 2^32,
    // or are negative or fractional where an unsigned integer is needed.
    const char* cases[] = {
        R"({"id":7,"method":"mining.notify","params":["j",[1,2,3],5]})",
        R"({"id":7,"method":"mining.notify","params":["j",[1,2,3,4.5],5]})",
        R"({"id":7,"method":"mining.notify","params":["j",[1,2,3,-4],5]})",
        R"({"id":7,"method":"mining.notify","params":["j",[1,2,3,4],18446744073709551616]})",
        R"({"id":7,"method":"mining.notify","params":["a","b","c","d",["x",1],"e","f","g",true]})",
        R"({"method":"example.unknown","params":[]})",
        R"({"method":"mining.set_difficulty"})",
        R"({"method":"mining.set_difficulty","params":["1"]})",
        R"({"method":"mining.set_difficulty","params":[1,2]})",
        R"({"method":"mining.set_difficulty","params":[true]})",
        R"({"method":"mining.set_difficulty","params":1})",
        R"({"method":"mining.set_extranonce","params":["a1",4294967296]})",
        R"({"method":"mining.set_extranonce","params":["a1",-1]})",
        R"({"method":"mining.set_extranonce","params":[]})",
        R"({"method":"mining.submit","params":["a","b","c","d"]})",
        R"({"method":"mining.subscribe","params":[1]})",
        R"({"method":"mining.authorize","params":["a",null]})",
        R"({"method":1,"params":[]})",
        R"({"method":"mining.authorize","method":"mining.authorize","params":["a","b"]})",
        R"({"id":4})",
        R"({})",
        R"({"id":4,"result":{}})",
        R"({"id":4,"result":[true]})",
        R"({"id":4,"result":["true","v"]})",
        R"({"id":4,"result":1})",
        R"({"id":4,"result":[[["a"]],"x",4]})",
        R"({"id":4,"result":[[["a","b"]],"x",-4]})",
        R"({"id":4,"result":[[["a","b"]],"x",1.0]})",
        R"({"id":4,"result":true,"result":true})",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto read = read_line(text);
        // The streamed message is evaluated just when the assertion fails, which is when the read
        // succeeded, so dereferencing the result there is valid.
        ASSERT_FALSE(read.ok()) << diagnostic(*read);
        // Columns count from 1 and the closing brace is the last character, so its column equals
        // the text length: {"id":4} has eight characters and fails at column 8. Adding trailing
        // space to a case would break this sum.
        const std::string expected = std::string(kPayloadMismatch) + " at line 1 column " +
                                     std::to_string(std::string_view(text).size());
        EXPECT_EQ(read.error().display(), expected);
    }
}

// Faults of the line's own fields, reported at the token that caused them.
TEST(StratumMessage, FieldFailuresNameTheFaultAndPosition) {
    struct Case {
        std::string text;
        std::string description;
    };
    // Columns point to the last character consumed when the fault is noticed. A scalar is reported
    // at its end, so "7" after {"id": gives 6 + 3 = 9, while an array or object is reported at its
    // opening bracket, column 7. A repeated key is reported at the key itself, before its value.
    // Error code 26 fits a u8 and fails against the list of codes, but 300 fails earlier as not
    // being a u8. Empty input gives column 0, as nothing was consumed.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {R"({"id":1,"result":true)", "EOF while parsing an object at line 1 column 21"},
        {R"({"id":"7","result":true})", "invalid type: string \"7\", expected u32 at line 1 column 9"},
        {R"({"id":4294967296,"result":true})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16"},
        {R"({"id":-1,"result":true})", "invalid value: integer `-1`, expected u32 at line 1 column 8"},
        {R"({"id":1.5,"result":true})", "invalid type: floating point `1.5`, expected u32 at line 1 column 9"},
        {R"({"id":[1],"result":true})", "invalid type: sequence, expected u32 at line 1 column 7"},
        {R"({"id":1,"id":2,"result":true})", "duplicate field `id` at line 1 column 12"},
        {R"({"jsonrpc":"2.0","jsonrpc":"2.0","result":true})", "duplicate field `jsonrpc` at line 1 column 26"},
        {R"({"error":null,"error":null,"result":true})", "duplicate field `error` at line 1 column 21"},
        {R"({"jsonrpc":2,"result":true})", "invalid type: integer `2`, expected a string at line 1 column 12"},
        {R"({"id":2,"result":null,"error":[26,"x",null]})",
         "invalid value: 26, expected one of: 20, 21, 22, 23, 24, 25 at line 1 column 33"},
        {R"({"id":2,"result":null,"error":[300,"x",null]})",
         "invalid value: integer `300`, expected u8 at line 1 column 34"},
        {R"({"id":2,"result":null,"error":[21.0,"x",null]})",
         "invalid type: floating point `21.0`, expected u8 at line 1 column 35"},
        {R"({"id":2,"result":null,"error":[21,"x"]})",
         "invalid length 2, expected tuple struct StratumError with 3 elements at line 1 column 38"},
        {R"({"id":2,"result":null,"error":[21,"x",null,4]})",
         "invalid length 4, expected tuple struct StratumError with 3 elements at line 1 column 44"},
        {R"({"id":2,"result":null,"error":{"code":21,"message":"x"}})",
         "invalid type: map, expected tuple struct StratumError at line 1 column 31"},
        {R"({"id":1,"result":true} x)", "trailing characters at line 1 column 24"},
        {R"({"id":1,"result":true}{})", "trailing characters at line 1 column 23"},
        {R"([1])", "invalid type: sequence, expected struct StratumLine at line 1 column 1"},
        {R"("x")", "invalid type: string \"x\", expected struct StratumLine at line 1 column 3"},
        {R"({"id":1,"result":"unterminated)", "EOF while parsing a string at line 1 column 30"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = read_line(c.text);
        ASSERT_FALSE(read.ok()) << diagnostic(*read);
        // The full text is compared, so rewording a description or moving the point where a fault
        // is noticed shows up here.
        EXPECT_EQ(read.error().display(), c.description);
    }
    // The reader's own syntax descriptions still carry the position.
    auto bad = read_line(R"({"id":x})");
    ASSERT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().display().ends_with(" at line 1 column 7")) << bad.error().display();
}

// A hostile line nested far beyond any real message fails cleanly, wherever the
// nesting sits.
TEST(StratumMessage, DeepNestingFailsWithoutRecursion) {
    // Far more levels than a recursive parser could be expected to survive on an ordinary stack.
    const std::string deep_arrays(200000, '[');
    std::string deep_objects;
    // Each round opens one more object as the value of the last, giving 100000 levels in 500000
    // characters.
    for (int i = 0; i < 100000; ++i) deep_objects += "{\"a\":";
    // The nesting sits in the result, in the error's data and under an unknown key, so skipping an
    // ignored value must count depth too. None of the brackets is closed, so the depth limit has
    // to act before the end of input is reached, or the text would be an EOF error.
    const std::string cases[] = {
        R"({"result":)" + deep_arrays,
        R"({"id":1,"result":null,"error":[21,"x",)" + deep_arrays,
        R"({"x":)" + deep_objects,
    };
    for (const auto& text : cases) {
        auto read = read_line(text);
        ASSERT_FALSE(read.ok());
        // The exact column is left open, as it depends on how the levels are counted. The message
        // is cut to 200 characters to keep a failure readable.
        EXPECT_TRUE(read.error().display().starts_with("recursion limit exceeded at line 1 column "))
            << read.error().display().substr(0, 200);
    }
    // Real messages stay far below the limit: data nested a few levels reads.
    auto shallow = read_line(R"({"id":1,"result":null,"error":[21,"x",[[[[[[{"a":[[1]]}]]]]]]]})");
    EXPECT_TRUE(shallow.ok());
}

TEST(StratumMessage, WritingEscapesAndOmitsAbsentJsonrpc) {
    // Covers the quote, the backslash, control characters with a short escape (newline and tab),
    // one without (0x01), and a two-byte UTF-8 character.
    auto line = command(7, Cmd::Authorize{"a\"b\\c\nd\te\x01", "\xC3\xA9"});
    EXPECT_EQ(write(line), R"({"id":7,"method":"mining.authorize","params":["a\"b\\c\nd\te\u0001","é"],"error":null})");

    // Setting the field adds its key between params and error; above, an absent value left the key
    // out and did not write null.
    line.jsonrpc = "2.0";
    EXPECT_EQ(write(line), R"({"id":7,"method":"mining.authorize","params":["a\"b\\c\nd\te\u0001","é"],"jsonrpc":"2.0","error":null})");

    auto long_forms = command(std::nullopt, Cmd::MiningNotify{MiningNotifyLong{{"a", "b", "c", "d"}, {"x"}, {"e", "f", "g"}, true}});
    EXPECT_EQ(write(long_forms),
              R"({"id":null,"method":"mining.notify","params":["a","b","c","d",["x"],"e","f","g",true],"error":null})");
    EXPECT_EQ(write(result(1, StratumResult{StratumResult::Eth{false, "no"}})), R"({"id":1,"result":[false,"no"],"error":null})");

    // A text that is not UTF-8 cannot be written; the output is left alone.
    std::string out = "kept";
    // The byte 0xFF cannot occur in UTF-8. This overload fills a caller's string, so a failure
    // must not leave a half-written line in it.
    auto failed = write_line(command(1, Cmd::Authorize{"\xFF", "x"}), out);
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(out, "kept");
}

TEST(StratumMessage, DifficultyIsWrittenAsShortestFloatOrNull) {
    struct Case {
        float difficulty;
        const char* params;
    };
    // The digits are the shortest that identify the float: widening 0.1f to double first would
    // print 0.10000000149011612. Plain notation runs up to 1e12 and down to 1.5e-6, with exponents
    // from 1e13 and at 1e-7. These switch points differ from those of format_f32 below, so the two
    // formats are not interchangeable. JSON has no infinity or NaN, which is why they become null.
    const Case cases[] = {
        {1.0f, "[1.0]"},
        {0.1f, "[0.1]"},
        {1024.0f, "[1024.0]"},
        {-2.5f, "[-2.5]"},
        {0.0f, "[0.0]"},
        {1e12f, "[1000000000000.0]"},
        {1e13f, "[1e13]"},
        {1.4411519e17f, "[1.4411519e17]"},
        {1.5e-6f, "[0.0000015]"},
        {1e-7f, "[1e-7]"},
        {3.4028235e38f, "[3.4028235e38]"},
        {std::numeric_limits<float>::infinity(), "[null]"},
        {-std::numeric_limits<float>::infinity(), "[null]"},
        {std::numeric_limits<float>::quiet_NaN(), "[null]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        EXPECT_EQ(write(command(std::nullopt, Cmd::MiningSetDifficulty{c.difficulty})),
                  std::string(R"({"id":null,"method":"mining.set_difficulty","params":)") + c.params +
                      R"(,"error":null})");
    }
}

// Any finite difficulty survives writing and reading bit for bit.
TEST(StratumMessage, DifficultyRoundTripsExactly) {
    // A fixed seed repeats the same difficulties on each run, so a failure can be reproduced.
    std::mt19937 rng(7);
    // Without arguments the distribution spans the full 32-bit range, so signs, subnormals and
    // extreme exponents all can occur, which drawing ordinary decimal values would hardly reach.
    std::uniform_int_distribution<std::uint32_t> any_bits;
    for (int i = 0; i < 20000; ++i) {
        const float d = std::bit_cast<float>(any_bits(rng));
        // Patterns with all exponent bits set, about one in 256, are infinities or NaN. They are
        // written as null and carry no value to compare.
        if (!std::isfinite(d)) continue;
        auto read = read_line(write(command(std::nullopt, Cmd::MiningSetDifficulty{d})));
        ASSERT_TRUE(read.ok()) << read.error().display();
        // Throws if the line came back as another kind of command, so a wrong variant also fails
        // the test.
        const auto& got = std::get<Cmd::MiningSetDifficulty>(read->command()->value).difficulty;
        // Compares bit patterns because a float comparison treats -0.0 and 0.0 as equal and would
        // miss a lost sign.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(d)) << format_f32(d);
    }
}

TEST(StratumMessage, FloatTextForLogs) {
    struct Case {
        float value;
        const char* text;
    };
    // For logs, plain notation reaches 1e15 and switches to an exponent at 1e16; small values
    // switch between 0.0001 and 1e-5. Infinity and NaN get names here, where the wire format
    // writes null, and negative zero keeps its sign.
    const Case cases[] = {
        {1.0f, "1.0"},
        {0.25f, "0.25"},
        {-2.5f, "-2.5"},
        {0.0f, "0.0"},
        {-0.0f, "-0.0"},
        {1024.0f, "1024.0"},
        {123456.79f, "123456.79"},
        {1e15f, "1000000000000000.0"},
        {1e16f, "1e16"},
        {1e20f, "1e20"},
        {1.4411519e17f, "1.4411519e17"},
        {0.0001f, "0.0001"},
        {1e-5f, "1e-5"},
        {3.0517578e-5f, "3.0517578e-5"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_f32(c.value), c.text);
}

TEST(StratumMessage, DiagnosticRendering) {
    // The flag prints as Plain(Some(true)) because a plain result may also be null, which prints
    // as Plain(None) in the stale job case below.
    EXPECT_EQ(diagnostic(result(3, StratumResult{StratumResult::Plain{true}})),
              "StratumLine { id: Some(3), payload: StratumResult { result: Plain(Some(true)) }, jsonrpc: None, error: None }");

    struct Case {
        StratumLine line;
        const char* text;
    };
    // Optional fields print as Some or None, and strings are quoted and escaped, so a newline
    // shows as \n and cannot break a log line. A one-element tuple keeps a trailing comma, as in
    // (0.25,), and the pair in Authorize has its own parentheses inside the variant's. The error's
    // data prints as JSON inside Some, so a string there is quoted.
    const Case cases[] = {
        {command(std::nullopt, Cmd::MiningNotify{MiningNotifyShort{"7d2f", {11, 22, 33, 44}, 1712345678901}}, "2.0"),
         "StratumLine { id: None, payload: StratumCommand(MiningNotify(MiningNotifyShort(\"7d2f\", [11, 22, 33, 44], "
         "1712345678901))), jsonrpc: Some(\"2.0\"), error: None }"},
        {command(1, Cmd::Authorize{"a\"b", "x\n"}),
         "StratumLine { id: Some(1), payload: StratumCommand(Authorize((\"a\\\"b\", \"x\\n\"))), jsonrpc: None, error: None }"},
        {command(std::nullopt, Cmd::MiningSetDifficulty{0.25f}),
         "StratumLine { id: None, payload: StratumCommand(MiningSetDifficulty((0.25,))), jsonrpc: None, error: None }"},
        {command(std::nullopt, Cmd::SetExtranonce{SetExtranoncePlain{"a1b2c3d4", 4}}),
         "StratumLine { id: None, payload: StratumCommand(SetExtranonce(SetExtranoncePlain(\"a1b2c3d4\", 4))), jsonrpc: "
         "None, error: None }"},
        {command(2, Cmd::Subscribe{MiningSubscribeDefault{"zelvo-miner/0.1.0"}}),
         "StratumLine { id: Some(2), payload: StratumCommand(Subscribe(MiningSubscribeDefault(\"zelvo-miner/0.1.0\"))), "
         "jsonrpc: None, error: None }"},
        {command(2, Cmd::MiningSubmit{MiningSubmitShort{"a", "j", "00"}}),
         "StratumLine { id: Some(2), payload: StratumCommand(MiningSubmit(MiningSubmitShort(\"a\", \"j\", \"00\"))), "
         "jsonrpc: None, error: None }"},
        {result(2, StratumResult{StratumResult::Plain{}}, StratumError{StratumErrorCode::JobNotFound, "stale job", {}}),
         "StratumLine { id: Some(2), payload: StratumResult { result: Plain(None) }, jsonrpc: None, error: "
         "Some(StratumError(JobNotFound, \"stale job\", None)) }"},
        {result(std::nullopt, StratumResult{StratumResult::Eth{true, "v1"}},
                StratumError{StratumErrorCode::Unauthorized, "no", nlohmann::json("why")}),
         "StratumLine { id: None, payload: StratumResult { result: Eth(true, \"v1\") }, jsonrpc: None, error: "
         "Some(StratumError(Unauthorized, \"no\", Some(\"why\"))) }"},
        {result(0, StratumResult{StratumResult::Subscribe{{{"mining.notify", "1"}, {"a", "b"}}, "a1b2c3d4", 4}}),
         "StratumLine { id: Some(0), payload: StratumResult { result: Subscribe { subscriptions: [(\"mining.notify\", "
         "\"1\"), (\"a\", \"b\")], extranonce: \"a1b2c3d4\", nonce_size: 4 } }, jsonrpc: None, error: None }"},
    };
    for (const auto& c : cases) EXPECT_EQ(diagnostic(c.line), c.text);

    // The order must follow the numeric codes, because the loop below finds each name at code -
    // 20: code 21 takes index 1, JobNotFound.
    const char* names[] = {"Unknown", "JobNotFound", "DuplicateShare", "LowDifficultyShare", "Unauthorized", "NotSubscribed"};
    for (int code = 20; code <= 25; ++code) EXPECT_EQ(name(static_cast<StratumErrorCode>(code)), names[code - 20]);
}

}  // namespace
}  // namespace zelvo::stratum
