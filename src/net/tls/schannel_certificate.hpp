// The pool's certificate as SChannel received it, and the checks on it: the
// SHA-256 fingerprint for pins, and the chain to the system's trusted roots with
// the host name, done here rather than left to what the system does by default.
#pragma once

#include <optional>
#include <string>

#include "net/fingerprint.hpp"
#include "net/tls/schannel_context.hpp"

namespace zelvo::net::schannel {

class PeerCertificate {
public:
    // Fails when the pool sent none.
    static Result<PeerCertificate> of(Context& context);

    PeerCertificate(PeerCertificate&& other) noexcept;
    PeerCertificate& operator=(PeerCertificate&&) = delete;
    ~PeerCertificate();

    // The SHA-256 of its DER encoding.
    Result<Fingerprint> fingerprint() const;

    // Nothing when it chains to a root the system trusts, may serve TLS servers,
    // and names `host` (an address: `host` is an IP literal); otherwise the reason
    // ("certificate verify failed: ...").
    std::optional<std::string> refusal(const std::string& host) const;

private:
    explicit PeerCertificate(PCCERT_CONTEXT certificate) : certificate_(certificate) {}

    PCCERT_CONTEXT certificate_;
};

}  // namespace zelvo::net::schannel
