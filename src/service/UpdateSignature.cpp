/*
 * Signs and checks the Ed25519 statements that vouch for an update package, using OpenSSL's EVP
 * interface. Statement and BoundStatement build the exact text that is signed, while the entries
 * carry only the values and the base64 signature. Name and version are never in an entry: a
 * checker supplies them and rebuilds the statement. SignUpdate and SignBoundOffer read a PEM
 * private key through Sign. VerifyBoundOffer parses a bound entry, rebuilds its statement and
 * checks it against a base64 public key.
 */
#include "UpdateSignature.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <vector>

#include "ServiceConfig.h"

// Comes from the build setting. Verify rejects any key text that does not decode to exactly 32
// bytes, so an empty or malformed setting verifies nothing.
std::string UpdatePublicKey = QUELLOT_UPDATE_PUBLIC_KEY;

namespace {

// Deleters for unique_ptr, so keys and contexts are freed on every early return.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct ContextFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Raw byte sizes: 32 encode to 44 base64 characters and 64 encode to 88.
constexpr size_t kEd25519Size = 32, kSignatureSize = 64;

// What is signed: a line of its own for each value, under a heading that says what it is for.
// The bound statement has a heading of its own, so neither kind of signature passes for the
// other.
std::string Statement(const std::string& name, const std::string& version, const UpdateOffer& o) {
    // Each value sits on its own line behind its label. A field cannot run into the next one, and
    // reordered fields would not verify.
    return "quellot update 1\nname " + name + "\nversion " + version + "\nsize " +
           std::to_string(o.size) + "\nunpacked " + std::to_string(o.unpacked) + "\nsha256 " +
           o.sha256 + "\n";
}

// Everything in the first statement plus the four ordering and time fields, all in decimal, under
// the heading "2".
std::string BoundStatement(const std::string& name, const std::string& version,
                           const UpdateOffer& o) {
    return "quellot update 2\nname " + name + "\nversion " + version + "\nsize " +
           std::to_string(o.size) + "\nunpacked " + std::to_string(o.unpacked) + "\nsha256 " +
           o.sha256 + "\nrelease " + std::to_string(o.release) + "\nreplaces-up-to " +
           std::to_string(o.replacesUpTo) + "\nissued " + std::to_string(o.issued) + "\nexpires " +
           std::to_string(o.expires) + "\n";
}

// Passes raw bytes to the string_view form of ::Base64.
std::string Base64(const unsigned char* bytes, size_t size) {
    return ::Base64(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

// Exactly want bytes, or nothing.
std::vector<unsigned char> Unbase64(const std::string& text, size_t want) {
    // The length must be exactly that of want bytes encoded: 4 * ceil(want / 3), so 44 for a key
    // and 88 for a signature.
    if (text.size() != 4 * ((want + 2) / 3)) return {};
    // EVP_DecodeBlock writes 3 bytes per 4 characters and counts padding as zero bytes: 44
    // characters give 33 bytes.
    std::vector<unsigned char> out(text.size() / 4 * 3);
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
    // A bad character makes n negative. Too few decoded bytes also fail here.
    if (n < static_cast<int>(want)) return {};
    // Drops the zero bytes that stood for the padding.
    out.resize(want);
    // The padding must be what encoding want bytes gives, so one key has one text.
    return Base64(out.data(), out.size()) == text ? out : std::vector<unsigned char>{};
}

// Null when the file cannot be opened, holds no unencrypted PEM private key, or holds a key of
// another type.
Key ReadPrivateKey(const std::string& file) {
    FILE* f = std::fopen(file.c_str(), "rb");
    if (!f) return nullptr;
    Key key(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
    std::fclose(f);
    if (key && EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) key.reset();
    return key;
}

// At most 19 digits keeps the value below 10^19, under the uint64_t maximum, so the loop never
// overflows. Empty text, signs and any non-digit are refused.
bool ParseNumber(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

// The signature of statement as base64, or empty with error set.
std::string Sign(const std::string& statement, const std::string& privateKeyPemFile,
                 std::string& error) {
    // The error names the file for every failure to read it, whether the file is missing,
    // unreadable or not Ed25519.
    Key key = ReadPrivateKey(privateKeyPemFile);
    if (!key) {
        error = privateKeyPemFile + " is no Ed25519 private key (PEM)";
        return {};
    }
    unsigned char signature[kSignatureSize];
    // In: the buffer's room. Out: the bytes written, 64 for Ed25519.
    size_t length = sizeof signature;
    Context ctx(EVP_MD_CTX_new());
    // Ed25519 takes no separate digest, so the digest is null and the message is signed in one
    // EVP_DigestSign call.
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(ctx.get(), signature, &length,
                       reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size()) != 1) {
        error = "signing failed";
        return {};
    }
    return Base64(signature, length);
}

bool Verify(const std::string& statement, const std::string& signature,
            const std::string& publicKey) {
    // Both texts must decode canonically to their exact sizes before any key is built; any failure
    // gives false.
    std::vector<unsigned char> raw = Unbase64(publicKey, kEd25519Size);
    std::vector<unsigned char> sig = Unbase64(signature, kSignatureSize);
    if (raw.empty() || sig.empty()) return false;
    Key key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()));
    Context ctx(EVP_MD_CTX_new());
    return key && ctx &&
           EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(ctx.get(), sig.data(), sig.size(),
                            reinterpret_cast<const unsigned char*>(statement.data()),
                            statement.size()) == 1;
}

// The "SIZE UNPACKED SHA256" part shared by both entry forms.
std::string Described(const UpdateOffer& o) {
    return std::to_string(o.size) + " " + std::to_string(o.unpacked) + " " + o.sha256;
}

}  // namespace

// On failure Sign has set error and returns empty, which is passed back. Otherwise the result
// looks like "ed25519 1024 4096 <64 hex> <88 base64>".
std::string SignUpdate(const std::string& name, const std::string& version,
                       const UpdateOffer& offer, const std::string& privateKeyPemFile,
                       std::string& error) {
    std::string sig = Sign(Statement(name, version, offer), privateKeyPemFile, error);
    return sig.empty() ? sig : "ed25519 " + Described(offer) + " " + sig;
}

std::string SignBoundOffer(const std::string& name, const std::string& version,
                           const UpdateOffer& offer, const std::string& privateKeyPemFile,
                           std::string& error) {
    // Refuses a negative issue time and any expiry not after it before a key is read.
    if (offer.issued < 0 || offer.expires <= offer.issued) {
        error = "an offer must expire after it is signed";
        return {};
    }
    std::string sig = Sign(BoundStatement(name, version, offer), privateKeyPemFile, error);
    return sig.empty()
               ? sig
               : "ed25519 " + Described(offer) + " " + std::to_string(offer.release) + " " +
                     std::to_string(offer.replacesUpTo) + " " + std::to_string(offer.issued) + " " +
                     std::to_string(offer.expires) + " " + sig;
}

// The entry is split at whitespace into exactly nine tokens. A missing or an extra token fails.
bool VerifyBoundOffer(const std::string& entry, const std::string& name, const std::string& version,
                      const std::string& publicKey, UpdateOffer& offer) {
    std::istringstream in(entry);
    // extra only probes for a tenth token.
    std::string scheme, size, unpacked, sha256, release, upTo, issued, expires, signature, extra;
    if (!(in >> scheme >> size >> unpacked >> sha256 >> release >> upTo >> issued >> expires >>
          signature) ||
        (in >> extra) || scheme != "ed25519" || sha256.size() != 64 ||
        sha256.find_first_not_of("0123456789abcdef") != std::string::npos)
        return false;
    UpdateOffer o;
    // Parsed unsigned first, then checked against INT64_MAX, so the casts below cannot turn a
    // large value negative.
    uint64_t issuedAt = 0, expiresAt = 0;
    // Times are taken as far as a signed 64-bit number holds them, which 19 digits always do.
    if (!ParseNumber(size, o.size) || !ParseNumber(unpacked, o.unpacked) ||
        !ParseNumber(release, o.release) || !ParseNumber(upTo, o.replacesUpTo) ||
        !ParseNumber(issued, issuedAt) || !ParseNumber(expires, expiresAt) ||
        issuedAt > uint64_t{INT64_MAX} || expiresAt > uint64_t{INT64_MAX})
        return false;
    o.sha256 = sha256;
    o.issued = static_cast<int64_t>(issuedAt);
    o.expires = static_cast<int64_t>(expiresAt);
    // Name and version come from the caller, so an offer signed for another package or version
    // fails here.
    if (!Verify(BoundStatement(name, version, o), signature, publicKey)) return false;
    // offer is written only after the signature has verified.
    offer = o;
    return true;
}

// Empty when the file is no Ed25519 private key. Otherwise 44 base64 characters, the form
// UpdatePublicKey takes.
std::string UpdatePublicKeyOf(const std::string& privateKeyPemFile) {
    Key key = ReadPrivateKey(privateKeyPemFile);
    unsigned char raw[kEd25519Size];
    size_t length = sizeof raw;
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), raw, &length) != 1) return {};
    return Base64(raw, length);
}
