#include "UpdateTransaction.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <utility>

const char* const kUpdateWorkName = ".quellot-update";

namespace {

constexpr size_t kMaxJournal = 4 << 20;  // 10,000 names of a file name's greatest length
constexpr size_t kMaxReadyWords = 4096;

// One line a file: R for a file replaced (its old one linked in backup), N for a new one.
std::vector<std::pair<char, std::string>> ReadJournal(int work) {
    std::vector<std::pair<char, std::string>> entries;
    std::string text;
    if (!ReadFileAt(work, "journal", text, kMaxJournal)) return entries;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.size() <= 2 || (line[0] != 'R' && line[0] != 'N') || line[1] != ' ') continue;
        std::string name = line.substr(2);
        if (name.find('/') == std::string::npos && name != "." && name != "..")
            entries.emplace_back(line[0], name);
    }
    return entries;
}

// Undoes by the journal on disk, so a later start can do it just as this run would.
void Undo(int dir, int work) {
    UniqueFd backup = OpenFolderAt(work, "backup"), stage = OpenFolderAt(work, "stage");
    for (const auto& [kind, name] : ReadJournal(work)) {
        if (kind == 'R' && ExistsAt(backup.Get(), name))
            renameat(backup.Get(), name.c_str(), dir, name.c_str());
        else if (kind == 'N' && !ExistsAt(stage.Get(), name))
            unlinkat(dir, name.c_str(), 0);  // it was moved into place
    }
    SyncFd(dir);
    unlinkat(work, "journal", 0);
    SyncFd(work);
    RemoveTreeAt(dir, kUpdateWorkName);
}

void Complete(int dir, int work) {
    unlinkat(work, "journal", 0);
    SyncFd(work);
    RemoveTreeAt(dir, kUpdateWorkName);
}

// The new program said what the update waits for. An update begun by an earlier version of
// the updater wrote no words to expect: its empty mark was all it asked for.
bool ReadyConfirmed(int work) {
    std::string said, expected;
    if (!ReadFileAt(work, "ready", said, kMaxReadyWords)) return false;
    if (!ExistsAt(work, "expect")) return true;
    return ReadFileAt(work, "expect", expected, kMaxReadyWords) && said == expected;
}

// With the folder's lock held.
void RecoverLocked(int dir) {
    struct stat st;
    if (fstatat(dir, kUpdateWorkName, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        UniqueFd work = OpenFolderAt(dir, kUpdateWorkName);
        // A link (or anything else) where the work folder belongs goes as what it is; what it
        // points to is never touched.
        if (!work.Valid() || !ExistsAt(work.Get(), "journal"))
            RemoveTreeAt(dir, kUpdateWorkName);
        else if (ReadyConfirmed(work.Get()))
            Complete(dir, work.Get());
        else
            Undo(dir, work.Get());
    }
    // Parts of files an earlier unpacker wrote straight into the folder.
    for (const std::string& name : NamesAt(dir))
        if (name.rfind(".quellot-", 0) == 0 && name.size() > 5 &&
            name.compare(name.size() - 5, 5, ".part") == 0)
            unlinkat(dir, name.c_str(), 0);
}

UniqueFd LockFolder(const std::string& path) {
    UniqueFd dir = OpenFolder(path);
    if (dir.Valid() && flock(dir.Get(), LOCK_EX | LOCK_NB) != 0) dir.Reset();
    return dir;
}

}  // namespace

std::string ReadyWordsOf(const std::string& version, uint64_t release) {
    return version + "\n" + std::to_string(release) + "\n";
}

UpdateTransaction::UpdateTransaction(std::string programDir) : FProgramDir(std::move(programDir)) {}

bool UpdateTransaction::Open() {
    if (!FDir.Valid()) FDir = LockFolder(FProgramDir);
    if (!FDir.Valid()) return false;
    RecoverLocked(FDir.Get());
    // Making the work folder is the test that the folder can be written at all.
    if (mkdirat(FDir.Get(), kUpdateWorkName, 0700) != 0) return false;
    FWork = OpenFolderAt(FDir.Get(), kUpdateWorkName);
    bool ok = FWork.Valid() && mkdirat(FWork.Get(), "stage", 0700) == 0 &&
              mkdirat(FWork.Get(), "backup", 0700) == 0;
    if (ok) {
        FStage = OpenFolderAt(FWork.Get(), "stage");
        FBackup = OpenFolderAt(FWork.Get(), "backup");
        // The folders' names are on disk before anything is put in them.
        ok = FStage.Valid() && FBackup.Valid() && SyncFd(FWork.Get()) && SyncFd(FDir.Get());
    }
    if (!ok) {
        FStage.Reset();
        FBackup.Reset();
        FWork.Reset();
        RemoveTreeAt(FDir.Get(), kUpdateWorkName);
    }
    return ok;
}

