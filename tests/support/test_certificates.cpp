#include "test_certificates.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zelvo::test {

namespace {

// Paths come from mkdtemp and fixed names: no quote inside.
std::string shell_arg(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// Short-lived EC keys: fast to make, and every TLS version takes them.
const std::string kNewKey = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";

// The CA's key is RSA, so that every signature it makes has the same length. In an
// ECDSA signature r or s is one byte shorter about once in 256, and Wine's
// certificate chain check then rejects the certificate ("bad certificate
// signature"), failing the Windows cases for the whole run.
const std::string kNewCaKey = "-newkey rsa:2048 -nodes";

}  // namespace

TestCertificates::TestCertificates() {
    run("openssl req -x509 " + kNewCaKey + " -days 2 -subj '/CN=Zelvo test CA' -keyout " + shell_arg(dir() / "ca.key") +
        " -out " + shell_arg(dir() / "ca.pem"));
}

bool TestCertificates::run(const std::string& command) {
    const std::string full = command + " >" + shell_arg(dir() / "openssl.log") + " 2>&1";
    if (std::system(full.c_str()) == 0) return true;
    if (error_.empty()) error_ = "failed: " + command;
    return false;
}

std::string TestCertificates::fingerprint_of(const std::string& certificate) {
    const std::string command = "openssl x509 -noout -fingerprint -sha256 -in '" + certificate + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return {};
    char line[256] = {};
    if (!std::fgets(line, sizeof line, pipe.get())) return {};
    std::string text(line);
    const auto equals = text.find('=');
    if (equals == std::string::npos) return {};
    text = text.substr(equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

CertificateFiles TestCertificates::signed_for(const std::string& name, const std::string& alt_names) {
    const auto base = dir() / name;
    CertificateFiles files{base.string() + ".pem", base.string() + ".key", {}};
    std::FILE* ext = std::fopen((base.string() + ".ext").c_str(), "w");
    if (ext) {
        std::fprintf(ext, "subjectAltName=%s\n", alt_names.c_str());
        std::fclose(ext);
    }
    if (run("openssl req " + kNewKey + " -subj '/CN=" + name + "' -keyout " + shell_arg(files.key) + " -out " +
            shell_arg(base.string() + ".csr")) &&
        run("openssl x509 -req -days 2 -in " + shell_arg(base.string() + ".csr") + " -CA " + shell_arg(dir() / "ca.pem") +
            " -CAkey " + shell_arg(dir() / "ca.key") + " -CAcreateserial -extfile " + shell_arg(base.string() + ".ext") +
            " -out " + shell_arg(files.certificate))) {
        files.fingerprint = fingerprint_of(files.certificate);
    }
    return files;
}

CertificateFiles TestCertificates::self_signed(const std::string& name, const std::string& alt_names) {
    const auto base = dir() / name;
    CertificateFiles files{base.string() + ".pem", base.string() + ".key", {}};
    if (run("openssl req -x509 " + kNewKey + " -days 2 -subj '/CN=" + name + "' -addext 'subjectAltName=" + alt_names +
            "' -keyout " + shell_arg(files.key) + " -out " + shell_arg(files.certificate))) {
        files.fingerprint = fingerprint_of(files.certificate);
    }
    return files;
}

}  // namespace zelvo::test
