#pragma once
// The maker's word on an update package. The software information names a package and a
// version; the maker signs, with a private key that never leaves the maker, the package's name,
// version, size, unpacked size and SHA-256, and the client runs nothing it cannot check against
// the public key it was built with.
//
// Two signed entries travel side by side. The first ("signature=") is what clients before
// release numbers read: it says nothing of time or order, so a copy of it stays valid for ever.
// The second ("offer=", a line those clients never read) binds the same package to the maker's
// release number, to the newest release it may replace and to the time it was signed and
// expires: an old offer then cannot roll a newer client back, nor keep it on an old "no update"
// beyond the expiry.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Digest.h"

// The public key of this build, as base64 of the 32 raw Ed25519 bytes; empty: no update is
// ever trusted. A build setting; tests put their own.
extern std::string UpdatePublicKey;

struct UpdateOffer {
    uint64_t size = 0;      // bytes of the package
    uint64_t unpacked = 0;  // bytes of its files, unpacked
    std::string sha256;     // of the package, 64 lowercase hex digits
    // Only in the bound entry:
    uint64_t release = 0;       // the maker's counter of releases; only ever grows
    uint64_t replacesUpTo = 0;  // the newest release this one may replace
    int64_t issued = 0;         // when it was signed, seconds since 1970 (UTC)
    int64_t expires = 0;        // when it stops being valid, the same
};

// The entry today's clients read: "ed25519 SIZE UNPACKED SHA256 SIG". Empty with error set
// when the key file is no Ed25519 private key.
std::string SignUpdate(const std::string& name, const std::string& version,
                       const UpdateOffer& offer, const std::string& privateKeyPemFile,
                       std::string& error);
// The bound entry: "ed25519 SIZE UNPACKED SHA256 RELEASE UPTO ISSUED EXPIRES SIG".
std::string SignBoundOffer(const std::string& name, const std::string& version,
                           const UpdateOffer& offer, const std::string& privateKeyPemFile,
                           std::string& error);
// True when entry is a bound offer for exactly this name and version, signed by publicKey;
// whether it is newer than the running program or still valid is the updater's to judge.
bool VerifyBoundOffer(const std::string& entry, const std::string& name, const std::string& version,
                      const std::string& publicKey, UpdateOffer& offer);
// The public key (base64 of the raw bytes) of a private key file, for the build setting.
std::string UpdatePublicKeyOf(const std::string& privateKeyPemFile);
