/*
 * Turns an offer, the running release and the current time into a verdict, and words each verdict.
 */
#include "OfferPolicy.h"

OfferVerdict JudgeOffer(const UpdateOffer& offer, uint64_t runningRelease, int64_t now) {
    // The checks run in this order, so an offer that is both older and expired reports NotNewer.
    if (offer.release <= runningRelease) return OfferVerdict::NotNewer;
    if (runningRelease > offer.replacesUpTo) return OfferVerdict::NotForThis;
    // With expires 1000, now 87400 is still within the tolerance, while 87401 counts as Expired.
    if (now > offer.expires && now - offer.expires > kClockToleranceSeconds)
        return OfferVerdict::Expired;
    if (offer.issued > now && offer.issued - now > kClockToleranceSeconds)
        return OfferVerdict::NotYetValid;
    return OfferVerdict::Install;
}

const char* OfferVerdictText(OfferVerdict verdict) {
    switch (verdict) {
        case OfferVerdict::Install:
            return "to be installed";
        case OfferVerdict::NotNewer:
            return "not newer than the running release";
        case OfferVerdict::NotForThis:
            return "not meant to replace the running release";
        case OfferVerdict::Expired:
            return "expired";
        case OfferVerdict::NotYetValid:
            return "signed for a time still to come";
    }
    // Reached only for a value outside the enumerators.
    return "";
}