uint64_t UpdateTransaction::FreeSpace() const {
    struct statvfs st;
    if (fstatvfs(FDir.Get(), &st) != 0) return 0;
    return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

UniqueFd UpdateTransaction::CreatePackage() {
    return UniqueFd(openat(FWork.Get(), "package.zip",
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

UniqueFd UpdateTransaction::OpenPackage() {
    return UniqueFd(openat(FWork.Get(), "package.zip", O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
}

void UpdateTransaction::RemovePackage() { unlinkat(FWork.Get(), "package.zip", 0); }

bool UpdateTransaction::Commit(const std::vector<StagedFile>& files, const std::string& readyWords,
                               const std::function<void()>& afterEach) {
    std::string journal;
    for (const StagedFile& f : files) journal += (f.replaces ? "R " : "N ") + f.name + "\n";
    // The words to expect before the journal: a journal always has them beside it.
    if (!WriteFileAt(FWork.Get(), "expect", readyWords) ||
        !WriteFileAt(FWork.Get(), "journal", journal)) {
        RollBack();
        return false;
    }
    // A second name for every old file, on disk before the first rename, so there is never a
    // moment without one under the real name.
    for (const StagedFile& f : files)
        if (f.replaces &&
            linkat(FDir.Get(), f.name.c_str(), FBackup.Get(), f.name.c_str(), 0) != 0) {
            RollBack();
            return false;
        }
    if (!SyncFd(FBackup.Get())) {
        RollBack();
        return false;
    }
    for (const StagedFile& f : files) {
        if (renameat(FStage.Get(), f.name.c_str(), FDir.Get(), f.name.c_str()) != 0) {
            RollBack();
            return false;
        }
        if (afterEach) afterEach();
    }
    if (!SyncFd(FDir.Get())) {
        RollBack();
        return false;
    }
    return true;
}

std::string UpdateTransaction::ReadyWords() {
    std::string said;
    return ReadFileAt(FWork.Get(), "ready", said, kMaxReadyWords) ? said : std::string();
}

void UpdateTransaction::Finish() {
    if (FWork.Valid()) Complete(FDir.Get(), FWork.Get());
}

void UpdateTransaction::RollBack() {
    if (!FWork.Valid()) return;
    if (ExistsAt(FWork.Get(), "journal"))
        Undo(FDir.Get(), FWork.Get());
    else
        RemoveTreeAt(FDir.Get(), kUpdateWorkName);
}

void RecoverUpdate(const std::string& programDir, const std::string& tempDir) {
    if (UniqueFd dir = LockFolder(programDir); dir.Valid()) RecoverLocked(dir.Get());
    // Download and restart folders of earlier versions, in the shared temporary folder: only
    // real folders of this user, never what a link there points to.
    UniqueFd temp = OpenFolder(tempDir);
    if (!temp.Valid()) return;
    for (const std::string& name : NamesAt(temp.Get())) {
        struct stat st;
        if ((name.rfind("quellot-update-", 0) == 0 || name.rfind("quellot-restart-", 0) == 0) &&
            fstatat(temp.Get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode) && st.st_uid == geteuid())
            RemoveTreeAt(temp.Get(), name);
    }
}

bool MarkUpdateReady(const std::string& programDir, const std::string& version, uint64_t release) {
    UniqueFd dir = OpenFolder(programDir);
    UniqueFd work = dir.Valid() ? OpenFolderAt(dir.Get(), kUpdateWorkName) : UniqueFd();
    if (!work.Valid() || !ExistsAt(work.Get(), "journal")) return false;
    // Written whole beside the mark and renamed: the updater never reads half of it.
    return WriteFileAt(work.Get(), "ready", ReadyWordsOf(version, release));
}
