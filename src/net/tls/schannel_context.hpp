// The Windows system TLS (SChannel) for one connection: its credentials, its
// security context and one step of the handshake, which the client's handshake and
// the stream (when the pool sends handshake messages later) both take. Only the
// schannel_* files of this folder see the SSPI headers.
#pragma once

#ifndef SECURITY_WIN32
#define SECURITY_WIN32
#endif
// SCH_CREDENTIALS, the credentials that can offer TLS 1.3, come with this.
#ifndef SCHANNEL_USE_BLACKLISTS
#define SCHANNEL_USE_BLACKLISTS
#endif
#include <windows.h>
// These need windows.h first.
#include <subauth.h>
#include <wincrypt.h>
#include <security.h>
#include <schannel.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.hpp"

namespace zelvo::net::schannel {

// What one socket read asks for: room for a whole record of the largest size.
inline constexpr std::size_t kReceiveChunk = 16 * 1024 + 512;

// Outbound credentials: TLS 1.2 or 1.3 as the system allows, no client
// certificate, and no certificate check by the system (the client checks the
// pool's certificate itself, after the handshake).
class Credentials {
public:
    static Result<Credentials> for_client();

    Credentials(Credentials&& other) noexcept;
    Credentials& operator=(Credentials&&) = delete;
    ~Credentials();

    CredHandle* get() { return &handle_; }

private:
    Credentials() = default;

    CredHandle handle_{};
    bool valid_ = false;
};

// A security context; empty until the first handshake step makes it.
class Context {
public:
    Context() = default;
    Context(Context&& other) noexcept;
    Context& operator=(Context&&) = delete;
    ~Context();

    bool valid() const { return valid_; }
    CtxtHandle* get() { return &handle_; }
    // After the first step has made one.
    void made() { valid_ = true; }

private:
    CtxtHandle handle_{};
    bool valid_ = false;
};

struct HandshakeStep {
    // SEC_E_OK: done; SEC_I_CONTINUE_NEEDED: send `output`, then step again with
    // what the peer answers; SEC_E_INCOMPLETE_MESSAGE: `input` holds no whole
    // message yet, step again with more; anything else: failed.
    SECURITY_STATUS status = SEC_E_OK;
    // What goes to the peer (also on some failures: an alert).
    std::vector<char> output;
    // Bytes at the end of `input` that this step did not take (the next message,
    // or application data after the last handshake message).
    std::size_t unread = 0;
};

// One InitializeSecurityContext call with what the peer has sent so far, which
// may be nothing yet (a renegotiation's first step makes our hello). Without
// `input` at all: the first call, and the one that makes close_notify. `target`
// is the server name to indicate (empty: none).
HandshakeStep handshake_step(Credentials& credentials, Context& context, const std::wstring& target,
                             std::optional<std::span<char>> input);

}  // namespace zelvo::net::schannel
