#include "service/tls/certificates.h"

#include <fmt/format.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <sstream>

#include "foundation/errors.h"
#include "foundation/logging/logger.h"
#include "foundation/network/ip_address.h"
#include "foundation/text/ascii.h"

namespace zorv::service {
namespace {

logging::Logger& log() { return logging::get_logger("zorvcommon.general"); }

std::string openssl_error() {
  unsigned long e = ERR_get_error();
  std::string text;
  while (e) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
    e = ERR_get_error();
  }
  return text.empty() ? "unknown OpenSSL error" : text;
}

[[noreturn]] void fail(std::string_view what) {
  throw RuntimeError(fmt::format("{}: {}", what, openssl_error()));
}

// Owners of OpenSSL objects, so that an error thrown half-way frees them.
template <auto Free>
struct FreeWith {
  template <typename T>
  void operator()(T* p) const noexcept {
    Free(p);
  }
};
struct OpenSslFree {
  void operator()(void* p) const noexcept { OPENSSL_free(p); }
};
using X509Ptr = std::unique_ptr<X509, FreeWith<X509_free>>;
using BioPtr = std::unique_ptr<BIO, FreeWith<BIO_free>>;
using BignumPtr = std::unique_ptr<BIGNUM, FreeWith<BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, FreeWith<X509_EXTENSION_free>>;
using NamePtr = std::unique_ptr<X509_NAME, FreeWith<X509_NAME_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, FreeWith<EVP_PKEY_free>>;
template <typename T>
using OpenSslBuffer = std::unique_ptr<T, OpenSslFree>;

BioPtr memory_bio() {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("Failed to create memory BIO");
  return bio;
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<size_t>(std::max(len, 0L)));
}

struct NameKey {
  int nid;
  const char* short_key;
  const char* long_key;
};
constexpr NameKey kNameKeys[] = {
    {NID_countryName, "C", "countryName"},
    {NID_stateOrProvinceName, "ST", "stateOrProvinceName"},
    {NID_localityName, "L", "localityName"},
    {NID_organizationName, "O", "organizationName"},
    {NID_organizationalUnitName, "OU", "organizationalUnitName"},
    {NID_commonName, "CN", "commonName"},
    {NID_pkcs9_emailAddress, "emailAddress", nullptr},
};

std::optional<std::string> name_entry(X509_NAME* name, int nid) {
  int idx = X509_NAME_get_index_by_NID(name, nid, -1);
  if (idx < 0) return std::nullopt;
  ASN1_STRING* s = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, idx));
  unsigned char* utf8 = nullptr;
  int len = ASN1_STRING_to_UTF8(&utf8, s);
  if (len < 0) return std::nullopt;
  OpenSslBuffer<unsigned char> owned(utf8);
  return std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(len));
}

X509Name to_name(const Subject& subject) {
  if (auto* n = std::get_if<X509Name>(&subject)) return *n;
  return x509_name_from_dict(std::get<Map>(subject));
}

void require_cn(const X509Name& name) {
  auto cn = name_entry(name.get(), NID_commonName);
  if (!cn || cn->empty()) throw ValueError("commonName missing in subject");
}

PrivateKey new_rsa_key(int bits) {
  EVP_PKEY* key = EVP_RSA_gen(static_cast<unsigned>(bits));
  if (!key) fail("Failed to create RSA key");
  return PrivateKey(key);
}

void random_serial(X509* cert) {
  unsigned char bytes[20];
  RAND_bytes(bytes, sizeof bytes);
  bytes[0] &= 0x7f;  // positive, at most 159 bits
  BignumPtr bn(BN_bin2bn(bytes, sizeof bytes, nullptr));
  if (!bn) fail("Failed to make serial number");
  if (BN_is_zero(bn.get())) BN_one(bn.get());
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert));
}

void add_ext(X509* cert, X509* issuer, int nid, const std::string& value, X509_REQ* req = nullptr) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer ? issuer : cert, cert, req, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext) fail(fmt::format("Failed to build extension {}", OBJ_nid2sn(nid)));
  X509_add_ext(cert, ext.get(), -1);
}

std::string san_text(const std::vector<std::string>& hostnames,
                     const std::vector<std::string>& ip_addresses) {
  std::string out;
  for (const auto& h : hostnames) out += (out.empty() ? "" : ",") + std::string("DNS:") + h;
  for (const auto& ip : ip_addresses) {
    if (!IpAddress::parse(ip))
      throw ValueError(fmt::format("'{}' does not appear to be an IPv4 or IPv6 address", ip));
    out += (out.empty() ? "" : ",") + std::string("IP:") + ip;
  }
  return out;
}

