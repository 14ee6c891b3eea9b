/*
 * Sets up SChannel for one outgoing TLS connection and advances its handshake one call at a time,
 * without touching the socket. Credentials come first; each step then feeds peer bytes to the
 * system and returns a status, bytes to send and a count of input left over. The caller does the
 * sending and receiving, and repeats the step with the same credentials and context. Both handle
 * owners release only what was really made.
 */
#include "net/tls/schannel_context.hpp"

#include <utility>

#include "net/tls/schannel_errors.hpp"

namespace zelvo::net::schannel {

namespace {

constexpr DWORD kCredentialFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
constexpr DWORD kProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

// What the handshake asks for: a stream of records, the system allocating the
// messages it makes, no client certificate looked up by itself, and the pool's
// certificate left for us to check.
constexpr ULONG kContextFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_USE_SUPPLIED_CREDS |
                                ISC_REQ_MANUAL_CRED_VALIDATION;

SECURITY_STATUS acquire(void* auth_data, CredHandle* handle) {
    TimeStamp expiry{};
    // The package name parameter is not const in the declaration.
    wchar_t package[] = UNISP_NAME_W;
    return ::AcquireCredentialsHandleW(nullptr, package, SECPKG_CRED_OUTBOUND, nullptr, auth_data, nullptr, nullptr,
                                       handle, &expiry);
}

}  // namespace

Result<Credentials> Credentials::for_client() {
    Credentials credentials;
    // SCH_CREDENTIALS (Windows 10 1809 and later) is the form that can offer TLS
    // 1.3; older systems refuse it and take SCHANNEL_CRED, with TLS 1.2.
    TLS_PARAMETERS parameters{};
    // This field lists what is disabled, hence the complement; the older structure below lists
    // what is enabled instead.
    parameters.grbitDisabledProtocols = ~kProtocols;
    SCH_CREDENTIALS current{};
    current.dwVersion = SCH_CREDENTIALS_VERSION;
    current.dwFlags = kCredentialFlags;
    current.cTlsParameters = 1;
    current.pTlsParameters = &parameters;
    // Any failure here leads to the older form, and only that second attempt's status is reported.
    if (acquire(&current, &credentials.handle_) == SEC_E_OK) {
        credentials.valid_ = true;
        return credentials;
    }
    SCHANNEL_CRED older{};
    older.dwVersion = SCHANNEL_CRED_VERSION;
    older.dwFlags = kCredentialFlags;
    older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
    const SECURITY_STATUS status = acquire(&older, &credentials.handle_);
    if (status != SEC_E_OK)
        return Error::msg("the system's TLS (SChannel) cannot be set up: " + security_status_text(status));
    credentials.valid_ = true;
    return credentials;
}

// The handle is copied by value, so clearing the source's `valid_` is what keeps it from being
// freed twice.
Credentials::Credentials(Credentials&& other) noexcept
    : handle_(other.handle_), valid_(std::exchange(other.valid_, false)) {}

Credentials::~Credentials() {
    if (valid_) ::FreeCredentialsHandle(&handle_);
}

Context::Context(Context&& other) noexcept : handle_(other.handle_), valid_(std::exchange(other.valid_, false)) {}

Context::~Context() {
    if (valid_) ::DeleteSecurityContext(&handle_);
}

HandshakeStep handshake_step(Credentials& credentials, Context& context, const std::wstring& target,
                             std::optional<std::span<char>> input) {
    SecBuffer in[2] = {};
    in[0].BufferType = SECBUFFER_TOKEN;
    if (input) {
        in[0].pvBuffer = input->data();
        in[0].cbBuffer = static_cast<unsigned long>(input->size());
    }
    in[1].BufferType = SECBUFFER_EMPTY;
    SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in};

    SecBuffer out[1] = {};
    out[0].BufferType = SECBUFFER_TOKEN;
    SecBufferDesc out_desc{SECBUFFER_VERSION, 1, out};

    // Until a context exists, the call gets neither an old context nor input, even if `input` was
    // given; later calls pass the same handle as old and new.
    const bool first = !context.valid();
    ULONG attributes = 0;
    HandshakeStep step;
    step.status = ::InitializeSecurityContextW(
        credentials.get(), first ? nullptr : context.get(),
        target.empty() ? nullptr : const_cast<wchar_t*>(target.c_str()), kContextFlags, 0, 0,
        input && !first ? &in_desc : nullptr, 0, context.get(), &out_desc, &attributes, nullptr);
    if (first && (step.status == SEC_E_OK || step.status == SEC_I_CONTINUE_NEEDED)) context.made();

    // Looked at whatever the status, as a failed step may leave an alert to send. The system
    // allocated the buffer, so it is copied and then given back.
    if (out[0].pvBuffer != nullptr) {
        const char* bytes = static_cast<const char*>(out[0].pvBuffer);
        step.output.assign(bytes, bytes + out[0].cbBuffer);
        ::FreeContextBuffer(out[0].pvBuffer);
    }
    // With 300 bytes in, 100 of them belonging to the next message, cbBuffer is 100 and the client
    // drops the first 200. On an incomplete message `unread` stays 0 and the client keeps
    // everything.
    if (input && step.status != SEC_E_INCOMPLETE_MESSAGE && in[1].BufferType == SECBUFFER_EXTRA)
        step.unread = in[1].cbBuffer;
    return step;
}

}  // namespace zelvo::net::schannel
