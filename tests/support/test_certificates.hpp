// Certificates made at test time with the openssl command (Debian package
// openssl): a test CA, pool certificates it signs, and self-signed ones, each with
// its key and SHA-256 fingerprint. Everything lives in a temporary folder that
// goes with the object. WithPoolCertificates gives a test suite the three
// certificates the TLS tests share.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/scratch_dir.hpp"

namespace zelvo::test {

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM
    std::string fingerprint;  // "AB:CD:...", as openssl prints it
};

class TestCertificates {
public:
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // Empty when the CA was made; otherwise what went wrong.
    const std::string& error() const { return error_; }
    std::string ca_file() const { return (dir() / "ca.pem").string(); }

    // Signed by the test CA; `alt_names` as openssl takes them ("DNS:localhost,IP:127.0.0.1").
    CertificateFiles signed_for(const std::string& name, const std::string& alt_names);
    CertificateFiles self_signed(const std::string& name, const std::string& alt_names);

private:
    const std::filesystem::path& dir() const { return scratch_.path(); }
    bool run(const std::string& command);
    std::string fingerprint_of(const std::string& certificate);

    ScratchDir scratch_{"zelvo-certs"};
    std::string error_;
};

// A fixture base (over `Base`, a GoogleTest fixture) with a pool certificate the
// test CA signs for localhost and 127.0.0.1 (`pool_`), one it signs for another
// name (`stranger_`), and a self-signed one for localhost and 127.0.0.1
// (`self_signed_`). Made once per suite: openssl takes a while for each; a case
// fails at its start if they could not be made.
template <class Base = ::testing::Test>
class WithPoolCertificates : public Base {
protected:
    static void SetUpTestSuite() {
        Base::SetUpTestSuite();
        certificates_ = std::make_unique<TestCertificates>();
        pool_ = certificates_->signed_for("pool", "DNS:localhost,IP:127.0.0.1");
        stranger_ = certificates_->signed_for("stranger", "DNS:pool.invalid");
        self_signed_ = certificates_->self_signed("self", "DNS:localhost,IP:127.0.0.1");
    }
    static void TearDownTestSuite() {
        certificates_.reset();
        Base::TearDownTestSuite();
    }
    void SetUp() override {
        Base::SetUp();
        ASSERT_TRUE(certificates_->error().empty()) << certificates_->error();
    }

    inline static std::unique_ptr<TestCertificates> certificates_;
    inline static CertificateFiles pool_, stranger_, self_signed_;
};

}  // namespace zelvo::test