int no_prompt(char*, int, int, void*) { return 0; }

}  // namespace

X509Name::X509Name(X509_NAME* owned) : name_(owned, X509_NAME_free) {}
Certificate::Certificate(X509* owned) : cert_(owned, X509_free) {}
PrivateKey::PrivateKey(EVP_PKEY* owned) : key_(owned, EVP_PKEY_free) {}
SigningRequest::SigningRequest(X509_REQ* owned) : req_(owned, X509_REQ_free) {}

int PrivateKey::bits() const { return EVP_PKEY_get_bits(key_.get()); }

std::string Certificate::pem() const {
  BioPtr bio = memory_bio();
  PEM_write_bio_X509(bio.get(), cert_.get());
  return bio_text(bio.get());
}

std::string Certificate::der() const {
  unsigned char* out = nullptr;
  int len = i2d_X509(cert_.get(), &out);
  OpenSslBuffer<unsigned char> owned(out);
  if (len <= 0) return {};
  return std::string(reinterpret_cast<char*>(out), static_cast<size_t>(len));
}

X509Name Certificate::subject() const {
  return X509Name(X509_NAME_dup(X509_get_subject_name(cert_.get())));
}
X509Name Certificate::issuer() const {
  return X509Name(X509_NAME_dup(X509_get_issuer_name(cert_.get())));
}

std::optional<std::string> Certificate::common_name() const {
  return name_entry(X509_get_subject_name(cert_.get()), NID_commonName);
}

namespace {
int64_t epoch_of(const ASN1_TIME* t) {
  struct tm tm {};
  ASN1_TIME_to_tm(t, &tm);
  return static_cast<int64_t>(timegm(&tm));
}
}  // namespace

int64_t Certificate::not_before() const { return epoch_of(X509_get0_notBefore(cert_.get())); }
int64_t Certificate::not_after() const { return epoch_of(X509_get0_notAfter(cert_.get())); }

std::string Certificate::serial_number_hex() const {
  BignumPtr bn(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert_.get()), nullptr));
  if (!bn) fail("Failed to read serial number");
  OpenSslBuffer<char> hex(BN_bn2hex(bn.get()));
  if (!hex) fail("Failed to read serial number");
  std::string out(hex.get());
  for (char& c : out) c = ascii_tolower(c);
  return out;
}

std::string Certificate::sha1_fingerprint() const { return fingerprint("sha1"); }

std::string Certificate::fingerprint(std::string_view digest) const {
  const EVP_MD* md_type = EVP_get_digestbyname(std::string(digest).c_str());
  if (!md_type) throw ValueError(fmt::format("Unknown digest {}", py_repr_string(digest)));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (!X509_digest(cert_.get(), md_type, md, &len)) fail("Failed to digest certificate");
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02X}", md[i]);
  return out;
}

bool X509Name::operator==(const X509Name& other) const {
  return X509_NAME_cmp(name_.get(), other.name_.get()) == 0;
}

bool Certificate::operator==(const Certificate& other) const {
  return X509_cmp(cert_.get(), other.cert_.get()) == 0;
}

std::string SigningRequest::pem() const {
  BioPtr bio = memory_bio();
  PEM_write_bio_X509_REQ(bio.get(), req_.get());
  return bio_text(bio.get());
}

Certificate load_certificate_pem(std::string_view pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) fail("Failed to create memory BIO");
  X509* cert = PEM_read_bio_X509(bio.get(), nullptr, no_prompt, nullptr);
  if (!cert) throw ValueError(fmt::format("Unable to load PEM file: {}", openssl_error()));
  return Certificate(cert);
}

Map x509_name_to_dict(const X509Name& name) {
  Map out;
  for (const auto& k : kNameKeys) {
    auto v = name_entry(name.get(), k.nid);
    if (v && !v->empty()) out.set(k.short_key, *v);
  }
  return out;
}

X509Name x509_name_from_dict(const Map& subject) {
  NamePtr name(X509_NAME_new());
  if (!name) fail("Failed to create name");
  auto text_of = [&](const char* key) -> std::string {
    if (!key) return {};
    const Value* v = subject.get(key);
    if (!v || v->is_null()) return {};
    return v->is_string() ? v->as_string() : v->str();
  };
  for (const auto& k : kNameKeys) {
    std::string value = text_of(k.long_key);
    if (value.empty()) value = text_of(k.short_key);
    if (value.empty()) continue;
    if (!X509_NAME_add_entry_by_NID(name.get(), k.nid, MBSTRING_UTF8,
                                    reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                    0)) {
      throw ValueError(fmt::format("Invalid value for {}: {}", k.short_key, openssl_error()));
    }
  }
  return X509Name(name.release());
}

