/*
 * Turns Windows status codes into text a user can read and into std::error_code values that a
 * stream can return. A failed SChannel call is wrapped by status_error, and its text is looked up
 * only when the message is asked for. For a certificate, chain_trust_error reduces the chain's
 * trust bits to one error code, which certificate_error_text can put into words. Both text
 * functions combine what windows::system_message gives with the constant tables here, but in a
 * different order of preference.
 */
#include "net/tls/schannel_errors.hpp"

#include <windows.h>
#include <wincrypt.h>
#include <winerror.h>

#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "common/windows_text.hpp"

namespace zelvo::net::schannel {

namespace {

struct Name {
    // The SEC_E_ and CERT_E_ constants are negative signed values, which brace initialisation
    // refuses for an unsigned field, so each row casts its code.
    unsigned long code;
    std::string_view text;
};

// What the handshake most often ends with, for systems without the text (Wine).
constexpr Name kStatusNames[] = {
    {static_cast<unsigned long>(SEC_E_ILLEGAL_MESSAGE), "unexpected or badly formed message"},
    {static_cast<unsigned long>(SEC_E_ALGORITHM_MISMATCH), "no protocol version or cipher in common with the pool"},
    {static_cast<unsigned long>(SEC_E_UNSUPPORTED_FUNCTION), "a function the system's TLS does not support"},
    {static_cast<unsigned long>(SEC_E_INTERNAL_ERROR), "internal error of the system's TLS"},
    {static_cast<unsigned long>(SEC_E_MESSAGE_ALTERED), "message altered on the way"},
    {static_cast<unsigned long>(SEC_E_DECRYPT_FAILURE), "message cannot be decrypted"},
    {static_cast<unsigned long>(SEC_E_UNKNOWN_CREDENTIALS), "credentials not recognised"},
    {static_cast<unsigned long>(SEC_E_NO_CREDENTIALS), "no credentials"},
};

// The causes a user can act on, in the words the Linux build's messages use.
constexpr Name kCertificateNames[] = {
    {static_cast<unsigned long>(CERT_E_UNTRUSTEDROOT), "certificate not trusted"},
    {static_cast<unsigned long>(CERT_E_UNTRUSTEDCA), "certificate not trusted"},
    {static_cast<unsigned long>(CERT_E_UNTRUSTEDTESTROOT), "certificate not trusted"},
    {static_cast<unsigned long>(CERT_E_CHAINING), "certificate not trusted: issuer unknown"},
    {static_cast<unsigned long>(CERT_E_CN_NO_MATCH), "name mismatch"},
    {static_cast<unsigned long>(CERT_E_EXPIRED), "certificate expired or not yet valid"},
    {static_cast<unsigned long>(CERT_E_WRONG_USAGE), "certificate not meant for a server"},
    {static_cast<unsigned long>(CERT_E_PURPOSE), "certificate not meant for a server"},
    {static_cast<unsigned long>(CERT_E_REVOKED), "certificate revoked"},
    {static_cast<unsigned long>(CRYPT_E_REVOKED), "certificate revoked"},
    {static_cast<unsigned long>(TRUST_E_CERT_SIGNATURE), "bad certificate signature"},
    {static_cast<unsigned long>(TRUST_E_EXPLICIT_DISTRUST), "certificate distrusted"},
};

// Trust status bits and their errors, the worst first.
struct TrustError {
    // May hold several bits; one of them set in the status is enough for the row to match.
    unsigned long bits;
    // Signed like the constants in the table; chain_trust_error casts it on return.
    long code;
};
constexpr TrustError kTrustErrors[] = {
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, TRUST_E_CERT_SIGNATURE},
    {CERT_TRUST_IS_REVOKED, CRYPT_E_REVOKED},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, TRUST_E_EXPLICIT_DISTRUST},
    {CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_CYCLIC, CERT_E_CHAINING},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, CERT_E_UNTRUSTEDROOT},
    {CERT_TRUST_IS_NOT_TIME_VALID, CERT_E_EXPIRED},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, CERT_E_WRONG_USAGE},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, TRUST_E_BASIC_CONSTRAINTS},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS | CERT_TRUST_HAS_NOT_PERMITTED_NAME_CONSTRAINT |
         CERT_TRUST_HAS_EXCLUDED_NAME_CONSTRAINT,
     CERT_E_INVALID_NAME},
    {CERT_TRUST_INVALID_EXTENSION | CERT_TRUST_INVALID_POLICY_CONSTRAINTS, CERT_E_INVALID_POLICY},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, CERT_E_CRITICAL},
};

class StatusCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "schannel"; }
    std::string message(int status) const override { return security_status_text(status); }
};

// Holds the failures that have no system status, so their numbers cannot be mistaken for those of
// StatusCategory.
class StreamCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "tls"; }
    std::string message(int error) const override {
        switch (static_cast<StreamError>(error)) {
            case StreamError::certificate_changed:
                return "the pool showed another certificate in a later handshake";
            case StreamError::certificate_requested:
                return "the pool asks for a client certificate, which zelvo-miner does not have";
        }
        // Reached for a number that is no StreamError, since an error_code can carry any int.
        return "unknown TLS error";
    }
};

// Linear search that takes the array by reference, so N follows the table's length. The returned
// view points to a string literal and stays valid after the call.
template <std::size_t N>
std::optional<std::string_view> name_of(const Name (&names)[N], unsigned long code) {
    for (const Name& name : names)
        if (name.code == code) return name.text;
    return std::nullopt;
}

}  // namespace

std::string security_status_text(long status) {
    // Unsigned for the hexadecimal form: the signed value of 0x80090326 would print as -7FF6FCDA.
    const auto code = static_cast<unsigned long>(status);
    // The system's text wins; kStatusNames is consulted only when there is none.
    if (const auto text = windows::system_message(code)) return fmt::format("{} (0x{:08X})", *text, code);
    if (const auto name = name_of(kStatusNames, code)) return fmt::format("{} (0x{:08X})", *name, code);
    return fmt::format("unknown error (0x{:08X})", code);
}

// Rows are tried in order and the first match decides, so moving a row changes the reported cause.
// With CERT_TRUST_IS_NOT_TIME_VALID (0x1) and CERT_TRUST_IS_UNTRUSTED_ROOT (0x20) both set, 0x21
// gives CERT_E_UNTRUSTEDROOT, as that row comes first. Bits that no row lists give 0.
unsigned long chain_trust_error(unsigned long trust_status) {
    for (const TrustError& error : kTrustErrors)
        if ((trust_status & error.bits) != 0) return static_cast<unsigned long>(error.code);
    return 0;
}

std::error_code status_error(long status) {
    // One object for all calls: error codes compare equal only if their categories are the same
    // object.
    static const StatusCategory category;
    return {static_cast<int>(status), category};
}

std::error_code stream_error(StreamError error) {
    static const StreamCategory category;
    // StreamError starts at 1 because an error_code of value 0 counts as success.
    return {static_cast<int>(error), category};
}

std::string certificate_error_text(unsigned long error) {
    const std::optional<std::string> text = windows::system_message(error);
    const std::string code = text ? fmt::format("0x{:08X}: {}", error, *text) : fmt::format("0x{:08X}", error);
    // Here the short name leads and the system's text only adds detail, the reverse of
    // security_status_text. 0x800B010F gives "certificate verify failed: name mismatch
    // (0x800B010F: ...)", or just the number in the brackets if the system has no text.
    const std::string_view name = name_of(kCertificateNames, error).value_or("certificate refused");
    return fmt::format("certificate verify failed: {} ({})", name, code);
}

}  // namespace zelvo::net::schannel
