// The head of an HTTP/1.x request (request line and header fields) as the API's
// own server reads it (http_server.cpp): strictly, since whoever reaches the
// port may send anything, and only the fields the API needs.
//
//   "GET /metrics?x HTTP/1.1\r\nAuthorization: Bearer t\r\n\r\n"
//     -> method "GET", path "/metrics", authorization "Bearer t", keep_alive
//
// Lines may end with CR LF or LF alone. Refused with 400: a request line that is not
// METHOD SP TARGET SP HTTP/d.d, a field line without a name and a colon (or with
// space before the colon), a folded field line, control characters, a Content-Length
// that is not a number or repeated with another value, Content-Length together with
// Transfer-Encoding. A well-formed version other than 1.x gets 505.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelvo::api {

struct RequestHead {
    std::string method;
    std::string path;  // percent-decoded, without the query
    std::optional<std::string> authorization;  // the first such field; secret
    std::uint64_t content_length = 0;  // the largest value when it does not fit
    bool transfer_encoding = false;    // a body whose end this server does not look for
    bool keep_alive = false;           // HTTP/1.1 without "Connection: close"
};

struct HeadRefusal {
    int status = 400;
    std::string_view reason;  // for the answer's body; never the request's text
};

// The length of the head at the start of `data`, up to and including the empty
// line that ends it; 0 while that line has not arrived.
std::size_t head_length(std::string_view data);

// The empty lines a client may send before a request (after a body, say).
std::size_t leading_empty_lines(std::string_view data);

// `head`: as head_length measures it.
std::variant<RequestHead, HeadRefusal> parse_request_head(std::string_view head);

}  // namespace zelvo::api
