#include "Unzip.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "FolderAt.h"
#include "Text.h"

namespace {

constexpr zip_uint64_t kMaxTotalSize = zip_uint64_t{1}
                                       << 30;  // a package larger than this is no update

struct Entry {
    zip_uint64_t index;
    std::string bareName;
    zip_uint64_t size;
    mode_t mode;
};

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};

// A name marked UTF-8 by the packer is UTF-8; any other is in the packer's code page, which
// for these packages is GBK (guessing from the bytes would misread many GBK names, whose
// bytes are often valid UTF-8 too). The file system here wants UTF-8.
std::string DecodeName(zip_t* z, zip_uint64_t index) {
    const char* raw = zip_get_name(z, index, ZIP_FL_ENC_RAW);
    if (!raw) return std::string();
    std::string name = raw;
    // Read strictly, an unmarked name is converted from CP437 and so changes as soon as it has
    // a byte above 127; a marked one comes back as stored.
    const char* strict = zip_get_name(z, index, ZIP_FL_ENC_STRICT);
    bool marked = strict && name == strict;
    if (marked) return IsValidUtf8(name) ? name : std::string();
    return GbkToUtf8(name);
}

// The permission bits an entry asks for; creating the file applies the user's umask to them.
mode_t ModeOf(zip_t* z, zip_uint64_t index, bool& symlink) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    symlink = false;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attr) != 0) return 0666;
    if (opsys == ZIP_OPSYS_UNIX) {
        mode_t unixMode = attr >> 16;
        symlink = (unixMode & 0170000) == 0120000;
        // Never setuid, setgid or sticky.
        mode_t perms = unixMode & 0777;
        return perms ? perms : 0666;
    }
    // Windows packers write DOS attributes under any of these hosts; bit 0 is read-only.
    bool windows =
        opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT;
    if (windows && (attr & 0x01)) return 0444;
    return 0666;
}

// Any .exe runs on the system the packages come from: here it needs its execute bits, given
// wherever it may be read.
mode_t Runnable(mode_t mode) { return mode | ((mode & 0444) >> 2); }

bool WriteEntry(zip_t* z, const Entry& e, int destDir) {
    zip_file_t* f = zip_fopen_index(z, e.index, 0);
    if (!f) return false;
    // Written beside the target and renamed into place: a failed write never leaves half a file
    // under the real name.
    std::string part =
        ".quellot-" + std::to_string(getpid()) + "-" + std::to_string(e.index) + ".part";
    unlinkat(destDir, part.c_str(), 0);  // a leftover of an earlier run with the same process id
    // Created with its final mode, so the umask applies; the descriptor may write even when the
    // mode says read-only.
    int fd =
        openat(destDir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, e.mode);
    if (fd < 0) {
        zip_fclose(f);
        return false;
    }
    bool ok = true;
    char buffer[64 * 1024];
    zip_uint64_t written = 0;
    for (;;) {
        // A bad checksum shows only on the read that reaches the end of the entry.
        zip_int64_t n = zip_fread(f, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0 || (written += n) > e.size) {
            ok = false;
            break;
        }
        for (zip_int64_t off = 0; off < n;) {
            ssize_t w = write(fd, buffer + off, n - off);
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) break;
    }
    if (zip_fclose(f) != 0) ok = false;
    if (ok && fsync(fd) != 0) ok = false;  // on disk before its name says it is there
    if (close(fd) != 0) ok = false;
    if (ok) ok = renameat(destDir, part.c_str(), destDir, e.bareName.c_str()) == 0;
    if (!ok) unlinkat(destDir, part.c_str(), 0);
    return ok;
}

// Names become file names: nothing that is no character of a name (controls, line ends), and
// nothing longer than a file name may be.
bool PrintableName(const std::string& name) {
    if (name.size() > NAME_MAX) return false;
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F') return false;
    return true;
}

}  // namespace

