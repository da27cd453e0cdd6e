#pragma once
// Ed25519 key pairs of the test's own, made afresh: the maker's, whose public key the client
// under test trusts, and another one nobody trusts. No private key is kept in the repository.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <stdlib.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

#include "Service.h"
#include "UpdateSignature.h"
#include "UpdateTransaction.h"

class UpdateKeys {
public:
    UpdateKeys() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "quellot-keys-XXXXXX").string();
        if (mkdtemp(tmpl.data())) FDir = tmpl;
        Make(Maker());
        Make(Other());
    }
    ~UpdateKeys() {
        if (!FDir.empty()) std::filesystem::remove_all(FDir);
    }
    UpdateKeys(const UpdateKeys&) = delete;
    UpdateKeys& operator=(const UpdateKeys&) = delete;

    std::string Maker() const { return (FDir / "maker.pem").string(); }
    std::string Other() const { return (FDir / "other.pem").string(); }

private:
    static void Make(const std::string& file) {
        EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
        FILE* f = std::fopen(file.c_str(), "wb");
        if (key && f) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
        if (f) std::fclose(f);
        EVP_PKEY_free(key);
    }
    std::filesystem::path FDir;
};

// Trusts the maker's key for as long as it lives.
class ScopedUpdateKey {
public:
    explicit ScopedUpdateKey(const std::string& privateKeyFile) : FSaved(UpdatePublicKey) {
        UpdatePublicKey = UpdatePublicKeyOf(privateKeyFile);
    }
    ~ScopedUpdateKey() { UpdatePublicKey = FSaved; }

private:
    std::string FSaved;
};

// What an offer binds a package to; by default the release after this build's, for it, valid
// from now for 30 days.
struct OfferTerms {
    uint64_t release = BuiltInRelease + 1;
    uint64_t replacesUpTo = BuiltInRelease;
    int64_t issued = std::time(nullptr);
    int64_t expires = std::time(nullptr) + 30 * 86400;
};

// The bound offer of a described package, signed with the key in keyFile.
inline std::string BoundOfferFor(const std::string& name, const std::string& version,
                                 UpdateOffer offer, const std::string& keyFile,
                                 const OfferTerms& terms = {}) {
    offer.release = terms.release;
    offer.replacesUpTo = terms.replacesUpTo;
    offer.issued = terms.issued;
    offer.expires = terms.expires;
    std::string error;
    std::string entry = SignBoundOffer(name, version, offer, keyFile, error);
    if (entry.empty()) std::fprintf(stderr, "signing the offer failed: %s\n", error.c_str());
    return entry;
}

// The shell line with which a stand-in for the new program says it is up as this version and
// release, written whole as the real program writes it.
inline std::string SayReady(const std::string& version = "v2.1",
                            uint64_t release = BuiltInRelease + 1) {
    std::string words = ReadyWordsOf(version, release), escaped;
    for (char c : words) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    return "w=\"$(dirname \"$0\")/.quellot-update\"; printf '" + escaped +
           "' > \"$w/ready.part\" && mv \"$w/ready.part\" \"$w/ready\"\n";
}
