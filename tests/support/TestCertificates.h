#pragma once

#include <string>
#include <vector>

namespace vantora::test {

// A key and certificate in PEM form.
struct PemIdentity {
    std::string certificate;
    std::string privateKey;
};

// A certificate authority made in memory for one test run (EC P-256, valid for a day).
class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(const std::string& commonName);
    const PemIdentity& Identity() const { return identity_; }
    const std::string& CertificatePem() const { return identity_.certificate; }
    // A server certificate for the given DNS names and IP addresses, signed by this authority.
    PemIdentity IssueServerCertificate(const std::vector<std::string>& dnsNames,
                                       const std::vector<std::string>& ipAddresses) const;

private:
    PemIdentity identity_;
};

}  // namespace vantora::test
