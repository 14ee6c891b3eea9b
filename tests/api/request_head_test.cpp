// The request reader of the API's server: where a head ends, what it says, and what
// it refuses (the server answers that status and closes).
#include "api/request_head.hpp"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

namespace zelvo::api {
namespace {

// Zero means that more bytes are needed, so a head cut after "\r\n\r" still gives 0. Otherwise the
// length runs through the empty line and leaves out what follows: 14 bytes of request line plus
// two CRLF pairs make 18, with or without "GET /next" behind them. A bare line feed ends a line
// too, and both endings may be mixed: 14 + 2 + 7 + 1 + 2 = 26 in the last case.
TEST(RequestHead, LengthIsFoundOnlyOnceTheEmptyLineHasArrived) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"", 0},
        {"GET / HTTP/1.1\r\n", 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n", 0},
        {"GET / HTTP/1.1\r\n\r", 0},
        {"GET / HTTP/1.1\r\n\r\n", 18},
        {"GET / HTTP/1.1\r\n\r\nGET /next", 18},
        {"GET / HTTP/1.1\nHost: a\n\nbody", 24},
        {"GET / HTTP/1.1\r\nHost: a\n\r\n", 26},
    };
    for (const auto& [data, length] : cases) EXPECT_EQ(head_length(data), length) << data;
    // The result counts bytes, not lines: three empty lines of 2, 1 and 2 bytes give 5, the offset
    // at which "GET" starts.
    EXPECT_EQ(leading_empty_lines("\r\n\n\r\nGET"), 5u);
    EXPECT_EQ(leading_empty_lines("\r"), 0u) << "the line end may not have arrived whole";
}

// One head that must parse, with the fields expected from it. The name doubles as the test's name,
// so it has to be unique in the suite and made of letters, digits and underscores.
struct ReadCase {
    const char* name;
    std::string head;
    std::string method;
    std::string path;
    // Empty when the head has no Authorization field. Otherwise it is the value without the blanks
    // around it, and the first field wins if there are several.
    std::optional<std::string> authorization;
    // Stays 0 when no length is given. A number too large for 64 bits is not refused here but held
    // at UINT64_MAX, so a later size limit can still turn it down.
    std::uint64_t content_length;
    bool transfer_encoding;
    // True by default for HTTP/1.1 and 1.2. "close" anywhere in the Connection list, in any letter
    // case, makes it false, and HTTP/1.0 gives false even when the client asks for keep-alive.
    bool keep_alive;
};

// GoogleTest finds this overload through the type's namespace and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class RequestHeadRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RequestHeadRead, Fields) {
    const ReadCase& c = GetParam();
    const auto parsed = parse_request_head(c.head);
    // The refusal's reason is read only when the assertion fails. On success that std::get would
    // throw, because the variant then holds a RequestHead.
    ASSERT_TRUE(std::holds_alternative<RequestHead>(parsed)) << std::get<HeadRefusal>(parsed).reason;
    const RequestHead& head = std::get<RequestHead>(parsed);
    EXPECT_EQ(head.method, c.method);
    EXPECT_EQ(head.path, c.path);
    EXPECT_EQ(head.authorization, c.authorization);
    EXPECT_EQ(head.content_length, c.content_length);
    EXPECT_EQ(head.transfer_encoding, c.transfer_encoding);
    EXPECT_EQ(head.keep_alive, c.keep_alive);
}

