// zelvotest_trust_root add|remove CERTIFICATE.pem: puts a test CA into the current
// user's trusted roots of the Wine prefix, or takes it out again, so that the
// Windows build's certificate check can be tested past the chain (the name, the
// address). A test program only; it exits non-zero with the failing call.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

int fail(const char* call) {
    std::fprintf(stderr, "%s failed: error %lu\n", call, ::GetLastError());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string action = argc == 3 ? argv[1] : "";
    if (action != "add" && action != "remove") {
        std::fprintf(stderr, "usage: zelvotest_trust_root add|remove CERTIFICATE.pem\n");
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    DWORD size = 0;
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr))
        return fail("CryptStringToBinaryA");
    std::vector<BYTE> der(size);
    if (!::CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr, nullptr))
        return fail("CryptStringToBinaryA");

    // The registry store itself: Wine's system store "Root" is a collection, from
    // which a deletion does not reach the registry.
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    if (store == nullptr) return fail("CertOpenStore");
    int status = 0;
    if (action == "add") {
        if (!::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), size,
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr))
            status = fail("CertAddEncodedCertificateToStore");
    } else {
        PCCERT_CONTEXT wanted = ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
        PCCERT_CONTEXT stored = wanted == nullptr ? nullptr
                                                  : ::CertFindCertificateInStore(store, X509_ASN_ENCODING, 0,
                                                                                 CERT_FIND_EXISTING, wanted, nullptr);
        if (stored == nullptr) {
            status = fail("CertFindCertificateInStore");
        } else if (!::CertDeleteCertificateFromStore(stored)) {  // frees `stored`
            status = fail("CertDeleteCertificateFromStore");
        }
        if (wanted != nullptr) ::CertFreeCertificateContext(wanted);
    }
    ::CertCloseStore(store, 0);
    return status;
}
