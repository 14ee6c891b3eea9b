// The reasons the Windows build gives for SChannel's status codes and refused
// certificates, run under Wine: a short name for the causes users meet, the code
// in hexadecimal as the system's documentation writes it, and one line.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <string>
#include <utility>

#include "net/tls/schannel_errors.hpp"

namespace zelvo::net::schannel {
namespace {

TEST(SchannelErrors, CertificateReasonsNameTheCauseAndTheCode) {
    struct Case {
        unsigned long error;
        std::string starts;
    };
    const Case cases[] = {
        {0x800B0109ul, "certificate verify failed: certificate not trusted (0x800B0109"},  // CERT_E_UNTRUSTEDROOT
        {0x800B010Aul, "certificate verify failed: certificate not trusted: issuer unknown (0x800B010A"},
        {0x800B010Ful, "certificate verify failed: name mismatch (0x800B010F"},  // CERT_E_CN_NO_MATCH
        {0x800B0101ul, "certificate verify failed: certificate expired or not yet valid (0x800B0101"},
        {0x800B01FFul, "certificate verify failed: certificate refused (0x800B01FF"},  // none the system knows
    };
    for (const auto& c : cases) {
        const std::string text = certificate_error_text(c.error);
        SCOPED_TRACE(text);
        EXPECT_EQ(text.substr(0, c.starts.size()), c.starts);
        EXPECT_EQ(text.back(), ')');
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    }
}

TEST(SchannelErrors, ATrustStatusStandsForItsWorstError) {
    const std::pair<unsigned long, unsigned long> cases[] = {
        {CERT_TRUST_NO_ERROR, 0},
        // Not asked for, so never a reason.
        {CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION, 0},
        {CERT_TRUST_IS_PARTIAL_CHAIN, 0x800B010Aul},                                 // CERT_E_CHAINING
        {CERT_TRUST_IS_UNTRUSTED_ROOT, 0x800B0109ul},                                // CERT_E_UNTRUSTEDROOT
        {CERT_TRUST_IS_NOT_TIME_VALID | CERT_TRUST_IS_UNTRUSTED_ROOT, 0x800B0109ul},  // not trusted before expired
        {CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_IS_PARTIAL_CHAIN, 0x80096004ul},
        {CERT_TRUST_IS_NOT_TIME_VALID, 0x800B0101ul},
        {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, 0x800B0110ul},
    };
    for (const auto& [status, error] : cases) EXPECT_EQ(chain_trust_error(status), error) << std::hex << status;
}

TEST(SchannelErrors, StatusTextsEndWithTheCode) {
    const long statuses[] = {SEC_E_ILLEGAL_MESSAGE, SEC_E_ALGORITHM_MISMATCH, static_cast<long>(0x8009FFFFul)};
    for (const long status : statuses) {
        const std::string text = security_status_text(status);
        SCOPED_TRACE(text);
        char code[16];
        std::snprintf(code, sizeof code, " (0x%08lX)", static_cast<unsigned long>(status));
        ASSERT_GT(text.size(), std::string(code).size());
        EXPECT_EQ(text.substr(text.size() - std::string(code).size()), code);
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(status_error(status).message(), text);
    }
    EXPECT_EQ(security_status_text(static_cast<long>(0x8009FFFFul)).substr(0, 14), "unknown error ");
}

}  // namespace
}  // namespace zelvo::net::schannel
