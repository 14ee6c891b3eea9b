// The TLS stream over the Windows system TLS (SChannel), after the client's
// handshake: records are encrypted and decrypted here, on the connection's strand.
//
//   read_some ── plaintext left? ─▶ hand it out
//        │       received bytes ─▶ DecryptMessage ─▶ a record's plaintext, kept until read
//        │                                      └──▶ handshake message (SEC_I_RENEGOTIATE):
//        │                                           steps of the handshake, data writes held
//        └─ socket read (cancellable) ─▶ received bytes
//   write_some ─ one record of at most the context's maximum message ─▶ socket
//
// Everything that goes to the socket (records, handshake messages, close_notify)
// passes one gate, so that records never interleave.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include "net/fingerprint.hpp"
#include "net/stream.hpp"
#include "net/tls/schannel_context.hpp"

namespace zelvo::net::schannel {

class SchannelStream final : public Stream {
public:
    // `received`: what came after the last handshake message. `accepted`: the
    // pool's certificate at the handshake, which a later full handshake on this
    // connection must show again. `pool`: the pool's address, for the log.
    static Result<std::unique_ptr<SchannelStream>> open(asio::ip::tcp::socket socket, Credentials credentials,
                                                         Context context, std::wstring target,
                                                         std::vector<char> received, Fingerprint accepted,
                                                         std::string pool);
    ~SchannelStream() override { close(); }

    asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) override;
    asio::awaitable<IoResult> write_some(asio::const_buffer buffer) override;
    asio::awaitable<std::error_code> shutdown_send() override;
    void close() noexcept override;
    void abort() noexcept override;

private:
    SchannelStream(asio::ip::tcp::socket socket, Credentials credentials, Context context, std::wstring target,
                   std::vector<char> received, Fingerprint accepted, std::string pool);

    // One step on the received bytes: a record decrypted, or a step of a handshake
    // the peer started. True when it took something; false when more bytes are
    // needed. A failure ends reading for good.
    struct Step {
        std::error_code error;
        bool progress = false;
    };
    Step decrypt();
    asio::awaitable<Step> continue_handshake();
    std::error_code query_sizes();

    // Waits for the gate; `data` also waits while a handshake is in progress.
    asio::awaitable<std::error_code> enter_gate(bool data);
    void leave_gate();
    // Sends `bytes` whole, inside the gate.
    asio::awaitable<std::error_code> send(std::span<const char> bytes);

    asio::ip::tcp::socket socket_;
    Credentials credentials_;
    Context context_;
    std::wstring target_;
    Fingerprint accepted_;
    std::string pool_;
    SecPkgContext_StreamSizes sizes_{};

    std::vector<char> received_;  // ciphertext not yet taken
    std::vector<char> plain_;     // plaintext of the last record not yet read
    std::size_t plain_read_ = 0;
    std::error_code read_end_;   // eof after the peer's close_notify, or the failure
    std::error_code write_end_;  // a handshake the peer started has failed

    bool handshaking_ = false;  // a handshake the peer started runs on the received bytes
    bool handshake_started_ = false;
    bool full_handshake_ = false;  // the current one is more than a message or two
    bool writing_ = false;
    bool send_closed_ = false;
    bool closed_ = false;
    // Never expires: cancelled whenever the gate opens, to wake who waits for it.
    asio::steady_timer gate_;
};

}  // namespace zelvo::net::schannel
