#pragma once
// File operations relative to an open folder that never follow a symbolic link: whatever an
// update creates, removes or reads is named from the descriptor of a folder it opened itself,
// so a link planted where one of its files or folders belongs is handled as a link (removed or
// refused), never as the place it points to.

#include <cstddef>
#include <string>
#include <vector>

// Owns a descriptor; -1 is none.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : FFd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : FFd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return FFd; }
    bool Valid() const { return FFd >= 0; }
    int Release() {
        int fd = FFd;
        FFd = -1;
        return fd;
    }
    void Reset(int fd = -1);

private:
    int FFd = -1;
};

// A folder by its path (every part of it as the system finds it), or -1.
UniqueFd OpenFolder(const std::string& path);
// The folder name inside dir; -1 when it is missing, a link or no folder.
UniqueFd OpenFolderAt(int dir, const std::string& name);
// The names inside an open folder, "." and ".." left out.
std::vector<std::string> NamesAt(int dir);
// True when anything (a link included) has that name inside dir.
bool ExistsAt(int dir, const std::string& name);
// Makes the folder's entries, or the file's bytes, durable.
bool SyncFd(int fd);
// Removes name inside dir and, when it is a real folder, everything in it; a link is removed
// as a link. Gives up below a depth no folder of ours reaches.
void RemoveTreeAt(int dir, const std::string& name);
// Writes text as the whole of name inside dir: beside it first, synced, renamed over it, and
// the folder synced, so a crash leaves the old text or the new one.
bool WriteFileAt(int dir, const std::string& name, const std::string& text);
// Reads at most maxSize bytes of the regular file name inside dir; false when it is missing,
// a link or larger.
bool ReadFileAt(int dir, const std::string& name, std::string& text, size_t maxSize);
