// X.509 toolkit on OpenSSL: names as maps, PEM output, key loading, CA and
// server certificates, signing requests, and the system's CA store (Linux).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/value.h"

typedef struct x509_st X509;
typedef struct X509_name_st X509_NAME;
typedef struct X509_req_st X509_REQ;
typedef struct evp_pkey_st EVP_PKEY;

namespace zorv::service {

inline constexpr int CA_KEY_BITS = 4096;
inline constexpr int SERVER_KEY_BITS = 4096;

// Shared owners of the OpenSSL objects.
class X509Name {
 public:
  explicit X509Name(X509_NAME* owned);
  X509_NAME* get() const { return name_.get(); }
  bool operator==(const X509Name& other) const;

 private:
  std::shared_ptr<X509_NAME> name_;
};

class Certificate {
 public:
  explicit Certificate(X509* owned);
  X509* get() const { return cert_.get(); }
  // PEM text ("-----BEGIN CERTIFICATE-----\n...-----END CERTIFICATE-----\n").
  std::string pem() const;
  std::string der() const;
  X509Name subject() const;
  X509Name issuer() const;
  // The subject CN, none without one.
  std::optional<std::string> common_name() const;
  // Start and end of validity in seconds since the epoch (UTC).
  int64_t not_before() const;
  int64_t not_after() const;
  // Serial number as lower-case hexadecimal digits.
  std::string serial_number_hex() const;
  // Upper-case hexadecimal SHA-1 of the DER form.
  std::string sha1_fingerprint() const;
  // Upper-case hexadecimal digest of the DER form by OpenSSL digest name
  // ("sha256", ...); ValueError for an unknown name.
  std::string fingerprint(std::string_view digest) const;
  bool operator==(const Certificate& other) const;

 private:
  std::shared_ptr<X509> cert_;
};

class PrivateKey {
 public:
  explicit PrivateKey(EVP_PKEY* owned);
  EVP_PKEY* get() const { return key_.get(); }
  int bits() const;

 private:
  std::shared_ptr<EVP_PKEY> key_;
};

class SigningRequest {
 public:
  explicit SigningRequest(X509_REQ* owned);
  X509_REQ* get() const { return req_.get(); }
  std::string pem() const;

 private:
  std::shared_ptr<X509_REQ> req_;
};

// One PEM certificate; throws ValueError when it does not parse.
Certificate load_certificate_pem(std::string_view pem);

// Map with the keys "C", "ST", "L", "O", "OU", "CN", "emailAddress" (in this
// order, only those with a non-empty value).
Map x509_name_to_dict(const X509Name& name);
X509Name x509_name_from_dict(const Map& subject);
X509Name create_x509_name(const Map& subject = {});

std::string as_pem(const Certificate& cert, const std::optional<std::string>& passphrase = {});
std::string as_pem(const PrivateKey& key, const std::optional<std::string>& passphrase = {});
std::string as_pem(const SigningRequest& req);

// RuntimeError "Failed to load private key from '{key_file}': {reason}".
PrivateKey load_key(const std::string& key_file, const std::optional<std::string>& passphrase = {});
bool is_self_signed(const Certificate& ca_cert);

// A subject given as name or map.
using Subject = std::variant<X509Name, Map>;

std::pair<Certificate, PrivateKey> create_ca(const Subject& subject, int valid_days,
                                             std::optional<PrivateKey> key = {},
                                             int bits = CA_KEY_BITS,
                                             const std::vector<std::string>& permitted_domains = {},
                                             std::optional<PrivateKey> ca_key = {},
                                             std::optional<Certificate> ca_cert = {});

std::pair<Certificate, PrivateKey> create_server_cert(
    const Subject& subject, int valid_days, const std::vector<std::string>& ip_addresses,
    const std::vector<std::string>& hostnames, const PrivateKey& ca_key, const Certificate& ca_cert,
    std::optional<PrivateKey> key = {}, int bits = SERVER_KEY_BITS);

std::pair<SigningRequest, PrivateKey> create_server_cert_signing_request(
    const Subject& subject, const std::vector<std::string>& ip_addresses,
    const std::vector<std::string>& hostnames, std::optional<PrivateKey> key = {},
    int bits = SERVER_KEY_BITS);

// The Linux system CA store.
struct SystemCACertInfo {
  std::string ca_cert_path;
  std::vector<std::string> ca_cert_update_cmd;
  std::string custom_ca_certs_path;
};

// From the os-release file (default "/etc/os-release", or $ZORV_OS_RELEASE).
SystemCACertInfo get_system_ca_cert_info(const std::string& os_release_file = {});
// File name for a CA in the local CA directory: blanks and every character
// outside [A-Za-z0-9._-] become "_", plus ".crt".
std::string ca_file_name(std::string_view common_name);
void install_ca(const Certificate& ca_cert, const SystemCACertInfo& info);
std::vector<Certificate> load_cas(std::string_view subject_name, const SystemCACertInfo& info);
std::optional<Certificate> load_ca(std::string_view subject_name, const SystemCACertInfo& info);
bool remove_ca(std::string_view subject_name, const std::optional<std::string>& sha1_fingerprint,
               const SystemCACertInfo& info);
// The same on the running system's store.
void install_ca(const Certificate& ca_cert);
std::vector<Certificate> load_cas(std::string_view subject_name);
std::optional<Certificate> load_ca(std::string_view subject_name);
bool remove_ca(std::string_view subject_name,
               const std::optional<std::string>& sha1_fingerprint = {});

}  // namespace zorv::service
