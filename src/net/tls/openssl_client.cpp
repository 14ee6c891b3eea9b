// The miner's side of TLS: handshake and certificate check over OpenSSL.
#include <algorithm>
#include <optional>
#include <tuple>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "net/tls.hpp"
#include "net/tls/tls_stream.hpp"

namespace zelvo::net {

namespace {

// Completion errors come back as the first tuple element instead of being thrown, so a failed
// handshake can be turned into a Result below.
constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

Error handshake_error(const PoolAddress& address, std::string_view reason) {
    return Error::msg(fmt::format("TLS handshake with {} failed: {}", address.text, reason));
}

// The SHA-256 fingerprint of the peer's certificate, if it sent one.
std::optional<Fingerprint> peer_fingerprint(SSL* ssl) {
    // The call hands over a reference of its own, so X509_free must run whether or not the digest
    // succeeds; the outcome is kept in `ok` until then.
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) return std::nullopt;
    Fingerprint fingerprint{};
    unsigned size = 0;
    const bool ok = X509_digest(certificate, EVP_sha256(), fingerprint.data(), &size) == 1 && size == fingerprint.size();
    X509_free(certificate);
    if (!ok) return std::nullopt;
    return fingerprint;
}

}  // namespace

bool tls_available() noexcept { return true; }

asio::awaitable<Result<std::unique_ptr<Stream>>> tls_connect(asio::ip::tcp::socket socket, PoolAddress address,
                                                             TlsSettings settings,
                                                             std::shared_ptr<AttemptControl> control) {
    // Pins outrank `insecure`: with one fingerprint and `insecure` both set, check_chain is false
    // but the comparison after the handshake still runs. Only `insecure` without pins leaves the
    // certificate unchecked.
    const bool check_chain = settings.fingerprints.empty() && !settings.insecure;
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
    if (check_chain) {
        std::error_code ec;
        context->set_default_verify_paths(ec);
        if (ec) co_return handshake_error(address, "cannot load the system's trusted certificates: " + ec.message());
        context->set_verify_mode(asio::ssl::verify_peer);
    } else {
        // A pinned certificate is compared after the handshake; the chain does not count.
        context->set_verify_mode(asio::ssl::verify_none);
    }

    SslSocket stream(std::move(socket), *context);
    // Borrowed from `stream`, which keeps ownership: it must not be freed here, nor used once
    // `stream` has been moved into the result.
    SSL* ssl = stream.native_handle();
    const bool literal = is_ip_literal(address.host);
    // Server name indication carries names only, never addresses.
    if (!literal && SSL_set_tlsext_host_name(ssl, address.host.c_str()) != 1)
        co_return handshake_error(address, "cannot set the server name");
    // The expected name has to be in place before the handshake, because OpenSSL compares it while
    // verifying the chain. An IP literal is matched against the certificate's IP entries, other
    // hosts against its DNS names.
    if (check_chain) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        const int named = literal ? X509_VERIFY_PARAM_set1_ip_asc(param, address.host.c_str())
                                  : X509_VERIFY_PARAM_set1_host(param, address.host.c_str(), 0);
        if (named != 1) co_return handshake_error(address, "cannot set the name to check");
    }

    const std::error_code ec = std::get<0>(co_await stream.async_handshake(
        asio::ssl::stream_base::client, asio::bind_cancellation_slot(control->slot(), kAsTuple)));
    // Tested before `ec`, since a cancelled handshake reports an error as well; this order makes
    // the reason read "aborted". A handshake that finished just as the abort came is dropped too.
    if (control->aborted()) co_return handshake_error(address, "aborted");
    if (ec) co_return handshake_error(address, tls_failure_reason(stream, ec, check_chain));

    // One matching pin is enough. The comparison has to wait until here because the certificate
    // arrives during the handshake.
    if (!settings.fingerprints.empty()) {
        const std::optional<Fingerprint> got = peer_fingerprint(ssl);
        if (!got) co_return handshake_error(address, "the pool sent no certificate");
        if (std::find(settings.fingerprints.begin(), settings.fingerprints.end(), *got) == settings.fingerprints.end())
            co_return Error::msg(fmt::format(
                "TLS certificate of {} has the SHA-256 fingerprint {}, which is not one given with --tls-fingerprint",
                address.text, format_fingerprint(*got)));
    }
    co_return std::unique_ptr<Stream>(std::make_unique<TlsStream>(std::move(context), std::move(stream)));
}

}  // namespace zelvo::net
