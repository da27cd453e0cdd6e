/*
 * Wraps POSIX calls so each name is resolved relative to an open folder descriptor, never
 * following a link at the last name. UniqueFd closes what it owns. OpenFolder gives the first
 * descriptor, OpenFolderAt, NamesAt and RemoveTreeAt walk down from it, and WriteFileAt and
 * ReadFileAt replace or read one file in it.
 */
#include "FolderAt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

void UniqueFd::Reset(int fd) {
    if (FFd >= 0) close(FFd);
    FFd = fd;
}

UniqueFd OpenFolder(const std::string& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenFolderAt(int dir, const std::string& name) {
    return UniqueFd(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::vector<std::string> NamesAt(int dir) {
    std::vector<std::string> names;
    // fdopendir takes the descriptor it is given: a copy, so dir stays the caller's.
    int own = dir >= 0 ? dup(dir) : -1;
    DIR* d = own >= 0 ? fdopendir(own) : nullptr;
    if (!d) {
        if (own >= 0) close(own);
        return names;
    }
    // The copy shares its file offset with dir, so an earlier read of that folder could leave it
    // past the start; rewinding lists every entry.
    rewinddir(d);
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    return names;
}

bool ExistsAt(int dir, const std::string& name) {
    struct stat st;
    return fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SyncFd(int fd) { return fd >= 0 && fsync(fd) == 0; }

namespace {

// The work folder holds two levels; anything deeper was not made by an update.
constexpr int kMaxDepth = 8;

void RemoveTreeAt(int dir, const std::string& name, int depth) {
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        unlinkat(dir, name.c_str(), 0);
        return;
    }
    // At kMaxDepth the contents are not visited, so removing the folder then succeeds only if it
    // is already empty; a folder that cannot be opened likewise yields no names.
    if (depth < kMaxDepth) {
        UniqueFd folder = OpenFolderAt(dir, name);
        for (const std::string& n : NamesAt(folder.Get())) RemoveTreeAt(folder.Get(), n, depth + 1);
    }
    unlinkat(dir, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

void RemoveTreeAt(int dir, const std::string& name) { RemoveTreeAt(dir, name, 0); }

bool WriteFileAt(int dir, const std::string& name, const std::string& text) {
    const std::string part = name + ".part";
    unlinkat(dir, part.c_str(), 0);  // a leftover of a crash, or a link planted there
    UniqueFd fd(
        openat(dir, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.Valid()) return false;
    bool ok = write(fd.Get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // Sync and close run even after a failed write, and Release takes the descriptor out of fd so
    // the destructor does not close it again.
    ok = SyncFd(fd.Get()) && ok;
    ok = close(fd.Release()) == 0 && ok;
    ok = ok && renameat(dir, part.c_str(), dir, name.c_str()) == 0;
    if (!ok) unlinkat(dir, part.c_str(), 0);
    // Syncing the folder makes the rename itself durable.
    return ok && SyncFd(dir);
}

bool ReadFileAt(int dir, const std::string& name, std::string& text, size_t maxSize) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then refuses.
    UniqueFd fd(openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (!fd.Valid() || fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<size_t>(st.st_size) > maxSize)
        return false;
    text.clear();
    char buffer[4096];
    for (ssize_t n; (n = read(fd.Get(), buffer, sizeof buffer)) != 0;) {
        // The limit is checked again while reading, since the file may grow after fstat; on false,
        // text may hold what was read so far.
        if (n < 0 || text.size() + static_cast<size_t>(n) > maxSize) return false;
        text.append(buffer, static_cast<size_t>(n));
    }
    return true;
}
