// The miner's side of TLS on Windows, through the system's TLS (SChannel): the
// client handshake and the check of the pool's certificate, with the same
// choices and texts as the OpenSSL build.
#include <algorithm>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <fmt/format.h>

#include "common/windows_text.hpp"
#include "logging/log.hpp"
#include "net/tls.hpp"
#include "net/tls/schannel_certificate.hpp"
#include "net/tls/schannel_context.hpp"
#include "net/tls/schannel_errors.hpp"
#include "net/tls/schannel_stream.hpp"

namespace zelvo::net {

namespace {

using namespace schannel;

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

Error handshake_error(const PoolAddress& address, std::string_view reason) {
    return Error::msg(fmt::format("TLS handshake with {} failed: {}", address.text, reason));
}

std::string_view protocol_name(DWORD protocol) {
    if (protocol & SP_PROT_TLS1_3_CLIENT) return "TLS 1.3";
    if (protocol & SP_PROT_TLS1_2_CLIENT) return "TLS 1.2";
    if (protocol & SP_PROT_TLS1_1_CLIENT) return "TLS 1.1";
    if (protocol & SP_PROT_TLS1_0_CLIENT) return "TLS 1.0";
    return "SSL";
}

// The handshake's messages over the socket, until the context is made. Bytes that
// came after the last handshake message stay in `received`.
asio::awaitable<Result<void>> handshake(asio::ip::tcp::socket& socket, Credentials& credentials, Context& context,
                                        const std::wstring& target, std::vector<char>& received,
                                        AttemptControl& control) {
    HandshakeStep step = handshake_step(credentials, context, target, std::nullopt);
    for (;;) {
        if (!step.output.empty()) {
            const std::error_code sent = std::get<0>(co_await asio::async_write(
                socket, asio::buffer(step.output), asio::bind_cancellation_slot(control.slot(), kAsTuple)));
            if (control.aborted()) co_return Error::msg("aborted");
            // A failed step's alert is sent as far as it goes; its status says more.
            if (sent && step.status >= 0) co_return Error::msg(sent.message());
        }
        if (step.status == SEC_E_OK) {
            received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(step.unread));
            co_return Result<void>{};
        }
        if (step.status == SEC_I_CONTINUE_NEEDED) {
            received.erase(received.begin(), received.end() - static_cast<std::ptrdiff_t>(step.unread));
        } else if (step.status == SEC_I_INCOMPLETE_CREDENTIALS) {
            co_return Error::msg(stream_error(StreamError::certificate_requested).message());
        } else if (step.status != SEC_E_INCOMPLETE_MESSAGE) {
            co_return Error::msg(security_status_text(step.status));
        }

        // The next message may be there already; otherwise (or when it is not
        // whole) the peer has more to send.
        if (received.empty() || step.status == SEC_E_INCOMPLETE_MESSAGE) {
            const std::size_t had = received.size();
            received.resize(had + kReceiveChunk);
            auto [ec, n] = co_await socket.async_read_some(asio::buffer(received.data() + had, kReceiveChunk),
                                                           asio::bind_cancellation_slot(control.slot(), kAsTuple));
            received.resize(had + n);
            if (control.aborted()) co_return Error::msg("aborted");
            if (ec == asio::error::eof) co_return Error::msg("the peer closed the connection during the handshake");
            if (ec) co_return Error::msg(ec.message());
        }
        step = handshake_step(credentials, context, target, std::span<char>(received));
    }
}

}  // namespace

bool tls_available() noexcept { return true; }

asio::awaitable<Result<std::unique_ptr<Stream>>> tls_connect(asio::ip::tcp::socket socket, PoolAddress address,
                                                             TlsSettings settings,
                                                             std::shared_ptr<AttemptControl> control) {
    auto credentials = Credentials::for_client();
    if (!credentials) co_return handshake_error(address, credentials.error().display());

    // Server name indication carries names only, never addresses.
    std::wstring target;
    if (!is_ip_literal(address.host)) {
        const auto wide = windows::to_utf16(address.host);
        if (!wide) co_return handshake_error(address, "the host name is not valid UTF-8");
        target = *wide;
    }

    Context context;
    std::vector<char> received;
    const Result<void> done = co_await handshake(socket, *credentials, context, target, received, *control);
    if (!done) co_return handshake_error(address, done.error().display());

    auto certificate = PeerCertificate::of(context);
    if (!certificate) co_return handshake_error(address, certificate.error().display());
    const Result<Fingerprint> fingerprint = certificate->fingerprint();
    if (!fingerprint) co_return handshake_error(address, fingerprint.error().display());
    if (!settings.fingerprints.empty()) {
        // A pinned certificate: the chain and the name do not count.
        if (std::find(settings.fingerprints.begin(), settings.fingerprints.end(), *fingerprint) ==
            settings.fingerprints.end())
            co_return Error::msg(fmt::format(
                "TLS certificate of {} has the SHA-256 fingerprint {}, which is not one given with --tls-fingerprint",
                address.text, format_fingerprint(*fingerprint)));
    } else if (!settings.insecure) {
        if (const auto refusal = certificate->refusal(address.host)) co_return handshake_error(address, *refusal);
    }

    // Not every system keeps to the versions the credentials allow (Wine takes its
    // own settings), so the one agreed on is checked too.
    SecPkgContext_ConnectionInfo info{};
    if (::QueryContextAttributesW(context.get(), SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
        if ((info.dwProtocol & (SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT)) == 0)
            co_return handshake_error(address, fmt::format("the pool speaks {}; zelvo-miner needs TLS 1.2 or 1.3",
                                                           protocol_name(info.dwProtocol)));
        log::get(log::targets::net).debug("{} with {} (the system's TLS)", protocol_name(info.dwProtocol), address.text);
    }

    auto stream = SchannelStream::open(std::move(socket), std::move(*credentials), std::move(context),
                                       std::move(target), std::move(received), *fingerprint, address.text);
    if (!stream) co_return handshake_error(address, stream.error().display());
    co_return std::unique_ptr<Stream>(std::move(*stream));
}

}  // namespace zelvo::net
