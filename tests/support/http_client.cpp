/*
 * Runs Asio's asynchronous operations one at a time on a private io_context, which gives each
 * blocking call a time limit. Bytes from the socket gather in one buffer that read_answer and
 * ends_within share. read_answer takes one answer off its front and leaves the rest, so answers to
 * pipelined requests come out in the order they arrived. The constructor only records whether it
 * connected, so callers ask connected() before they send.
 */
#include "support/http_client.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

namespace zelvo::test {

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The size check comes first because std::equal reads as many characters of `b` as `a` has. The
// casts are needed since std::tolower is undefined for negative char values.
bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Ended stands for whatever error the socket reports, a reset as well as an orderly close.
enum class Read { Data, Ended, TimedOut };

}  // namespace

std::string HttpAnswer::header(std::string_view name) const {
    for (const auto& [field, value] : headers)
        if (same_ignoring_case(field, name)) return value;
    return "";
}

// Fields are copied as given, so a test can pass a malformed one. A body, and the field giving its
// length, are up to the caller.
std::string http_request(std::string_view method, std::string_view path, std::optional<std::string_view> token,
                         const std::vector<std::string>& fields) {
    std::string out = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (token) out += "Authorization: Bearer " + std::string(*token) + "\r\n";
    for (const auto& field : fields) out += field + "\r\n";
    return out + "\r\n";
}

struct HttpConnection::Impl {
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context io;
    tcp::socket socket{io};
    std::string received;
    bool connected = false;

    // Runs the operation started on `io` until it has completed or `limit` passed;
    // an operation still running is cancelled. Whether it completed in time.
    bool run(Limit limit, const bool& done) {
        // An io_context that ran out of work stays stopped, and run_for would return at once
        // without this.
        io.restart();
        io.run_for(limit);
        if (done) return true;
        std::error_code ignored;
        // The handler writes to locals of the calling method, so it must have run before this
        // returns. Cancelling makes it complete with an error, and the second run() carries it
        // out; otherwise a later run would write into a dead stack frame.
        socket.cancel(ignored);
        io.restart();
        io.run();
        return false;
    }

    Read read_more(Clock::time_point deadline) {
        // The cast drops fractions: with 0.9 ms left the result is 0, which counts as timed out.
        const auto left = std::chrono::duration_cast<Limit>(deadline - Clock::now());
        if (left <= Limit::zero()) return Read::TimedOut;
        char chunk[4096];
        bool done = false;
        std::error_code error;
        std::size_t count = 0;
        socket.async_read_some(asio::buffer(chunk), [&](std::error_code ec, std::size_t n) {
            done = true;
            error = ec;
            count = n;
        });
        if (!run(left, done)) return Read::TimedOut;
        received.append(chunk, count);
        return error ? Read::Ended : Read::Data;
    }
};

HttpConnection::HttpConnection(std::uint16_t port, Limit limit) : impl_(std::make_unique<Impl>()) {
    bool done = false;
    std::error_code error;
    impl_->socket.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](std::error_code ec) {
        done = true;
        error = ec;
    });
    // run() has to be evaluated first, since the handler it runs is what sets `error`.
    impl_->connected = impl_->run(limit, done) && !error;
}

HttpConnection::~HttpConnection() = default;

bool HttpConnection::connected() const { return impl_->connected; }

bool HttpConnection::send(std::string_view bytes, Limit limit) {
    bool done = false;
    std::error_code error;
    asio::async_write(impl_->socket, asio::buffer(bytes), [&](std::error_code ec, std::size_t) {
        done = true;
        error = ec;
    });
    return impl_->run(limit, done) && !error;
}

std::optional<HttpAnswer> HttpConnection::read_answer(bool head_request, Limit limit) {
    // One deadline covers head and body together, so a server that trickles bytes cannot stretch
    // the wait.
    const auto deadline = Clock::now() + limit;
    std::string& in = impl_->received;
    std::size_t head_end;
    // The buffer is searched before anything is read, so an answer left from an earlier read needs
    // no socket. Searching from the start each time also finds an end mark split across two reads.
    while ((head_end = in.find("\r\n\r\n")) == std::string::npos) {
        if (impl_->read_more(deadline) != Read::Data) return std::nullopt;
    }

    HttpAnswer answer;
    // Keeps the line end of the last head line, so the loop below finds one for each line. For
    // "HTTP/1.1 200 OK" without fields, head_end is 15 and head has 17 characters; the loop would
    // start at 17 and does not run.
    const std::string head = in.substr(0, head_end + 2);
    // "HTTP/1.1 200 OK"; "HTTP/1.0 ..." from a server asked in HTTP/1.0 (whose answer
    // then ends with the connection, never in chunks).
    if (!(head.starts_with("HTTP/1.1 ") || head.starts_with("HTTP/1.0 ")) || head.size() < 12) return std::nullopt;
    // The status is characters 9 to 11. Parsing must stop exactly at 12, so "20x" is refused.
    const auto [end, ec] = std::from_chars(head.data() + 9, head.data() + 12, answer.status);
    if (ec != std::errc() || end != head.data() + 12) return std::nullopt;
    for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
        const std::size_t line_end = head.find("\r\n", at);
        const std::string line = head.substr(at, line_end - at);
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) return std::nullopt;
        const std::size_t value_at = line.find_first_not_of(' ', colon + 1);
        answer.headers.emplace_back(line.substr(0, colon), value_at == std::string::npos ? "" : line.substr(value_at));
        at = line_end + 2;
    }
    in.erase(0, head_end + 4);

    // An answer to HEAD may carry a Content-Length with no body behind it; waiting for those bytes
    // would run into the deadline.
    if (!head_request) {
        const std::string length_text = answer.header("Content-Length");
        if (length_text.empty()) {
            // The body ends with the connection.
            while (impl_->read_more(deadline) == Read::Data) {
            }
            answer.body = std::move(in);
            // A moved-from string has unspecified content, so it is emptied explicitly.
            in.clear();
            return answer;
        }
        const std::size_t length = std::stoul(length_text);
        while (in.size() < length) {
            if (impl_->read_more(deadline) != Read::Data) return std::nullopt;
        }
        answer.body = in.substr(0, length);
        in.erase(0, length);
    }
    return answer;
}

bool HttpConnection::ends_within(Limit limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Also drops what earlier reads left over. The deadline stays the same through the loop,
        // so a server that keeps sending still leads to false.
        impl_->received.clear();
        switch (impl_->read_more(deadline)) {
            case Read::Data: break;
            case Read::Ended: return true;
            case Read::TimedOut: return false;
        }
    }
}

}  // namespace zelvo::test
