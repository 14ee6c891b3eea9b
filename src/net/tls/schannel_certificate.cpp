#include "net/tls/schannel_certificate.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include <asio/ip/address.hpp>

#include "common/windows_text.hpp"
#include "net/tls/schannel_errors.hpp"

namespace zelvo::net::schannel {

namespace {

struct ChainDeleter {
    void operator()(PCCERT_CHAIN_CONTEXT chain) const { ::CertFreeCertificateChain(chain); }
};
using Chain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainDeleter>;

struct LocalDeleter {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

std::string last_error_reason(const char* call) {
    return std::string("cannot check the certificate: ") + call + " failed: " + windows::error_text(::GetLastError());
}

// The address in the form certificates hold it: 4 or 16 bytes.
std::vector<unsigned char> address_bytes(const std::string& host) {
    std::error_code ec;
    const asio::ip::address address = asio::ip::make_address(host, ec);
    if (ec) return {};
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return {bytes.begin(), bytes.end()};
    }
    const auto bytes = address.to_v6().to_bytes();
    return {bytes.begin(), bytes.end()};
}

// Whether the certificate's subject alternative names hold `address`. The chain
// policy compares names only, not on every system addresses, so addresses are
// compared here.
bool names_address(PCCERT_CONTEXT certificate, const std::vector<unsigned char>& address) {
    const CERT_INFO* info = certificate->pCertInfo;
    const CERT_EXTENSION* extension =
        ::CertFindExtension(szOID_SUBJECT_ALT_NAME2, info->cExtension, info->rgExtension);
    if (extension == nullptr) return false;
    CERT_ALT_NAME_INFO* names = nullptr;
    DWORD size = 0;
    if (!::CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData,
                               extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size))
        return false;
    const std::unique_ptr<CERT_ALT_NAME_INFO, LocalDeleter> owned(names);
    for (DWORD i = 0; i < names->cAltEntry; ++i) {
        const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
        if (entry.dwAltNameChoice != CERT_ALT_NAME_IP_ADDRESS) continue;
        const CRYPT_DATA_BLOB& blob = entry.IPAddress;
        if (blob.cbData == address.size() && std::memcmp(blob.pbData, address.data(), address.size()) == 0)
            return true;
    }
    return false;
}

}  // namespace

Result<PeerCertificate> PeerCertificate::of(Context& context) {
    PCCERT_CONTEXT certificate = nullptr;
    const SECURITY_STATUS status =
        ::QueryContextAttributesW(context.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate);
    if (status != SEC_E_OK || certificate == nullptr) return Error::msg("the pool sent no certificate");
    return PeerCertificate(certificate);
}

PeerCertificate::PeerCertificate(PeerCertificate&& other) noexcept
    : certificate_(std::exchange(other.certificate_, nullptr)) {}

PeerCertificate::~PeerCertificate() {
    if (certificate_ != nullptr) ::CertFreeCertificateContext(certificate_);
}

Result<Fingerprint> PeerCertificate::fingerprint() const {
    Fingerprint fingerprint{};
    DWORD size = static_cast<DWORD>(fingerprint.size());
    if (!::CryptHashCertificate2(L"SHA256", 0, nullptr, certificate_->pbCertEncoded, certificate_->cbCertEncoded,
                                 fingerprint.data(), &size) ||
        size != fingerprint.size())
        return Error::msg(last_error_reason("CryptHashCertificate2"));
    return fingerprint;
}

std::optional<std::string> PeerCertificate::refusal(const std::string& host) const {
    const std::vector<unsigned char> address = address_bytes(host);

    // Certificates for TLS servers only; the pool's own intermediates come in the
    // certificate's store. Revocation is not looked up (it would need the network
    // at every connection, and the Linux build does not either).
    char server_auth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {server_auth};
    CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    PCCERT_CHAIN_CONTEXT raw_chain = nullptr;
    if (!::CertGetCertificateChain(nullptr, certificate_, nullptr, certificate_->hCertStore, &parameters, 0, nullptr,
                                   &raw_chain))
        return last_error_reason("CertGetCertificateChain");
    const Chain chain(raw_chain);
    // The chain's own verdict first: not every system's policy check looks at all
    // of it (Wine's lets a chain through whose issuer is missing).
    if (const unsigned long error = chain_trust_error(chain->TrustStatus.dwErrorStatus))
        return certificate_error_text(error);

    // A name goes to the policy; an address is compared below.
    std::wstring name;
    if (address.empty()) {
        const auto wide = windows::to_utf16(host);
        if (!wide) return "certificate verify failed: the host name is not valid UTF-8";
        name = *wide;
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = name.empty() ? nullptr : name.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status))
        return last_error_reason("CertVerifyCertificateChainPolicy");
    if (status.dwError != 0) return certificate_error_text(status.dwError);

    if (!address.empty() && !names_address(certificate_, address))
        return "certificate verify failed: IP address mismatch";
    return std::nullopt;
}

}  // namespace zelvo::net::schannel
