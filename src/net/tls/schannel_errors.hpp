// Readable reasons for what SChannel and the certificate chain engine report:
// status codes are HRESULTs, which users cannot look up by number alone.
#pragma once

#include <string>
#include <system_error>

namespace zelvo::net::schannel {

// A SECURITY_STATUS as "<the system's text> (0x80090326)", or with a short name of
// our own where the system has no text ("unexpected or badly formed message
// (0x80090326)"), else "unknown error (0x...)".
std::string security_status_text(long status);

// The reason for a refused certificate, from the error of the chain or of its
// policy check: "certificate verify failed: " with a short name for the common
// causes ("certificate not trusted", "name mismatch"), then the code and the
// system's text ("(0x800B010F: <text>)").
std::string certificate_error_text(unsigned long error);

// The error that a chain's trust status (CERT_CHAIN_CONTEXT::TrustStatus.dwErrorStatus)
// stands for, the worst first, in the codes the chain policy uses; 0 for none.
// Revocation is not asked for, so its bits do not count.
unsigned long chain_trust_error(unsigned long trust_status);

// A failed SChannel call on an open connection, as the streams report errors;
// its message is security_status_text.
std::error_code status_error(long status);

// What ends a stream without a failed system call.
enum class StreamError {
    certificate_changed = 1,  // a later handshake showed another certificate
    certificate_requested,    // the pool wants a client certificate
};
std::error_code stream_error(StreamError error);

}  // namespace zelvo::net::schannel
