/*
 * Finds where a request's head ends and turns it into a RequestHead or a refusal with a status.
 * The functions keep no state: head_length and leading_empty_lines only measure a buffer, and
 * parse_request_head works on the slice so measured. Empty lines in front have to be skipped
 * first, or the request line would be read as empty and refused. Parsing cuts line after line off
 * a shrinking view with next_line; the first broken rule ends it, and text is copied only into the
 * result.
 */
#include "api/request_head.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace zelvo::api {

namespace {

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char); }

// Visible ASCII, no space.
bool is_target(std::string_view text) {
    // Bytes from 0x80 up fail whether char is signed (negative, so not above 0x20) or unsigned
    // (not below 0x7f).
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// Field values: anything but control characters (tab allowed; bytes above 0x7f too).
bool is_field_value(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        // The cast matters where char is signed: byte 0xc3 would be negative there and fail the
        // 0x20 test.
        const auto u = static_cast<unsigned char>(c);
        return u == '\t' || (u >= 0x20 && u != 0x7f);
    });
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    // A blank text becomes an empty view; returning here also keeps npos out of the arithmetic
    // below.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// %XX sequences decoded; a '%' without two hex digits stays as it is.
std::string percent_decoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie inside the text: in "%41" i + 2 is 2, below the size 3, and the
        // result is 'A'; in "%4" it is not below 2, so the '%' is copied. Decoding is a single
        // pass: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// One line of the head without its line end; nullopt when it holds a CR elsewhere.
std::optional<std::string_view> next_line(std::string_view& rest) {
    // The line is cut off the front of `rest`, so repeated calls walk through the head. Without a
    // '\n' the whole remainder is the line and `rest` ends up empty.
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    // Only one CR belongs to the line end: "a\r\r\n" still holds a CR after this and is refused.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    return line;
}

// 1*DIGIT; nullopt otherwise. Values beyond 64 bits saturate.
std::optional<std::uint64_t> content_length_of(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars leaves `value` untouched on overflow, so without this line a huge length would
    // read as 0. The digit check above rules out its other failures.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    return value;
}

// Whether a Connection field's comma-separated options include `option`.
bool has_option(std::string_view value, std::string_view option) {
    while (!value.empty()) {
        const auto comma = value.find(',');
        if (equals_ignoring_case(trim(value.substr(0, comma)), option)) return true;
        value.remove_prefix(comma == std::string_view::npos ? value.size() : comma + 1);
    }
    return false;
}

}  // namespace

std::size_t head_length(std::string_view data) {
    // The empty line is "\r\n" or "\n" after the line end of the last line.
    const auto crlf = data.find("\n\r\n");
    const auto lf = data.find("\n\n");
    const std::size_t at_crlf = crlf == std::string_view::npos ? std::string_view::npos : crlf + 3;
    const std::size_t at_lf = lf == std::string_view::npos ? std::string_view::npos : lf + 2;
    // npos is the largest size_t, so the minimum is the earlier end found, and npos only when
    // there is neither. In "GET / HTTP/1.1\r\n\r\n" the CRLF pattern starts at 15, which gives 18,
    // the length of the whole text.
    const std::size_t end = std::min(at_crlf, at_lf);
    return end == std::string_view::npos ? 0 : end;
}

// Counts bytes, not lines: "\r\n\nGET" gives 3. A lone '\r' at the end of the data is not counted.
std::size_t leading_empty_lines(std::string_view data) {
    std::size_t skipped = 0;
    for (;;) {
        if (data.substr(skipped).starts_with("\r\n")) {
            skipped += 2;
        } else if (data.substr(skipped).starts_with("\n")) {
            skipped += 1;
        } else {
            return skipped;
        }
    }
}

std::variant<RequestHead, HeadRefusal> parse_request_head(std::string_view head) {
    const HeadRefusal bad{400, "malformed request"};
    std::string_view rest = head;

    // METHOD SP TARGET SP HTTP/d.d
    const auto request_line = next_line(rest);
    if (!request_line) return bad;
    const auto first_space = request_line->find(' ');
    // Without a first space this search finds none either. The version takes everything after the
    // second space, so a third space in the line fails the form check below.
    const auto second_space = request_line->find(' ', first_space == std::string_view::npos ? 0 : first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos) return bad;
    const std::string_view method = request_line->substr(0, first_space);
    const std::string_view target = request_line->substr(first_space + 1, second_space - first_space - 1);
    const std::string_view version = request_line->substr(second_space + 1);
    if (!is_token(method) || !is_target(target)) return bad;
    const bool version_form = version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' &&
                              version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
    if (!version_form) return bad;
    if (version[5] != '1') return HeadRefusal{505, "only HTTP/1.0 and HTTP/1.1 are served"};

    RequestHead out;
    out.method = std::string(method);
    // The query is cut off before decoding, so an encoded '?' stays in the path: "/a%3Fb?c" gives
    // "/a?b".
    out.path = percent_decoded(target.substr(0, target.find_first_of("?#")));
    // HTTP/1.0 starts out as closing, and nothing below sets `close` back to false, so
    // "Connection: keep-alive" has no effect there.
    bool close = version[7] == '0';
    bool has_length = false;

    for (;;) {
        const auto line = next_line(rest);
        if (!line) return bad;
        // An exhausted `rest` yields an empty line as well, so the loop ends even if the closing
        // empty line is not in `head`.
        if (line->empty()) break;  // the empty line that ends the head
        const auto colon = line->find(':');
        if (colon == std::string_view::npos) return bad;
        const std::string_view name = line->substr(0, colon);
        const std::string_view value = trim(line->substr(colon + 1));
        // No name, space before the colon, or a folded continuation line.
        if (!is_token(name) || !is_field_value(value)) return bad;

        if (equals_ignoring_case(name, "Authorization")) {
            if (!out.authorization) out.authorization = std::string(value);
        } else if (equals_ignoring_case(name, "Content-Length")) {
            const auto length = content_length_of(value);
            // Repeated fields must agree: 5 and 5 pass, 5 and 6 do not. `has_length` is needed
            // because content_length is 0 both before the field is seen and when it says 0.
            if (!length || (has_length && *length != out.content_length)) return bad;
            out.content_length = *length;
            has_length = true;
        } else if (equals_ignoring_case(name, "Transfer-Encoding")) {
            out.transfer_encoding = true;
        } else if (equals_ignoring_case(name, "Connection")) {
            if (has_option(value, "close")) close = true;
        }
    }
    // Two ways to say where the body ends: a request that may be read two ways.
    if (has_length && out.transfer_encoding) return bad;
    out.keep_alive = !close;
    return out;
}

}  // namespace zelvo::api
