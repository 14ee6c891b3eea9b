// The real zelvo_miner against the real zelvo_testbridge speaking TLS on
// 127.0.0.1, with certificates made for the test: the pool's certificate pinned
// by its fingerprint or checked against a trusted CA (SSL_CERT_FILE), and
// refused for a wrong fingerprint or a wrong host name; a client and a pool that
// do not both speak TLS fail cleanly. Each run lists two pools, so that a refused
// one and an accepted one show in the same few seconds. A stop in the middle of a
// handshake ends the miner at once.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_certificates.hpp"
#include "miner_against_bridge.hpp"

namespace zelvo::e2e {
namespace {

class TlsMiner : public test::WithPoolCertificates<MinerAgainstBridge> {
protected:
    static std::vector<std::string> tls_args(const test::CertificateFiles& files) {
        return {"--tls-cert", files.certificate, "--tls-key", files.key};
    }
};

TEST_F(TlsMiner, PinnedByFingerprintAfterAPlainPoolThatCannotSpeakTls) {
    std::uint16_t plain_port = 0;
    ChildProcess& plain = start_another_bridge({}, plain_port);
    ASSERT_NE(plain_port, 0);
    const auto port = start_bridge(tls_args(self_signed_));
    ASSERT_NE(port, 0);
    const std::string wrong = "stratum+ssl://127.0.0.1:" + std::to_string(plain_port);
    const std::string right = "stratum+ssl://127.0.0.1:" + std::to_string(port);
    start_miner_with({"-s", wrong + "," + right, "-t", "1", "--pool-retries", "1", "--pool-connect-timeout", "1",
                      "--tls-fingerprint", self_signed_.fingerprint});

    ASSERT_TRUE(miner_->wait_for("Switching to pool 2 of 2: " + right + " (1 failed attempt on " + wrong + ")", 1,
                                 kLongWait));
    // The plain pool either takes the client's hello for a bad line and closes, or
    // waits for a line end: the handshake fails or runs out of time.
    const auto errors = lines_with(miner_output(), "Client closed with error");
    ASSERT_FALSE(errors.empty());
    EXPECT_TRUE(errors[0].find("\"TLS handshake with " + wrong + " failed: ") != std::string::npos ||
                errors[0].find("\"No connection to " + wrong + " within 1 s\"") != std::string::npos)
        << errors[0];
    EXPECT_EQ(count_of(plain.output(), ": subscribed"), 0u);

    ASSERT_TRUE(bridge_->wait_for(": accepted", 2, kLongWait));
    ASSERT_TRUE(miner_->wait_for("Share accepted", 2, kLongWait));
}

TEST_F(TlsMiner, CheckedAgainstATrustedCaAfterAPoolWithAnotherName) {
    std::uint16_t stranger_port = 0;
    ChildProcess& stranger = start_another_bridge(tls_args(stranger_), stranger_port);
    ASSERT_NE(stranger_port, 0);
    const auto port = start_bridge(tls_args(pool_));
    ASSERT_NE(port, 0);
    const std::string wrong = "stratum+tls://localhost:" + std::to_string(stranger_port);
    const std::string right = "stratum+tls://localhost:" + std::to_string(port);
    start_miner_with({"-s", wrong + "," + right, "-t", "1", "--pool-retries", "1"},
                     {"SSL_CERT_FILE=" + certificates_->ca_file()});

    ASSERT_TRUE(miner_->wait_for("Switching to pool 2 of 2: " + right, 1, kLongWait));
    EXPECT_NE(miner_output().find("Client closed with error \"TLS handshake with " + wrong +
                                  " failed: certificate verify failed: hostname mismatch\""),
              std::string::npos);
    ASSERT_TRUE(stranger.wait_for("conn 1: closed (TLS handshake failed: ", 1, kLongWait));
    EXPECT_EQ(count_of(stranger.output(), ": subscribed"), 0u);

    ASSERT_TRUE(bridge_->wait_for(": accepted", 1, kLongWait));
}

TEST_F(TlsMiner, AWrongFingerprintAndAPlainClientOnTheTlsPortAreRefused) {
    const auto port = start_bridge(tls_args(self_signed_));
    ASSERT_NE(port, 0);
    const std::string tls = "stratum+ssl://127.0.0.1:" + std::to_string(port);
    const std::string plain = "127.0.0.1:" + std::to_string(port);
    start_miner_with({"-s", tls + "," + plain, "-t", "1", "--pool-retries", "1", "--tls-fingerprint",
                      pool_.fingerprint});

    // Refused, moved on to the plain client, refused, and back: the miner goes on.
    ASSERT_TRUE(miner_->wait_for("Switching to pool 1 of 2: " + tls, 1, kLongWait));
    const std::string out = miner_output();
    EXPECT_NE(out.find("Client closed with error \"TLS certificate of " + tls + " has the SHA-256 fingerprint " +
                       self_signed_.fingerprint + ", which is not one given with --tls-fingerprint\""),
              std::string::npos);
    EXPECT_NE(out.find(plain + " closed the connection before sending anything; if it takes TLS on this port, use "
                             "stratum+ssl://" + plain),
              std::string::npos);
    ASSERT_TRUE(bridge_->wait_for("conn 2: closed (TLS handshake failed: ", 1, kLongWait));
    EXPECT_EQ(count_of(bridge_output(), ": subscribed"), 0u);
    EXPECT_EQ(count_of(out, "launching:"), 1u) << "only the plain connection got as far as mining";
    EXPECT_TRUE(miner_->running());
}

TEST_F(MinerAgainstBridge, AStopDuringTheHandshakeEndsTheMinerAtOnce) {
    // A port that takes connections and never answers: the kernel completes them,
    // nobody accepts them, and the TLS handshake waits for the connection time limit.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string pool = "stratum+ssl://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    start_miner_with({"-s", pool, "-t", "1", "--tls-insecure", "--pool-connect-timeout", "30"});
    ASSERT_TRUE(miner_->wait_for("Connecting to " + pool, 1, kLongWait));
    const auto sent = Clock::now();
    miner_->send_signal(SIGTERM);
    EXPECT_EQ(exit_status(miner_->wait_exit(10s)), 0);
    EXPECT_LT(Clock::now() - sent, 5s) << "the attempt is left, not waited for";
    EXPECT_EQ(miner_output().find("Client closed with error"), std::string::npos) << "a stop is no failed attempt";
    ::close(listener);
}

}  // namespace
}  // namespace zelvo::e2e