// The path is cut at "?" or "#" and then percent-decoded: "%6d" becomes "m", while the incomplete
// "%2" stays as it is. Repeated Content-Length fields pass as long as they agree, as the two 12s
// do.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadRead,
    ::testing::Values(
        ReadCase{"plain", "GET /metrics HTTP/1.1\r\nHost: a\r\n\r\n", "GET", "/metrics", {}, 0, false, true},
        ReadCase{"query_and_fragment", "GET /metrics?x=1#y HTTP/1.1\r\n\r\n", "GET", "/metrics", {}, 0, false, true},
        ReadCase{"percent_decoded", "GET /%6detrics%2 HTTP/1.1\r\n\r\n", "GET", "/metrics%2", {}, 0, false, true},
        ReadCase{"bare_line_feeds", "HEAD / HTTP/1.1\nauthorization:   Bearer t  \n\n", "HEAD", "/", "Bearer t", 0,
                 false, true},
        ReadCase{"first_authorization_counts",
                 "GET / HTTP/1.1\r\nAuthorization: Bearer a\r\nAUTHORIZATION: Bearer b\r\n\r\n", "GET", "/",
                 "Bearer a", 0, false, true},
        ReadCase{"body", "POST / HTTP/1.1\r\nContent-Length: 12\r\ncontent-length: 12\r\n\r\n", "POST", "/", {}, 12,
                 false, true},
        ReadCase{"huge_body", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "POST", "/", {},
                 UINT64_MAX, false, true},
        ReadCase{"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", "POST", "/", {}, 0, true, true},
        ReadCase{"connection_close", "GET / HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", "GET", "/", {}, 0,
                 false, false},
        ReadCase{"http_1_0", "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "GET", "/", {}, 0, false, false},
        ReadCase{"later_minor_version", "GET / HTTP/1.2\r\n\r\n", "GET", "/", {}, 0, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One head that must be refused, with the status the client is to get: 400 for a head that breaks
// the syntax, 505 for a well-formed version whose major number is not 1.
struct RefusalCase {
    const char* name;
    std::string head;
    int status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class RequestHeadRefused : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RequestHeadRefused, Status) {
    const auto parsed = parse_request_head(GetParam().head);
    // This has to stop the test on failure, since std::get below throws if the head was accepted.
    ASSERT_TRUE(std::holds_alternative<HeadRefusal>(parsed));
    EXPECT_EQ(std::get<HeadRefusal>(parsed).status, GetParam().status);
}

// The "binary" case passes its length of 11 because it holds zero bytes: built from the literal
// alone, the string would end after four bytes. "http/1.1" in lower case counts as bad syntax and
// gives 400, not 505. Two different lengths, or a length beside Transfer-Encoding, leave the end
// of the body ambiguous and are refused.
INSTANTIATE_TEST_SUITE_P(
    Heads, RequestHeadRefused,
    ::testing::Values(RefusalCase{"no_version", "GET /metrics\r\n\r\n", 400},
                      RefusalCase{"two_spaces", "GET  /metrics HTTP/1.1\r\n\r\n", 400},
                      RefusalCase{"trailing_word", "GET /metrics HTTP/1.1 x\r\n\r\n", 400},
                      RefusalCase{"lower_case_version", "GET / http/1.1\r\n\r\n", 400},
                      RefusalCase{"control_in_method", std::string("G\x01T / HTTP/1.1\r\n\r\n"), 400},
                      RefusalCase{"control_in_target", std::string("GET /\x7f HTTP/1.1\r\n\r\n"), 400},
                      RefusalCase{"carriage_return_inside", "GET / HTTP/1.1\rHost: a\r\n\r\n", 400},
                      RefusalCase{"binary", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\n\n", 11), 400},
                      RefusalCase{"field_without_colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400},
                      RefusalCase{"space_before_colon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
                      RefusalCase{"empty_name", "GET / HTTP/1.1\r\n: a\r\n\r\n", 400},
                      RefusalCase{"folded_field", "GET / HTTP/1.1\r\nX-A: 1\r\n 2\r\n\r\n", 400},
                      RefusalCase{"control_in_value", std::string("GET / HTTP/1.1\r\nX-A: \x01\r\n\r\n"), 400},
                      RefusalCase{"length_not_a_number", "GET / HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400},
                      RefusalCase{"negative_length", "GET / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
                      RefusalCase{"two_lengths", "GET / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
                                  400},
                      RefusalCase{"length_and_chunked",
                                  "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
                      RefusalCase{"http_2", "GET / HTTP/2.0\r\n\r\n", 505},
                      RefusalCase{"http_0_9_style", "GET / HTTP/0.9\r\n\r\n", 505}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelvo::api
