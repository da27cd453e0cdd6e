#pragma once
// Whether a verified offer may replace the running program. The signature says the maker made
// the offer; this says it is still meant for this program now: newer than what runs, meant to
// replace it, and within the time it was signed for. Nothing older than what runs is ever
// installed, so a copied offer can neither roll a program back nor, past its expiry, keep it
// on an old release.

#include <cstdint>

#include "UpdateSignature.h"

// How far the system clock may be off, either way, before an offer counts as expired or as
// not yet valid: a desktop's clock set to the wrong time zone is off by up to 14 hours.
inline constexpr int64_t kClockToleranceSeconds = 24 * 3600;

enum class OfferVerdict {
    Install,
    NotNewer,     // its release is not above the running one's (a replay or a rollback)
    NotForThis,   // the running release is above the one it may replace
    Expired,      // past its expiry, beyond the tolerance
    NotYetValid,  // signed later than now, beyond the tolerance
};

OfferVerdict JudgeOffer(const UpdateOffer& offer, uint64_t runningRelease, int64_t now);
// The reason in a few words, for the line the program writes on standard error.
const char* OfferVerdictText(OfferVerdict verdict);
