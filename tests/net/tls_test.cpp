// TLS to a pool on 127.0.0.1, against an in-process TLS server with certificates
// made for the test: each way of checking the pool's certificate, accepted and
// refused, and a client and a server that do not both speak TLS. Every case is
// bounded in time.
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "loopback_pool.hpp"
#include "net/fingerprint.hpp"
#include "net/tcp_stream.hpp"
#include "net/tls.hpp"
#include "support/test_certificates.hpp"
#include "tls_server.hpp"

namespace zelvo::net {
namespace {

using namespace std::chrono_literals;
using asio::ip::tcp;

class Tls : public test::WithPoolCertificates<> {
protected:
    void SetUp() override {
        WithPoolCertificates::SetUp();
        if (HasFatalFailure()) return;
        // The test CA stands in for the system's trust store.
        ::setenv("SSL_CERT_FILE", certificates_->ca_file().c_str(), 1);
    }
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    static Fingerprint fingerprint(const test::CertificateFiles& files) {
        return parse_fingerprint(files.fingerprint).value();
    }

    // A TLS server with `certificate` that records what the client sent, or its
    // handshake's failure.
    test::LoopbackPool::Server tls_server(const test::CertificateFiles& certificate) {
        return [this, certificate](tcp::socket socket) -> asio::awaitable<void> {
            auto context = testbridge::load_tls_server(certificate.certificate, certificate.key);
            EXPECT_TRUE(context.ok()) << context.error().display();
            if (!context) co_return;
            auto stream = co_await testbridge::tls_accept(*context, std::move(socket));
            if (!stream) {
                server_failure_ = stream.error().display();
                co_return;
            }
            received_ = co_await test::LoopbackPool::read_to_end(**stream);
        };
    }

    static ConnectSettings with(TlsSettings tls) {
        ConnectSettings settings;
        settings.time_limit = 5s;
        settings.tls = std::move(tls);
        return settings;
    }

    // The server shows `certificate`; the client connects to `address` ("{port}"
    // stands for the server's) with `tls`.
    struct CertificateCase {
        const char* name;
        const test::CertificateFiles& certificate;
        std::string address;
        TlsSettings tls;
        // Empty: the client accepts the certificate. Otherwise the reason it gives, after
        // "TLS handshake with <pool> failed: " unless it starts with "TLS".
        std::string error = {};
    };

    // An accepted certificate lets the client's first line through; a refused one
    // lets nothing reach the pool.
    void check(const CertificateCase& c) {
        test::LoopbackPool loopback;
        received_.clear();
        auto connected = loopback.attempt(c.address, with(c.tls), tls_server(c.certificate));
        if (c.error.empty()) {
            EXPECT_TRUE(connected.ok()) << c.name << ": " << connected.error().display();
            EXPECT_EQ(received_, test::kHello) << c.name;
            return;
        }
        ASSERT_FALSE(connected.ok()) << c.name;
        std::string expected = c.error.starts_with("TLS") ? c.error
                                                          : "TLS handshake with " + c.address + " failed: " + c.error;
        expected.replace(expected.find("{port}"), 6, std::to_string(loopback.port()));
        EXPECT_EQ(connected.error().display(), expected) << c.name;
        EXPECT_TRUE(received_.empty()) << c.name << ": nothing may reach a refused pool";
    }

    test::LoopbackPool loopback_;
    std::string received_;
    std::optional<std::string> server_failure_;
};

TEST_F(Tls, AcceptedCertificates) {
    const CertificateCase cases[] = {
        {"signed by a trusted CA, for the name", pool_, "stratum+ssl://localhost:{port}", {}},
        {"signed by a trusted CA, for the address", pool_, "stratum+tls://127.0.0.1:{port}", {}},
        {"self-signed, pinned", self_signed_, "stratum+ssl://127.0.0.1:{port}", {{fingerprint(self_signed_)}, false}},
        {"one of several pins", self_signed_, "stratum+ssl://localhost:{port}",
         {{fingerprint(pool_), fingerprint(self_signed_)}, false}},
        // A pin replaces the name check: many pools' certificates name something else.
        {"pinned, for another name", stranger_, "stratum+ssl://localhost:{port}", {{fingerprint(stranger_)}, false}},
        {"not checked at all", self_signed_, "stratum+ssl://localhost:{port}", {{}, true}},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(Tls, RefusedCertificatesNameTheReason) {
    const std::string wrong_pin = "TLS certificate of stratum+ssl://127.0.0.1:{port} has the SHA-256 fingerprint " +
                                  pool_.fingerprint + ", which is not one given with --tls-fingerprint";
    const CertificateCase cases[] = {
        {"another name", stranger_, "stratum+ssl://localhost:{port}", {}, "certificate verify failed: hostname mismatch"},
        {"another address", stranger_, "stratum+ssl://127.0.0.1:{port}", {}, "certificate verify failed: IP address mismatch"},
        {"self-signed, not pinned", self_signed_, "stratum+ssl://localhost:{port}", {},
         "certificate verify failed: self-signed certificate"},
        {"pinned to another certificate", pool_, "stratum+ssl://127.0.0.1:{port}",
         {{fingerprint(self_signed_)}, false}, wrong_pin},
    };
    for (const auto& c : cases) check(c);
}

TEST_F(Tls, TlsToAPlainPoolFailsCleanly) {
    // A plain pool that answers with a line: the handshake fails with OpenSSL's reason.
    auto answered = loopback_.attempt("stratum+ssl://127.0.0.1:{port}", with({}), [](tcp::socket socket) -> asio::awaitable<void> {
        TcpStream stream(std::move(socket));
        const std::string line = "{\"id\":null,\"method\":\"mining.notify\",\"params\":[]}\n";
        (void)co_await stream.write_some(asio::buffer(line));
        (void)co_await test::LoopbackPool::read_to_end(stream);
    });
    ASSERT_FALSE(answered.ok());
    EXPECT_TRUE(answered.error().display().starts_with("TLS handshake with stratum+ssl://127.0.0.1:")) 
        << answered.error().display();
}

TEST_F(Tls, APoolThatNeverAnswersTheHandshakeRunsIntoTheTimeLimit) {
    ConnectSettings settings = with({});
    settings.time_limit = 300ms;
    const auto started = std::chrono::steady_clock::now();
    auto silent = loopback_.attempt("stratum+ssl://127.0.0.1:{port}", settings, [](tcp::socket socket) -> asio::awaitable<void> {
        TcpStream stream(std::move(socket));
        (void)co_await test::LoopbackPool::read_to_end(stream);  // reads the client hello, answers nothing
    });
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error().display(),
              "No connection to stratum+ssl://127.0.0.1:" + std::to_string(loopback_.port()) + " within 0.3 s");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

TEST_F(Tls, APlainClientOnATlsPortIsRefusedByTheServer) {
    auto plain = loopback_.attempt("127.0.0.1:{port}", with({}), tls_server(pool_));
    // The plain connection itself succeeds; the server's handshake fails on the
    // client's text, and nothing reaches the conversation.
    ASSERT_TRUE(plain.ok()) << plain.error().display();
    ASSERT_TRUE(server_failure_);
    EXPECT_TRUE(server_failure_->starts_with("TLS handshake failed: ")) << *server_failure_;
    EXPECT_TRUE(received_.empty());
}

}  // namespace
}  // namespace zelvo::net
