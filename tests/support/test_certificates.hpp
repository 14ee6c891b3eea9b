// Certificates made at test time with the openssl command (Debian package
// openssl): a test CA, pool certificates it signs, and self-signed ones, each with
// its key and SHA-256 fingerprint. Everything lives in a temporary folder that
// goes with the object.
#pragma once

#include <filesystem>
#include <string>

namespace zelvo::test {

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM
    std::string fingerprint;  // "AB:CD:...", as openssl prints it
};

class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // Empty when the CA was made; otherwise what went wrong.
    const std::string& error() const { return error_; }
    std::string ca_file() const { return (dir_ / "ca.pem").string(); }

    // Signed by the test CA; `alt_names` as openssl takes them ("DNS:localhost,IP:127.0.0.1").
    CertificateFiles signed_for(const std::string& name, const std::string& alt_names);
    CertificateFiles self_signed(const std::string& name, const std::string& alt_names);

private:
    bool run(const std::string& command);
    std::string fingerprint_of(const std::string& certificate);

    std::filesystem::path dir_;
    std::string error_;
};

}  // namespace zelvo::test
