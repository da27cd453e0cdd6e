/*
 * Loads the certificate and key files into strings, then parses each one from an in-memory BIO
 * with OpenSSL. It checks that the key matches the certificate and sets error to the first failure
 * found.
 */
#include "TlsFiles.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <memory>

namespace {

bool ReadFile(const std::string& file, std::string& out) {
    std::ifstream in(file, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reading to the end sets eof along with fail, so eof counts as success; a file that never
    // opened sets neither.
    return in.good() || in.eof();
}

}  // namespace

bool ReadTlsPair(const std::string& certFile, const std::string& keyFile, std::string& certPem,
                 std::string& keyPem, std::string& error) {
    const std::string what = "cannot serve TLS: ";
    // Each failure returns false through the comma operator after setting error.
    if (certFile.empty() || keyFile.empty())
        return error = what + "it needs both --tls-cert and --tls-key", false;
    if (!ReadFile(certFile, certPem) || certPem.empty())
        return error = what + "cannot read " + certFile, false;
    if (!ReadFile(keyFile, keyPem) || keyPem.empty())
        return error = what + "cannot read " + keyFile, false;
    std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
        BIO_new_mem_buf(certPem.data(), static_cast<int>(certPem.size())), BIO_free);
    // Only the first PEM certificate in the file is parsed and checked against the key.
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
    if (!cert) return error = what + certFile + " holds no PEM certificate", false;
    std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
        BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    if (!key) return error = what + keyFile + " holds no PEM private key", false;
    if (X509_check_private_key(cert.get(), key.get()) != 1)
        return error = what + keyFile + " is not the key of " + certFile, false;
    return true;
}
