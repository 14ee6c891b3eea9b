// The line codec: cutting, decoding and encoding lines.
#include "stratum/codec.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "accepted_line.hpp"

namespace zelvo::stratum {
namespace {

// A codec with its buffer, fed the way the framed reader feeds it.
struct Decoder {
    // Comes first so that a test can set its own length limit by aggregate initialization, Decoder
    // d{StratumCodec(limit)}, while the buffer keeps its default.
    StratumCodec codec;
    // The 8192 is a starting size and no cap: LineOfSeveralMegabytes sends a 6 MB line through
    // this same buffer.
    LineBuffer buffer{8192};

    void feed(std::string_view bytes) { buffer.append(bytes); }

    // Everything decode() gives until it asks for more bytes.
    std::vector<DecodedLine> drain() {
        // An error is an item like a line is, so the loop goes on past it and collects the lines
        // behind it; only an empty result ends it.
        std::vector<DecodedLine> out;
        while (auto item = codec.decode(buffer)) out.push_back(std::move(*item));
        return out;
    }
    // What drain() is for an open stream, this is for a closed one: decode_eof() also gives out a
    // last line that has no newline.
    std::vector<DecodedLine> drain_eof() {
        std::vector<DecodedLine> out;
        while (auto item = codec.decode_eof(buffer)) out.push_back(std::move(*item));
        return out;
    }
};

StratumLine line_of(const DecodedLine& item) {
    if (!item.ok()) ADD_FAILURE() << item.error().diagnostic();
    const StratumLine* line = item.ok() ? &item.value() : nullptr;
    return line ? *line : StratumLine{};
}

StratumCodecError error_of(const DecodedLine& item) {
    if (item.ok()) ADD_FAILURE() << diagnostic(item.value());
    return item.ok() ? StratumCodecError::line_encode() : item.error();
}

TEST(StratumCodec, LineEndings) {
    struct Case {
        const char* name;
        std::string bytes;
        int lines;
    };
    const Case cases[] = {
        {"newline", kAccepted + "\n", 1},
        {"crlf", kAccepted + "\r\n", 1},
        // One carriage return is removed; the other is white space after the object.
        {"two carriage returns", kAccepted + "\r\r\n", 1},
        {"two lines", kAccepted + "\n" + kAccepted + "\r\n", 2},
        {"incomplete", kAccepted, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new decoder for each case, so that bytes left over from one cannot run into the next.
        Decoder d;
        d.feed(c.bytes);
        auto items = d.drain();
        ASSERT_EQ(items.size(), static_cast<std::size_t>(c.lines));
        for (const auto& item : items) EXPECT_EQ(line_of(item), accepted_line());
    }
}

// However the bytes are cut into reads, the same lines come out, each as soon as its
// newline has arrived.
TEST(StratumCodec, AnySplitOfTheStreamGivesTheSameLines) {
    // The first line is 35 bytes long, so cut 36 ends the first read on its carriage return and
    // leaves the newline to the next one.
    const std::string stream = kAccepted + "\r\n" + R"({"method":"set_extranonce","params":["a1b2"]})" + "\n";
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        // After the cut the rest arrives byte by byte, in threes, or in one go; substr() shortens
        // the last piece where the stream ends.
        for (std::size_t piece : {std::size_t{1}, std::size_t{3}, stream.size()}) {
            Decoder d;
            std::vector<DecodedLine> items;
            // At cut 0 this feeds nothing, and the drain after it must come back empty without
            // harm to what follows. At the last cut everything is fed here and the loop below does
            // not run.
            d.feed(stream.substr(0, cut));
            for (auto& item : d.drain()) items.push_back(std::move(item));
            for (std::size_t at = cut; at < stream.size(); at += piece) {
                d.feed(stream.substr(at, piece));
                for (auto& item : d.drain()) items.push_back(std::move(item));
            }
            ASSERT_EQ(items.size(), 2u) << "cut " << cut << " piece " << piece;
            EXPECT_EQ(line_of(items[0]), accepted_line());
            EXPECT_TRUE(line_of(items[1]).command());
            EXPECT_TRUE(d.buffer.empty());
        }
    }
}

TEST(StratumCodec, BlankLineIsAParseError) {
    for (const char* blank : {"\n", "\r\n"}) {
        Decoder d;
        d.feed(blank);
        auto items = d.drain();
        // A blank line is not skipped: it gives exactly one item, and that item is an error.
        ASSERT_EQ(items.size(), 1u);
        const auto error = error_of(items[0]);
        EXPECT_EQ(error.kind(), StratumCodecError::Kind::JsonParseError);
        // The text ends with the faulty line itself, here empty. It is the same for both inputs
        // because the carriage return is cut off before parsing.
        EXPECT_EQ(error.text(), "EOF while parsing a value at line 1 column 0: ");
    }
}

TEST(StratumCodec, ParseErrorCarriesDescriptionAndLine) {
    Decoder d;
    d.feed("{\"id\":4}\r\n" + kAccepted + "\n");
    auto items = d.drain();
    ASSERT_EQ(items.size(), 2u);
    const auto error = error_of(items[0]);
    // Column 8 is the length of {"id":4}; neither the count nor the quoted line includes the
    // carriage return.
    EXPECT_EQ(error.text(),
              "data did not match any variant of untagged enum StratumLinePayload at line 1 column 8: {\"id\":4}");
    EXPECT_EQ(error.display(), "Some error occured");
    // The diagnostic puts the text in quotes and escapes the quotes inside it, unlike text(),
    // which gives it raw.
    EXPECT_EQ(error.diagnostic(),
              "JsonParseError(\"data did not match any variant of untagged enum StratumLinePayload at line 1 column 8: "
              "{\\\"id\\\":4}\")");
    // The faulty line is gone; what follows it is intact.
    EXPECT_EQ(line_of(items[1]), accepted_line());
}

TEST(StratumCodec, BytesThatAreNotUtf8AreASplitError) {
    Decoder d;
    // The byte 0xFF cannot occur in UTF-8. It sits inside a string of otherwise well-formed JSON,
    // so the encoding alone makes the line fail, and the kind is not JsonParseError.
    d.feed("{\"id\":1,\"result\":\"\xFF\"}\n");
    auto items = d.drain();
    ASSERT_EQ(items.size(), 1u);
    const auto error = error_of(items[0]);
    EXPECT_EQ(error.kind(), StratumCodecError::Kind::LineSplitError);
    EXPECT_EQ(error.diagnostic(), "LineSplitError");
    EXPECT_EQ(error.display(), "Some error occured");
}

TEST(StratumCodec, EndOfStream) {
    struct Case {
        const char* name;
        std::string bytes;
        int lines;
    };
    // At the end of the stream a lone carriage return counts as nothing, whereas "\r\n" is a blank
    // line and an error. After text it is removed, as it is before a newline.
    const Case cases[] = {
        {"empty", "", 0},
        {"lone carriage return", "\r", 0},
        {"last line without newline", kAccepted, 1},
        {"last line ending in carriage return", kAccepted + "\r", 1},
        {"complete lines, then a partial one", kAccepted + "\n" + kAccepted + "\n" + kAccepted, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.feed(c.bytes);
        // There is no drain() before this, so decode_eof() has to hand out the complete lines
        // itself before it turns to the remainder.
        auto items = d.drain_eof();
        ASSERT_EQ(items.size(), static_cast<std::size_t>(c.lines));
        for (const auto& item : items) EXPECT_EQ(line_of(item), accepted_line());
    }
    // A last partial line that does not read is still reported.
    Decoder d;
    d.feed("{\"id\":");
    // While the stream is open the partial line just waits in the buffer; only the end of the
    // stream turns it into an error.
    EXPECT_TRUE(d.drain().empty());
    auto items = d.drain_eof();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(error_of(items[0]).text(), "EOF while parsing a value at line 1 column 6: {\"id\":");
}

TEST(StratumCodec, LineOfSeveralMegabytes) {
    // A subscribe answer with a 6 MB extranonce text, fed in 64 KiB pieces.
    const std::string extranonce(6 << 20, 'a');
    const std::string text = R"({"id":0,"result":[[],")" + extranonce + R"(",4],"error":null})" + "\n";
    Decoder d;
    std::vector<DecodedLine> items;
    // The newline is the very last byte, so the first 96 pieces give no item and the 97th gives
    // the whole line.
    for (std::size_t at = 0; at < text.size(); at += 65536) {
        d.feed(std::string_view(text).substr(at, 65536));
        for (auto& item : d.drain()) items.push_back(std::move(item));
    }
    ASSERT_EQ(items.size(), 1u);
    const auto line = line_of(items[0]);
    ASSERT_TRUE(line.result());
    EXPECT_EQ(std::get<StratumResult::Subscribe>(line.result()->value).extranonce, extranonce);
}

// A line may not grow without bound: past the limit it fails, whether its newline
// has arrived or not, and what was buffered is dropped.
TEST(StratumCodec, OverlongLineIsASplitError) {
    // That is 35 + 1 = 36 bytes. The newline is not counted, but the carriage return is.
    const std::size_t limit = kAccepted.size() + 1;  // the line and a carriage return
    {
        Decoder d{StratumCodec(limit)};
        d.feed(kAccepted + "\r\n" + kAccepted + "\n");
        // The limit holds for each line, not for the buffer, which here takes 73 bytes at once.
        auto items = d.drain();
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(line_of(items[0]), accepted_line());
        EXPECT_EQ(line_of(items[1]), accepted_line());
    }
    {
        Decoder d{StratumCodec(limit)};
        // 35 + 2 = 37 bytes stand before the newline, one too many, although the carriage return
        // would be removed afterwards.
        d.feed(kAccepted + " \r\n");
        auto items = d.drain();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(error_of(items[0]).kind(), StratumCodecError::Kind::LineSplitError);
        EXPECT_TRUE(d.buffer.empty());
    }
    {
        Decoder d{StratumCodec(limit)};
        d.feed(std::string(limit, ' '));
        EXPECT_TRUE(d.drain().empty()) << "at the limit the line may still end";
        // The 37th byte without a newline: no ending could bring the line back within the limit,
        // so it fails now.
        d.feed(" ");
        auto items = d.drain();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(error_of(items[0]).kind(), StratumCodecError::Kind::LineSplitError);
        EXPECT_TRUE(d.buffer.empty());
    }
}

TEST(StratumCodec, EncodeAppendsOneLine) {
    StratumCodec codec;
    LineBuffer buffer;
    buffer.append("before\n");
    auto line = make_command_line(1, StratumCommand::Authorize{"multi\nline\r\naddress", "x"});
    ASSERT_TRUE(codec.encode(line, buffer));
    ASSERT_TRUE(codec.encode(accepted_line(), buffer));
    EXPECT_EQ(buffer.view(), "before\n"
                             R"({"id":1,"method":"mining.authorize","params":["multi\nline\r\naddress","x"],"error":null})"
                             "\n" +
                                 kAccepted + "\n");

    // What is encoded decodes to the same lines.
    Decoder d;
    d.feed(buffer.view().substr(7));
    auto items = d.drain();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(line_of(items[0]), line);
    EXPECT_EQ(line_of(items[1]), accepted_line());
}

TEST(StratumCodec, EncodeFailureAppendsNothing) {
    StratumCodec codec;
    LineBuffer buffer;
    buffer.append("kept");
    auto encoded = codec.encode(make_command_line(1, StratumCommand::Authorize{"\xC3", "x"}), buffer);
    ASSERT_FALSE(encoded);
    EXPECT_EQ(encoded.error().kind(), StratumCodecError::Kind::JsonEncodeError);
    EXPECT_EQ(encoded.error().diagnostic(), "JsonEncodeError");
    EXPECT_EQ(buffer.view(), "kept");
}

TEST(StratumCodec, ErrorRenderings) {
    const StratumCodecError io(std::make_error_code(std::errc::connection_reset));
    EXPECT_EQ(io.kind(), StratumCodecError::Kind::Io);
    EXPECT_EQ(io.display(), "Some error occured");
    // The system's wording differs between platforms, so only the prefix is fixed here and the
    // message is looked up at run time.
    EXPECT_TRUE(io.diagnostic().starts_with("Io(")) << io.diagnostic();
    EXPECT_NE(io.diagnostic().find(std::make_error_code(std::errc::connection_reset).message()), std::string::npos);

    const StratumCodecError zero(write_zero_error());
    EXPECT_EQ(zero.io_error().message(), "failed to write frame to transport");
    EXPECT_NE(zero.diagnostic().find("\"failed to write frame to transport\""), std::string::npos);

    // Turning the codec error into the general Error must keep both renderings.
    const Error as_error = StratumCodecError::json_parse("x");
    EXPECT_EQ(as_error.display(), "Some error occured");
    EXPECT_EQ(as_error.diagnostic(), "JsonParseError(\"x\")");
    EXPECT_EQ(StratumCodecError::line_encode().diagnostic(), "LineEncodeError");
}

TEST(LineBuffer, KeepsBytesInOrderAcrossConsumeAndGrowth) {
    LineBuffer buffer(16);
    std::string expected;
    for (int round = 0; round < 200; ++round) {
        // Chunks are 1 to 37 bytes long, so many exceed the 16 the buffer starts with, and the
        // changing letter shows up misplaced bytes.
        const std::string chunk(static_cast<std::size_t>(round % 37 + 1), static_cast<char>('a' + round % 26));
        buffer.append(chunk);
        expected += chunk;
        // A third goes each round, rounded down: "a" loses nothing, "abb" becomes "bb", "bbccc"
        // becomes "bccc". Something always remains, so growth has to carry live bytes along.
        const std::size_t drop = expected.size() / 3;
        buffer.consume(drop);
        expected.erase(0, drop);
        ASSERT_EQ(buffer.view(), expected) << "round " << round;
    }
    auto space = buffer.prepare(100);
    EXPECT_GE(space.size(), 100u);
    space[0] = 'z';
    // Only the committed byte joins the content; the rest of the prepared space stays out of view.
    buffer.commit(1);
    EXPECT_EQ(buffer.view(), expected + "z");
}

}  // namespace
}  // namespace zelvo::stratum