X509Name create_x509_name(const Map& subject) {
  Map full{{"C", "DE"},
           {"ST", "RP"},
           {"L", "MAINZ"},
           {"O", "zorv"},
           {"OU", "zorv"},
           {"CN", "zorv"},
           {"emailAddress", "info@zorv.invalid"}};
  for (const auto& [k, v] : subject) full.set(k, v);
  return x509_name_from_dict(full);
}

std::string as_pem(const Certificate& cert, const std::optional<std::string>& passphrase) {
  if (passphrase) throw ValueError("Passphrase not supported for certificates");
  return cert.pem();
}

std::string as_pem(const PrivateKey& key, const std::optional<std::string>& passphrase) {
  BioPtr bio = memory_bio();
  int ok;
  if (passphrase && !passphrase->empty())
    ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), EVP_aes_256_cbc(), passphrase->data(),
                                       static_cast<int>(passphrase->size()), nullptr, nullptr);
  else
    ok = PEM_write_bio_PKCS8PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  if (!ok) fail("Failed to write private key");
  return bio_text(bio.get());
}

std::string as_pem(const SigningRequest& req) { return req.pem(); }

PrivateKey load_key(const std::string& key_file, const std::optional<std::string>& passphrase) {
  std::ifstream in(key_file, std::ios::binary);
  if (!in) OSError::raise(errno, key_file);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) fail("Failed to create memory BIO");
  std::string pass = passphrase.value_or("");
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, pass.empty() ? no_prompt : nullptr,
                                     pass.empty() ? nullptr : pass.data()));
  if (!key)
    throw RuntimeError(
        fmt::format("Failed to load private key from '{}': {}", key_file, openssl_error()));
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    throw RuntimeError(
        fmt::format("Failed to load private key from '{}': Not a RSA private key, but {}", key_file,
                    OBJ_nid2sn(EVP_PKEY_get_base_id(key.get()))));
  }
  return PrivateKey(key.release());
}

bool is_self_signed(const Certificate& ca_cert) {
  return X509_NAME_cmp(X509_get_issuer_name(ca_cert.get()), X509_get_subject_name(ca_cert.get())) ==
         0;
}

// A version 3 certificate of `key` with a random serial, valid from now for
// `valid_days`, with its subject key identifier and the authority key
// identifier taken from the signing key's public key. Extensions and the
// signature are the caller's.
static Certificate new_certificate(X509_NAME* subject, X509_NAME* issuer, const PrivateKey& key,
                                   const PrivateKey& signing_key, int valid_days) {
  X509* cert = X509_new();
  if (!cert) fail("Failed to create certificate");
  Certificate result(cert);
  X509_set_version(cert, 2);
  random_serial(cert);
  X509_set_subject_name(cert, subject);
  X509_set_issuer_name(cert, issuer);
  X509_set_pubkey(cert, key.get());
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_time_adj_ex(X509_getm_notAfter(cert), valid_days, 0, nullptr);
  add_ext(cert, nullptr, NID_subject_key_identifier, "hash");
  X509Ptr helper(X509_new());
  if (!helper) fail("Failed to create certificate");
  X509_set_pubkey(helper.get(), signing_key.get());
  add_ext(helper.get(), nullptr, NID_subject_key_identifier, "hash");
  add_ext(cert, helper.get(), NID_authority_key_identifier, "keyid:always");
  return result;
}

std::pair<Certificate, PrivateKey> create_ca(const Subject& subject, int valid_days,
                                             std::optional<PrivateKey> key, int bits,
                                             const std::vector<std::string>& permitted_domains,
                                             std::optional<PrivateKey> ca_key,
                                             std::optional<Certificate> ca_cert) {
  X509Name name = to_name(subject);
  require_cn(name);
  if (!key) {
    log().notice("Creating CA keypair");
    key = new_rsa_key(bits);
  }
  const PrivateKey& signing_key = ca_key ? *ca_key : *key;
  Certificate result =
      new_certificate(name.get(), ca_cert ? X509_get_subject_name(ca_cert->get()) : name.get(),
                      *key, signing_key, valid_days);
  X509* cert = result.get();
  // A root made here has no path-length limit, so that intermediates made by
  // this same function can sign server certificates; intermediates get 0.
  add_ext(cert, nullptr, NID_basic_constraints,
          ca_cert ? "critical,CA:TRUE,pathlen:0" : "critical,CA:TRUE");
  add_ext(cert, nullptr, NID_key_usage, "critical,digitalSignature,keyCertSign,cRLSign");
  if (!permitted_domains.empty()) {
    std::string nc = "critical";
    for (auto d : permitted_domains) {
      while (!d.empty() && d.front() == '.') d.erase(0, 1);
      nc += ",permitted;DNS:" + d;
    }
    add_ext(cert, nullptr, NID_name_constraints, nc);
  }
  if (!X509_sign(cert, signing_key.get(), EVP_sha256())) fail("Failed to sign certificate");
  return {result, *key};
}

