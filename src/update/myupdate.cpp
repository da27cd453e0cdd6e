#include "myupdate.h"

#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>

#include "OfferPolicy.h"
#include "Platform.h"
#include "RefusedOffers.h"
#include "WindowMessages.h"

namespace {

constexpr int kDownloadIdleTimeoutMs = 60000;
constexpr size_t kDownloadMinimumRate = 4096;  // bytes a second, over any window of this
constexpr int kDownloadRateWindowMs = 30000;
constexpr uint64_t kMaxPackageSize = uint64_t{1} << 30;
// Room left over on the disk beyond the package and its files, for everything else.
constexpr uint64_t kSpareSpace = uint64_t{1} << 20;
// After it says it is up, the new program must still run a moment later.
constexpr int kAliveAfterReadyMs = 500;

// A package name becomes a file name: it must be a plain name.
bool PlainName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 200) return false;
    for (char c : name)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            return false;
    return true;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TMyUpdate::TMyUpdate() {
    FPlaces.tempDir = platform::TempDirectory();
    FPlaces.programDir = platform::ProgramDirectory();
    FPlaces.programPath = platform::ProgramPath();
}

TMyUpdate::~TMyUpdate() {
    // The worker never outlives what it uses.
    Cancel();
    Wait();
}

void TMyUpdate::Cancel() {
    FCancelled = true;
    if (FClient) FClient->Cancel();
}

bool TMyUpdate::CheckUpdate(Poster post, SOFT_INFO Info, const Text& CurrentVersion,
                            uint64_t CurrentRelease) {
    if (Info.version == CurrentVersion || Info.version.empty() || FThread.joinable()) return false;
    FPost = std::move(post);
    FSoftInfo = std::move(Info);
    FCurrentRelease = CurrentRelease;
    FClient = std::make_unique<HttpClient>();
    FThread = std::thread([this] {
        int message = RunUpdate() ? WM_UPDATE_DONE : WM_UPDATE_FAILED;
        if (FPost) FPost(message);
    });
    return true;
}

bool TMyUpdate::Download(const std::string& url, int file, const UpdateOffer& offer) {
    // No byte for a minute, or less than 4 KiB a second over any half minute, ends a stalled or
    // trickling download, and so does the time the declared size takes at that rate: a large
    // package on a slow but honest line still arrives.
    FClient->SetReadTimeout(kDownloadIdleTimeoutMs);
    FClient->SetMinimumRate(kDownloadMinimumRate, kDownloadRateWindowMs);
    FClient->SetMaxBodySize(offer.size);
    uint64_t totalMs = kDownloadIdleTimeoutMs + offer.size * 1000 / kDownloadMinimumRate;
    FClient->SetTotalTimeout(static_cast<int>(std::min<uint64_t>(totalMs, INT_MAX)));
    // Written as the bytes arrive: a large package never sits whole in memory.
    Sha256 digest;
    uint64_t received = 0;
    bool ok = FClient->Get(url, [&](const char* data, size_t size) {
        if (received == 0) Reached(Step::Downloading);
        digest.Add(data, size);
        received += size;
        while (size > 0) {
            ssize_t n = write(file, data, size);
            if (n <= 0) return false;
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    });
    // Only the package the maker signed, whole.
    return ok && received == offer.size && digest.Hex() == offer.sha256;
}

bool TMyUpdate::StartsAndSaysItIsUp(UpdateTransaction& update, const std::string& words) {
    int child = platform::StartChild(FPlaces.programPath, {"--update-ready"});
    if (child < 0) return false;
    Reached(Step::Started);
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(FReadyTimeoutMs);
    while (!FCancelled && Clock::now() < deadline) {
        if (!platform::ChildRunning(child)) return false;  // exited or crashed
        const std::string said = update.ReadyWords();
        if (said == words) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kAliveAfterReadyMs));
            if (platform::ChildRunning(child)) return true;
            return false;
        }
        // Another version or release than the one offered: installing it would bring the same
        // offer back at every start.
        if (words.rfind(said, 0) != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    platform::KillChild(child);  // it never said so: it is not the program offered
    return false;
}

