// A connected byte stream to a pool, plain TCP or TLS over TCP, behind one small
// interface: the line reader and writer above never know which.
//
// One read and one write may be outstanding at the same time, both started from
// the same strand (a TLS stream keeps one engine for both directions).
#pragma once

#include <cstddef>
#include <system_error>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/cancellation_signal.hpp>

namespace zelvo::net {

struct IoResult {
    std::error_code error;
    std::size_t bytes = 0;
};

class Stream {
public:
    virtual ~Stream() = default;

    // Reads at least one byte. An emit on `cancel` ends a pending read with
    // operation_aborted (an unconnected slot: the read is not cancellable).
    virtual asio::awaitable<IoResult> read_some(asio::mutable_buffer buffer, asio::cancellation_slot cancel) = 0;

    // Writes at least one byte.
    virtual asio::awaitable<IoResult> write_some(asio::const_buffer buffer) = 0;

    // Ends the sending direction: over TLS a close_notify first, then the FIN.
    // The peer's own closing is not awaited.
    virtual asio::awaitable<std::error_code> shutdown_send() = 0;

    // Closes the connection at once; outstanding operations end with
    // operation_aborted and later ones fail. What the system still holds unsent
    // goes out before its FIN. Safe to call twice.
    virtual void close() noexcept = 0;

    // Closes the connection at once and resets it: what is still unsent is dropped,
    // and the peer sees the reset straight away instead of an orderly end (no
    // close_notify, no FIN queued behind data a peer that stopped reading would
    // never take). Otherwise as close().
    virtual void abort() noexcept = 0;
};

}  // namespace zelvo::net
