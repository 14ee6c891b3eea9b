// A raw HTTP/1.1 client for tests: one TCP connection to 127.0.0.1 that sends the
// bytes it is given and reads answers as the server wrote them, so that tests can
// send what no well-behaved client would (broken heads, bodies, pipelined requests,
// silence). Every wait is bounded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvo::test {

struct HttpAnswer {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first field of that name (any case); "" when there is none.
    std::string header(std::string_view name) const;
};

// "METHOD PATH HTTP/1.1", a Host field, the token as "Authorization: Bearer ...",
// then `fields` (each "Name: value") and the empty line.
std::string http_request(std::string_view method, std::string_view path, std::optional<std::string_view> token = {},
                         const std::vector<std::string>& fields = {});

class HttpConnection {
public:
    using Limit = std::chrono::milliseconds;
    static constexpr Limit kWait{5000};

    explicit HttpConnection(std::uint16_t port, Limit limit = kWait);
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    bool connected() const;
    bool send(std::string_view bytes, Limit limit = kWait);

    // The next answer; nullopt when the connection ends or `limit` passes first, or
    // what arrives is no answer. After a HEAD request (`head_request`) no body follows.
    std::optional<HttpAnswer> read_answer(bool head_request = false, Limit limit = kWait);

    // Whether the server ends the connection (closes or resets it) within `limit`;
    // whatever arrives before is dropped.
    bool ends_within(Limit limit = kWait);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zelvo::test