bool TMyUpdate::AcceptableOffer(const std::string& name, UpdateOffer& offer) {
    const std::string version = GbkToUtf8(FSoftInfo.version);
    // Nothing is fetched, let alone run, that the maker did not sign for this name and version.
    if (!VerifyBoundOffer(GbkToUtf8(FSoftInfo.offer), name, version, UpdatePublicKey, offer)) {
        std::fprintf(stderr, "quellot: the update to %s is not signed by the maker\n",
                     version.c_str());
        return false;
    }
    OfferVerdict verdict = JudgeOffer(offer, FCurrentRelease, std::time(nullptr));
    if (verdict != OfferVerdict::Install) {
        std::fprintf(stderr, "quellot: the update to %s (release %llu) is refused: %s\n",
                     version.c_str(), static_cast<unsigned long long>(offer.release),
                     OfferVerdictText(verdict));
        return false;
    }
    return offer.size <= kMaxPackageSize;
}

bool TMyUpdate::RunUpdate() {
    // File names on this system are UTF-8; the service's texts arrive in the program's GBK.
    const std::string name = GbkToUtf8(FSoftInfo.update_name);
    UpdateOffer offer;
    if (!PlainName(name) || !AcceptableOffer(name, offer) || FCancelled) return false;
    UpdateTransaction update(FPlaces.programDir);
    // A folder the user cannot write fails before anything is downloaded.
    if (!update.Open()) return false;
    // A package that failed before is not fetched again until the maker offers another, nor is
    // one whose files would not fit on the disk.
    bool installed = !WasRefused(update.Folder(), offer.sha256) &&
                     update.FreeSpace() >= offer.size + offer.unpacked + kSpareSpace;
    if (installed) {
        UniqueFd file = update.CreatePackage();
        installed = file.Valid() && Download(GbkToUtf8(FSoftInfo.update_url), file.Get(), offer) &&
                    !FCancelled;
    }
    // The package itself is at fault from here: broken, without the program, or a program that
    // does not come up as the version offered.
    bool packageFault = false;
    std::vector<StagedFile> staged;
    const std::string program = BaseName(FPlaces.programPath);
    if (installed) {
        // The package's executable takes the running program's name, so whatever starts the
        // program by its name (a desktop entry, the command) finds the new one.
        UniqueFd package = update.OpenPackage();
        installed = package.Valid() && StagePackage(package.Get(), update.Stage(),
                                                    {update.Folder(), name + ".exe", program},
                                                    staged) == StageResult::Staged;
        bool hasProgram = false;
        for (const StagedFile& f : staged) hasProgram |= f.name == program;
        installed = installed && hasProgram;
        packageFault = !installed && !FCancelled;
        update.RemovePackage();
    }
    if (installed) {
        Reached(Step::Staged);
        // Only now that the package is known to install is the user asked, and never about the
        // program itself, which is what the update offers.
        AskAboutReplacedFiles(
            update.Stage(), staged,
            [this](const std::string& file) { return !FCancelled && FAsk && FAsk(file); }, program);
        installed = !FCancelled;
    }
    if (installed) {
        // Once the new program is up, the update stands even if the window is closing now:
        // undoing it would leave that program running from a file that is gone.
        const std::string words = ReadyWordsOf(GbkToUtf8(FSoftInfo.version), offer.release);
        installed = update.Commit(staged, words, [this] { Reached(Step::Committing); });
        if (installed) {
            installed = StartsAndSaysItIsUp(update, words);
            packageFault = !installed && !FCancelled;
        }
    }
    if (!installed) {
        update.RollBack();
        if (packageFault) RecordRefused(update.Folder(), offer.sha256);
        return false;
    }
    Reached(Step::CleaningUp);
    update.Finish();
    return true;
}

void TMyUpdate::Wait() {
    if (FThread.joinable()) FThread.join();
}