namespace {

enum class Verdict { Take, Skip, Broken };

// What entry i becomes in the program's folder, if anything.
Verdict Examine(zip_t* z, zip_uint64_t i, const StageRules& rules, Entry& e) {
    std::string name = DecodeName(z, i);
    if (name.empty() || name.back() == '/' || name.back() == '\\')
        return Verdict::Skip;                                       // a folder
    if (name.find('.') == std::string::npos) return Verdict::Skip;  // "*.*" wants a dot
    size_t slash = name.find_last_of("/\\");
    std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
    // Only a plain file name lands in the program's folder: nothing above or beside it.
    if (bare.empty() || bare == "." || bare == "..") return Verdict::Skip;
    if (!PrintableName(bare)) return Verdict::Broken;
    bool symlink = false;
    mode_t mode = ModeOf(z, i, symlink);
    if (symlink) return Verdict::Skip;
    if (!rules.executable.empty() && bare == rules.executable) {
        mode = Runnable(mode);
        if (!rules.installedAs.empty()) bare = rules.installedAs;
    }
    zip_stat_t st;
    if (zip_stat_index(z, i, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return Verdict::Broken;
    e = {i, bare, st.size, mode};
    return Verdict::Take;
}

// Every entry is checked before anything is written; a name's last entry is the one kept.
bool ReadEntries(zip_t* z, const StageRules& rules, std::vector<Entry>& entries) {
    zip_int64_t count = zip_get_num_entries(z, 0);
    if (count < 0 || static_cast<zip_uint64_t>(count) > rules.maxEntries) return false;
    std::map<std::string, size_t> byName;
    zip_uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        Entry e{};
        Verdict v = Examine(z, i, rules, e);
        if (v == Verdict::Broken) return false;
        if (v == Verdict::Skip) continue;
        total += e.size;
        if (total > kMaxTotalSize) return false;
        auto [at, fresh] = byName.emplace(e.bareName, entries.size());
        if (fresh)
            entries.push_back(e);
        else
            entries[at->second] = e;
    }
    return true;
}

StageResult WriteEntries(zip_t* z, const std::vector<Entry>& entries, const StageRules& rules,
                         int stageDir, std::vector<StagedFile>& staged) {
    for (const Entry& e : entries) {
        struct stat target;
        bool exists =
            fstatat(rules.programDir, e.bareName.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
        // A folder under the name cannot be replaced by a rename; a file or a link can, and be
        // put back.
        if (exists && !S_ISREG(target.st_mode) && !S_ISLNK(target.st_mode))
            return StageResult::Broken;
        if (!WriteEntry(z, e, stageDir)) return StageResult::Broken;
        staged.push_back({e.bareName, exists});
    }
    return SyncFd(stageDir) ? StageResult::Staged : StageResult::Broken;
}

}  // namespace

StageResult StagePackage(int zipFd, int stageDir, const StageRules& rules,
                         std::vector<StagedFile>& staged) {
    staged.clear();
    // libzip closes the descriptor it is given with the archive: it gets its own.
    int own = dup(zipFd);
    if (own < 0) return StageResult::Broken;
    int error = 0;
    std::unique_ptr<zip_t, ZipCloser> z(zip_fdopen(own, 0, &error));
    if (!z) {
        close(own);
        return StageResult::Broken;
    }
    std::vector<Entry> entries;
    if (!ReadEntries(z.get(), rules, entries)) return StageResult::Broken;
    return WriteEntries(z.get(), entries, rules, stageDir, staged);
}

void AskAboutReplacedFiles(int stageDir, std::vector<StagedFile>& staged,
                           const ReplaceQuestion& ask, const std::string& program) {
    std::vector<StagedFile> kept;
    for (const StagedFile& f : staged) {
        if (!f.replaces || f.name == program || (ask && ask(f.name)))
            kept.push_back(f);
        else
            unlinkat(stageDir, f.name.c_str(), 0);
    }
    staged = std::move(kept);
}

bool UnzipPackage(const std::string& zipName, const std::string& destDir,
                  const ReplaceQuestion& ask, const std::string& executable) {
    UniqueFd dest = OpenFolder(destDir);
    UniqueFd zip(open(zipName.c_str(), O_RDONLY | O_CLOEXEC));
    if (!dest.Valid() || !zip.Valid()) return false;
    // Unpacked whole into a private folder of its own first, so nothing is asked about a
    // package that turns out broken, and nothing of one lands.
    std::string stageName = std::string(".quellot-unzip-").append(std::to_string(getpid()));
    RemoveTreeAt(dest.Get(), stageName);
    if (mkdirat(dest.Get(), stageName.c_str(), 0700) != 0) return false;
    UniqueFd stage = OpenFolderAt(dest.Get(), stageName);
    std::vector<StagedFile> staged;
    bool ok = stage.Valid() &&
              StagePackage(zip.Get(), stage.Get(), {dest.Get(), executable, executable}, staged) ==
                  StageResult::Staged;
    if (ok) {
        AskAboutReplacedFiles(stage.Get(), staged, ask, std::string());
        for (const StagedFile& f : staged)
            ok = renameat(stage.Get(), f.name.c_str(), dest.Get(), f.name.c_str()) == 0 && ok;
        ok = SyncFd(dest.Get()) && ok;
    }
    RemoveTreeAt(dest.Get(), stageName);
    return ok;
}