// The subject name of a server certificate (it must have a common name) and
// its subject-alternative-name text: the common name leads the host names
// unless they already hold it.
static std::pair<X509Name, std::string> server_identity(
    const Subject& subject, const std::vector<std::string>& ip_addresses,
    const std::vector<std::string>& hostnames) {
  X509Name name = to_name(subject);
  require_cn(name);
  std::vector<std::string> hosts = hostnames;
  std::string cn = *name_entry(name.get(), NID_commonName);
  if (std::find(hosts.begin(), hosts.end(), cn) == hosts.end()) hosts.insert(hosts.begin(), cn);
  std::string san = san_text(hosts, ip_addresses);
  return {std::move(name), std::move(san)};
}

std::pair<Certificate, PrivateKey> create_server_cert(const Subject& subject, int valid_days,
                                                      const std::vector<std::string>& ip_addresses,
                                                      const std::vector<std::string>& hostnames,
                                                      const PrivateKey& ca_key,
                                                      const Certificate& ca_cert,
                                                      std::optional<PrivateKey> key, int bits) {
  auto [name, san] = server_identity(subject, ip_addresses, hostnames);
  if (!key) {
    log().info("Creating server key pair");
    key = new_rsa_key(bits);
  }
  Certificate result =
      new_certificate(name.get(), X509_get_subject_name(ca_cert.get()), *key, ca_key, valid_days);
  X509* cert = result.get();
  add_ext(cert, nullptr, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, nullptr, NID_key_usage, "critical,digitalSignature,nonRepudiation,keyEncipherment");
  add_ext(cert, nullptr, NID_ext_key_usage, "serverAuth,clientAuth,codeSigning,emailProtection");
  add_ext(cert, nullptr, NID_subject_alt_name, san);
  if (!X509_sign(cert, ca_key.get(), EVP_sha256())) fail("Failed to sign certificate");
  return {result, *key};
}

std::pair<SigningRequest, PrivateKey> create_server_cert_signing_request(
    const Subject& subject, const std::vector<std::string>& ip_addresses,
    const std::vector<std::string>& hostnames, std::optional<PrivateKey> key, int bits) {
  auto [name, san] = server_identity(subject, ip_addresses, hostnames);
  if (!key) {
    log().info("Creating server key pair");
    key = new_rsa_key(bits);
  }
  X509_REQ* req = X509_REQ_new();
  if (!req) fail("Failed to create request");
  SigningRequest result(req);
  X509_REQ_set_subject_name(req, name.get());
  X509_REQ_set_pubkey(req, key->get());
  auto free_extensions = [](STACK_OF(X509_EXTENSION) * e) {
    sk_X509_EXTENSION_pop_free(e, X509_EXTENSION_free);
  };
  std::unique_ptr<STACK_OF(X509_EXTENSION), decltype(free_extensions)> exts(
      sk_X509_EXTENSION_new_null(), free_extensions);
  if (!exts) fail("Failed to create extension list");
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, nullptr, nullptr, req, nullptr, 0);
  for (const auto& [nid, value] :
       {std::pair<int, std::string>{NID_basic_constraints, "critical,CA:FALSE"},
        std::pair<int, std::string>{NID_subject_alt_name, san}}) {
    // A refused value must fail here: a null entry would reach the request.
    ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    if (!ext) fail(fmt::format("Failed to build extension {}", OBJ_nid2sn(nid)));
    if (sk_X509_EXTENSION_push(exts.get(), ext.get()) <= 0) fail("Failed to add extension");
    ext.release();  // the list owns it now
  }
  X509_REQ_add_extensions(req, exts.get());
  if (!X509_REQ_sign(req, key->get(), EVP_sha256())) fail("Failed to sign request");
  return {result, *key};
}

}  // namespace zorv::service
