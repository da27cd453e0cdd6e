#pragma once
// The self-update: when the service offers another version, bound by the maker's signature to
// a release above the running one and to a time that has not passed, a worker downloads the
// package into the program's folder, stages it there, asks about the user's own files it would
// replace, puts its files in place as one transaction, starts the new program under the running
// program's own name and waits for it to say it is up as the offered version and release; then
// the window quits. Anything short of that puts the folder back as it was, and a package that
// failed so is not fetched again.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Http.h"
#include "Service.h"
#include "Unzip.h"
#include "UpdateSignature.h"
#include "UpdateTransaction.h"
#include "ok.h"

class TMyUpdate {
public:
    using Poster = std::function<void(int message)>;

    // Where things go; the defaults are the system's, tests point them at their own folders.
    struct Places {
        std::string tempDir;      // with a trailing separator; only earlier versions used it
        std::string programDir;   // with a trailing separator
        std::string programPath;  // the running executable: the new one takes its name
    };
    // The moments a test may stop the process at, to see that a later start recovers.
    enum class Step { Downloading, Staged, Committing, Started, CleaningUp };

    TMyUpdate();
    ~TMyUpdate();
    TMyUpdate(const TMyUpdate&) = delete;
    TMyUpdate& operator=(const TMyUpdate&) = delete;

    // Starts the worker when Info offers a version that is not empty and not the current one;
    // the worker then judges the offer against the current release.
    bool CheckUpdate(Poster post, SOFT_INFO Info, const Text& CurrentVersion,
                     uint64_t CurrentRelease = BuiltInRelease);
    // From the window when it closes: the download stops and no question waits for an answer.
    void Cancel();
    bool Cancelled() const { return FCancelled; }
    // Until the worker has ended; the window calls it before it goes.
    void Wait();

    void SetPlaces(Places places) { FPlaces = std::move(places); }
    void SetReplaceQuestion(ReplaceQuestion ask) { FAsk = std::move(ask); }
    void SetStepHook(std::function<void(Step)> hook) { FStepHook = std::move(hook); }
    // How long the new program has to say it is up.
    void SetReadyTimeout(int milliseconds) { FReadyTimeoutMs = milliseconds; }

private:
    bool RunUpdate();
    // The offer, when it is the maker's and meant for this program now.
    bool AcceptableOffer(const std::string& name, UpdateOffer& offer);
    bool Download(const std::string& url, int file, const UpdateOffer& offer);
    bool StartsAndSaysItIsUp(UpdateTransaction& update, const std::string& words);
    void Reached(Step step) {
        if (FStepHook) FStepHook(step);
    }

    Poster FPost;
    SOFT_INFO FSoftInfo;
    uint64_t FCurrentRelease = 0;
    std::atomic<bool> FCancelled{false};
    std::unique_ptr<HttpClient> FClient;
    Places FPlaces;
    ReplaceQuestion FAsk;
    std::function<void(Step)> FStepHook;
    int FReadyTimeoutMs = 30000;
    std::thread FThread;  // TMyThread: the worker
};
