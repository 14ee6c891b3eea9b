// A small local pool bridge: accepts miners on 127.0.0.1, answers subscribe and
// authorize, sends a difficulty, an optional extranonce and a fresh random job
// every few seconds, and judges every submitted share with the proof of work.
//
//   accept loop ──▶ Connection (one per miner)
//                     reader:  line ─▶ handle ─▶ answer (queued)
//                     jobs:    timer ─▶ mining.notify (queued)
//                     writer:  queue ─▶ socket
//
// Everything runs on one thread, so connections share the totals without locks.
// The bridge reports on standard output, one line per event; the lines about
// opening and closing connections carry the time since the bridge started
// ("at 12.345678 s", from the monotonic clock), so that tests can measure the
// pauses between connections.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "common/error.hpp"
#include "net/stream.hpp"
#include "pow/uint256.hpp"
#include "tls_server.hpp"

namespace zelvo::testbridge {

struct BridgeOptions {
    std::uint16_t port = 5555;
    float difficulty = 1.0f / 4096;
    double job_interval = 5.0;  // seconds between jobs
    std::size_t kept_jobs = 4;  // shares for older jobs are stale

    // Sent with mining.set_extranonce after authorization, when set.
    std::optional<std::string> extranonce;
    std::uint32_t nonce_size = 4;
    // After this many accepted shares on a connection, move to the next extranonce
    // (the value plus one) and send a fresh job (0: never).
    std::uint32_t rotate_extranonce_after = 0;

    // TLS: a PEM certificate chain and its key; both empty for plain TCP.
    std::string tls_cert;
    std::string tls_key;

    // Test faults.
    bool refuse_authorization = false;   // answer authorize with error 24
    std::uint32_t close_after_shares = 0;    // close the connection after N answered shares
    std::uint32_t garbage_after_shares = 0;  // send a line that is not JSON after N answered shares
    // After N answered shares, answer nothing and send no job on that connection;
    // it stays open (a pool that hangs).
    std::uint32_t mute_after_shares = 0;
    bool mute_after_first_job = false;  // the same right after the first job
    bool ignore_submits = false;          // judge shares but never answer mining.submit
    double answer_delay = 0;              // seconds every answer to mining.submit is held
    // After the first job, read nothing more and send nothing more on that
    // connection (a pool that stops reading): what the miner sends piles up in
    // the system's buffers. The connection's end is still seen, from the system's
    // state of it.
    bool blackhole_after_first_job = false;
};

struct Totals {
    std::uint64_t connections = 0;
    std::uint64_t submitted = 0;
    std::uint64_t accepted = 0;
    std::uint64_t stale = 0;
    std::uint64_t duplicate = 0;
    std::uint64_t outside_range = 0;
    std::uint64_t low_difficulty = 0;
    std::uint64_t malformed = 0;
    std::uint64_t most_open = 0;  // connections open at the same time, at most
    std::string summary() const;
};

class Connection;

class Bridge {
public:
    Bridge(asio::io_context& io, BridgeOptions options);

    // Checks the difficulty, loads the TLS certificate if one is given, binds
    // 127.0.0.1 on the configured port (0: any free port) and returns the port in use.
    Result<std::uint16_t> bind();
    // Accepts miners until stop().
    asio::awaitable<void> serve();
    void stop();

    // A pool that hangs: from now on no connection, open or new, hears anything
    // (they stay open). For tests that silence a pool at a moment of their choice.
    void fall_silent();
    bool silent() const { return silent_; }

    const Totals& totals() const { return totals_; }

private:
    friend class Connection;
    // The TLS handshake, then the conversation.
    asio::awaitable<void> start_tls(std::uint64_t number, asio::ip::tcp::socket socket);
    // `socket`: the stream's socket, for the system's state of the connection.
    void start_connection(std::uint64_t number, std::shared_ptr<net::Stream> stream,
                          asio::ip::tcp::socket::native_handle_type socket);
    void opened(std::uint64_t number, const std::string& peer);
    void closed(std::uint64_t number, const std::string& why);

    BridgeOptions options_;
    asio::ip::tcp::acceptor acceptor_;
    std::shared_ptr<TlsServerContext> tls_;
    std::uint64_t open_ = 0;
    bool silent_ = false;
    pow::Uint256 target_;
    Totals totals_;
    std::uint64_t next_connection_ = 1;
    std::uint64_t next_job_ = 1;
    std::vector<std::weak_ptr<Connection>> connections_;
};

// One line on standard output with the time of day, flushed at once so that a
// reading process sees it immediately.
void say(const std::string& text);

// " at 12.345678 s": the time since the bridge started, from the monotonic clock.
std::string monotonic_stamp();

}  // namespace zelvo::testbridge
