/*
 * Exercises the updater end to end on Linux. Archives are built with libzip and served from a
 * loopback server or test proxy, then handed to TMyUpdate, UnzipPackage, RecoverUpdate and the
 * offer functions; each test then compares the program folder with a snapshot taken before. Folder
 * gives every case fresh temporary folders, Snap records bytes and permission bits for comparison,
 * and RunUpdate drives one update and waits for the first message it posts. Signed offers come
 * from UpdateKeys through SignedOffer, and a test trusts the maker's key only while its
 * ScopedUpdateKey lives. The crash and durability tests run the update_step helper as a child
 * process: in one it is killed at a chosen step, in the other it is traced by strace and
 * DurabilityCheck replays the log.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "LoopbackServer.h"
#include "OfferPolicy.h"
#include "ProxyServer.h"
#include "Service.h"
#include "TestProxy.h"
#include "UpdateKeys.h"
#include "UpdatePackage.h"
#include "UpdateTransaction.h"
#include "WindowMessages.h"
#include "myupdate.h"

// Declared for posix_spawn, which the killed-update test uses to hand its own environment to the
// update_step child.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// One archive entry as MakeZip writes it. opsys and attr become the entry's host system and
// external attributes, so a test can imitate either a Unix or a Windows packer.
struct ZipEntry {
    std::string name;
    std::string content;
    zip_uint8_t opsys = ZIP_OPSYS_UNIX;
    // The Unix mode sits in the high 16 bits of the external attributes. 0100644 is a regular file
    // with rw-r--r--, the default for entries that set nothing.
    zip_uint32_t attr = (0100644u << 16);
    // When true the entry is added as a directory and content is ignored.
    bool folder = false;
};

// Writes the entries in order to a new archive at path, truncating any file already there. The
// ASSERT macros return from this void function at the first failure, which leaves the archive
// unclosed and the calling test going on.
void MakeZip(const std::string& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const ZipEntry& e : entries) {
        zip_int64_t index;
        if (e.folder) {
            // ZIP_FL_ENC_RAW stores the name bytes as given, which lets tests write names in GBK
            // as well as in UTF-8.
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // With freep 0 libzip does not free the buffer, and the data is read when zip_close
            // writes the archive. The entries' content must therefore live until then, which it
            // does as the caller's vector.
            zip_source_t* src = zip_source_buffer(z, e.content.data(), e.content.size(), 0);
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(index, 0) << e.name;
        zip_file_set_external_attributes(z, index, 0, e.opsys, e.attr);
    }
    // zip_close is where the archive is actually written to disk. A non-zero result fails the
    // calling test.
    ASSERT_EQ(zip_close(z), 0);
}

// Reads a whole file as bytes. A missing or unreadable file yields an empty string instead of an
// error, so a test can compare with a file that may not exist.
std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under /tmp that is removed with everything in it when the object goes out of
// scope.
class Folder {
public:
    Folder() {
        char tmpl[] = "/tmp/quellot-test-XXXXXX";
        // mkdtemp replaces the six X characters in tmpl itself with a unique suffix and creates
        // the folder.
        FPath = mkdtemp(tmpl);
    }
    ~Folder() {
        std::error_code error;
        // The error_code overload keeps the destructor from throwing when removal fails, for
        // instance over a file still marked immutable.
        fs::remove_all(FPath, error);
    }
    // Ends with a slash, the form in which SetPlaces and RecoverUpdate are given folders here.
    std::string Dir() const { return FPath + "/"; }
    // Joins a name under the folder. folder / "" gives the folder path with a trailing separator,
    // which the tests use to list or snapshot it.
    fs::path operator/(const std::string& name) const { return fs::path(FPath) / name; }

private:
    std::string FPath;
};

// Collects the result the updater posts.
struct Results {
    std::mutex m;
    std::condition_variable cv;
    std::vector<int> messages;
    // The returned callback captures this, so the Results must outlive any update that posts to
    // it. Every message is kept in arrival order under the mutex.
    TMyUpdate::Poster Poster() {
        return [this](int message) {
            std::lock_guard lock(m);
            messages.push_back(message);
            cv.notify_all();
        };
    }
    // Waits up to 20 seconds for the first message and returns it. Later messages are ignored. On
    // timeout it returns 0, which matches neither kDone nor kFailed, so a hung update fails the
    // comparison instead of blocking the run.
    int Wait() {
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(20), [this] { return !messages.empty(); });
        return messages.empty() ? 0 : messages.front();
    }
};

constexpr int kDone = WM_UPDATE_DONE;
constexpr int kFailed = WM_UPDATE_FAILED;
// Pins the message numbers the updater posts, so a change to them fails the build here instead of
// passing unnoticed.
static_assert(kDone == 0x41F && kFailed == 0x420, "the numbers the window has always known");

// Keeps only the read, write and execute bits of owner, group and others; anything above 0777 is
// masked off.
fs::perms Perms(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// The software information of a service that offers version v2.1 of the program.
SOFT_INFO Offer(const Text& updateName, const std::string& updateUrl) {
    // Only the version and the update's name and URL are set. offer stays empty, so such an info
    // carries no signed offer.
    SOFT_INFO info;
    info.version = "v2.1";
    info.update_name = updateName;
    info.update_url = updateUrl;
    return info;
}

}  // namespace

// Extracts one archive into an empty folder and checks which entries become files and where. Every
// file lands directly in dest under its last name component. The folder entry, the README without
// a dot, the link and the a/.. entry are not written, and the ../../ name ends up inside dest.
TEST(Unzip, SelectionPlacementAndAttributes) {
    Folder pkg, dest;
    std::string zip = (pkg / "p.zip").string();
    MakeZip(zip, {
                     {"bin/", "", ZIP_OPSYS_UNIX, 040755u << 16, true},
                     {"bin/new.exe", "#!/bin/sh\n", ZIP_OPSYS_UNIX, 0100755u << 16},
                     {"docs/deep/notes.txt", "notes"},
                     {"README", "no dot: stays in the archive"},
                     {"v1.2/LICENSE", "a dot in the folder counts"},
                     {"locked.dll", "ro", ZIP_OPSYS_DOS, 0x01},
                     {"plain.dat", "dos", ZIP_OPSYS_DOS, 0x20},
                     {"../../escape.txt", "lands inside"},
                     {"a/..", "not a file name"},
                     {"link.so", "target", ZIP_OPSYS_UNIX, 0120777u << 16},
                     {"\xD6\xD0\xCE\xC4.txt", "gbk name"},  // 中文.txt from a GBK packer
                 });
    // A null question is passed: dest starts empty, so there is nothing to ask about.
    ASSERT_TRUE(UnzipPackage(zip, dest.Dir(), nullptr));
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dest / ""))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"new.exe", "notes.txt", "LICENSE", "locked.dll",
                                            "plain.dat", "escape.txt", "中文.txt"}));
    EXPECT_EQ(ReadFile(dest / "notes.txt"), "notes");
    // new.exe carries Unix mode 0755, kept as is. locked.dll has the DOS read-only bit 0x01 and
    // comes out 0444. plain.dat, with only the archive bit 0x20, comes out 0644.
    EXPECT_EQ(fs::status(dest / "new.exe").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(dest / "locked.dll").permissions() & fs::perms::all, fs::perms(0444));
    EXPECT_EQ(fs::status(dest / "plain.dat").permissions() & fs::perms::all, fs::perms(0644));
    // ../../escape.txt must not climb out of dest. Neither the package folder nor /tmp may hold it
    // with this content; /tmp may have an unrelated file of that name, hence the content check.
    EXPECT_FALSE(fs::exists(pkg / "escape.txt"));
    EXPECT_FALSE(fs::exists(fs::path("/tmp/escape.txt")) &&
                 ReadFile("/tmp/escape.txt") == "lands inside");
}

// The question is asked only for names that already exist in dest, in archive order. true replaces
// the old file, false keeps it, and fresh names are written without asking.
TEST(Unzip, ExistingFilesAreAskedAbout) {
    Folder pkg, dest;
    std::string zip = (pkg / "p.zip").string();
    MakeZip(zip, {{"keep.txt", "new"}, {"swap.txt", "new"}, {"fresh.txt", "new"}});
    std::ofstream(dest / "keep.txt") << "old";
    std::ofstream(dest / "swap.txt") << "old";
    std::vector<std::string> asked;
    ASSERT_TRUE(UnzipPackage(zip, dest.Dir(), [&](const std::string& name) {
        asked.push_back(name);
        return name == "swap.txt";
    }));
    EXPECT_EQ(asked, (std::vector<std::string>{"keep.txt", "swap.txt"}));
    EXPECT_EQ(ReadFile(dest / "keep.txt"), "old");
    EXPECT_EQ(ReadFile(dest / "swap.txt"), "new");
    EXPECT_EQ(ReadFile(dest / "fresh.txt"), "new");
}

// Each broken source must make UnzipPackage return false and leave dest without a single file.
TEST(Unzip, BrokenArchivesFail) {
    Folder pkg, dest;
    std::string zip = (pkg / "p.zip").string();
    // 5000 repeated bytes plus a tail give a compressed body long enough to damage without
    // touching the header.
    MakeZip(zip, {{"a.txt", std::string(5000, 'x') + "tail"}});
    std::string bytes = ReadFile(zip);
    // Flip a byte of the compressed data, after the 30-byte local header and the name.
    std::string corrupt = bytes;
    // 30 bytes of local header plus the 5 of the name a.txt plus 3 gives offset 38, inside the
    // data. XOR with 0x55 always changes the byte, so the checksum cannot match.
    corrupt[30 + 5 + 3] ^= 0x55;
    std::ofstream(pkg / "crc.zip", std::ios::binary) << corrupt;
    EXPECT_FALSE(UnzipPackage((pkg / "crc.zip").string(), dest.Dir(), nullptr));
    EXPECT_FALSE(fs::exists(dest / "a.txt"));
    // Only the first half of the archive is kept, so the central directory at its end is gone.
    std::ofstream(pkg / "cut.zip", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    EXPECT_FALSE(UnzipPackage((pkg / "cut.zip").string(), dest.Dir(), nullptr));
    std::ofstream(pkg / "text.zip") << "not a zip at all";
    EXPECT_FALSE(UnzipPackage((pkg / "text.zip").string(), dest.Dir(), nullptr));
    // A path that does not exist at all.
    EXPECT_FALSE(UnzipPackage((pkg / "missing.zip").string(), dest.Dir(), nullptr));
    // No case may leave anything behind in dest, not even part of a.txt from the damaged archive.
    EXPECT_TRUE(fs::is_empty(dest / ""));
}

// Checks CheckUpdate against the running version v2.0. By these cases it starts for any non-empty
// offered version that is not exactly v2.0: an older one, one with a different case and one with a
// trailing space. It refuses an empty one.
TEST(Update, VersionDecision) {
    const std::pair<const char*, bool> cases[] = {{"v2.0", false}, {"", false},    {"v1.9", true},
                                                  {"v2.1", true},  {"V2.0", true}, {"v2.0 ", true}};
    for (auto [offered, starts] : cases) {
        Folder temp;
        TMyUpdate update;
        update.SetPlaces({temp.Dir(), temp.Dir(), (temp / "old").string()});
        Results results;
        SOFT_INFO info;
        info.version = offered;
        info.update_name = "pkg";
        // Port 1 on the loopback address and an info without a signed offer, so every update that
        // starts can only end in kFailed.
        info.update_url = "http://127.0.0.1:1/none.zip";
        // The return value says whether the update started; the result of a started one arrives
        // later through the poster.
        EXPECT_EQ(update.CheckUpdate(results.Poster(), info, "v2.0"), starts) << offered;
        if (starts) {
            EXPECT_EQ(results.Wait(), kFailed) << offered;
        }
    }
}

// Unzips under umask 022 so that the expected modes are fixed. The previous mask is put back
// before the checks.
TEST(Unzip, PermissionsFromAnyPackerUnderTheUmask) {
    const mode_t saved = umask(022);
    struct Case {
        const char* name;
        zip_uint8_t opsys;
        zip_uint32_t attr;
        fs::perms want;
    };
    // UnzipPackage's fourth argument names the package's executable, which is made runnable
    // whatever its packer stored. New.exe with DOS attributes becomes 0755 and the read-only
    // Ro.exe becomes 0555. Other read-only files become 0444, Unix modes lose write for group and
    // others, and 0600 stays as it is.
    const Case cases[] = {
        {"New.exe", ZIP_OPSYS_DOS, 0x20, fs::perms(0755)},  // Windows-made: runnable all the same
        {"Ro.exe", ZIP_OPSYS_WINDOWS_NTFS, 0x01, fs::perms(0555)},
        {"plain.dll", ZIP_OPSYS_DOS, 0x20, fs::perms(0644)},
        {"dos.ro", ZIP_OPSYS_DOS, 0x21, fs::perms(0444)},
        {"ntfs.ro", ZIP_OPSYS_WINDOWS_NTFS, 0x01, fs::perms(0444)},
        {"vfat.ro", ZIP_OPSYS_VFAT, 0x01, fs::perms(0444)},
        {"open.txt", ZIP_OPSYS_UNIX, 0100777u << 16, fs::perms(0755)},  // never world-writable here
        {"suid.bin", ZIP_OPSYS_UNIX, 0104777u << 16, fs::perms(0755)},  // never setuid
        {"private.key", ZIP_OPSYS_UNIX, 0100600u << 16, fs::perms(0600)},
    };
    Folder pkg, dest;
    std::vector<ZipEntry> entries;
    // Each entry's content is its own name, so the loop below can also check that every file got
    // the right bytes.
    for (const Case& c : cases) entries.push_back({c.name, c.name, c.opsys, c.attr});
    MakeZip((pkg / "p.zip").string(), entries);
    // Either of the two .exe is the package's executable, as its update name says.
    ASSERT_TRUE(UnzipPackage((pkg / "p.zip").string(), dest.Dir(), nullptr, "New.exe"));
    // A second destination for the run that names Ro.exe as the executable instead of New.exe.
    Folder dest2;
    ASSERT_TRUE(UnzipPackage((pkg / "p.zip").string(), dest2.Dir(), nullptr, "Ro.exe"));
    umask(saved);
    for (const Case& c : cases) {
        // Ro.exe is checked in the folder where it was the executable; its copy in dest is checked
        // after the loop.
        fs::path where = std::string(c.name) == "Ro.exe" ? dest2 / c.name : dest / c.name;
        EXPECT_EQ(Perms(where), c.want) << c.name;
        EXPECT_EQ(ReadFile(where), c.name);
    }
    // In dest New.exe was the executable, so Ro.exe there is an ordinary read-only file: 0444.
    EXPECT_EQ(Perms(dest / "Ro.exe"), fs::perms(0444));  // not the executable there
}

namespace {
// libzip marks every name that reads as UTF-8; a Windows packer writing GBK never does. Clears
// the mark (general-purpose bit 11) in the local and central headers.
std::string WithoutUtf8Marks(std::string zip) {
    // For each occurrence of signature, clears bit 3 of the byte at flagsAt + 1. That byte is the
    // high byte of the two-byte little-endian flags field, so bit 3 there is bit 11. The search
    // then goes on 4 bytes past each match.
    auto clear = [&zip](const std::string& signature, size_t flagsAt) {
        for (size_t at = zip.find(signature); at != std::string::npos;
             at = zip.find(signature, at + 4))
            zip[at + flagsAt + 1] = static_cast<char>(zip[at + flagsAt + 1] & ~0x08);
    };
    // Local file headers keep their flags at offset 6 from the signature, central directory
    // headers at offset 8.
    clear(std::string("PK\x03\x04", 4), 6);
    clear(std::string("PK\x01\x02", 4), 8);
    return zip;
}
}  // namespace

TEST(Unzip, NamesFollowTheUtf8FlagElseAreGbk) {
    // 模 is C4 A3 in GBK: two bytes that also read as valid UTF-8 (U+0123), so only the mark
    // can tell them apart.
    const std::string gbkMo = "\xC4\xA3";
    // marked gets the archive exactly as libzip wrote it; dest gets the same archive with the
    // marks cleared.
    Folder pkg, dest, marked;
    MakeZip((pkg / "m.zip").string(), {{gbkMo + ".txt", "utf8"}, {"版本.txt", "utf8"}});
    ASSERT_TRUE(UnzipPackage((pkg / "m.zip").string(), marked.Dir(), nullptr));
    EXPECT_EQ(ReadFile(marked / "\u0123.txt"), "utf8");  // marked UTF-8: taken as such
    EXPECT_EQ(ReadFile(marked / "版本.txt"), "utf8");

    std::ofstream(pkg / "g.zip", std::ios::binary)
        << WithoutUtf8Marks(ReadFile(pkg / "m.zip"));  // the same bytes from a GBK packer
    // Without the mark the same name bytes are read as GBK.
    ASSERT_TRUE(UnzipPackage((pkg / "g.zip").string(), dest.Dir(), nullptr));
    EXPECT_EQ(ReadFile(dest / "模.txt"), "utf8");
    EXPECT_FALSE(fs::exists(dest / "\u0123.txt"));
    // 版本 in UTF-8 read as GBK is another name, but still a name, inside the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(dest / ""), fs::directory_iterator()), 2);
}

namespace {

// An archive without a single entry, as a packer writes it: only the end record.
std::string EmptyZip() { return std::string("PK\x05\x06", 4) + std::string(18, '\0'); }

// Builds an archive in a throwaway folder and returns its bytes. The folder is removed on return,
// so only the string remains.
std::string ZipBytes(const std::vector<ZipEntry>& entries) {
    Folder f;
    MakeZip((f / "z.zip").string(), entries);
    return ReadFile(f / "z.zip");
}

}  // namespace

namespace {

const char* const kRefused = ".quellot-refused";  // the record of packages that failed

// Every file under a folder, hidden ones included, with its bytes and permission bits; links
// as links. The record of refused packages apart: it is no file of the program.
using Snapshot = std::map<std::string, std::pair<std::string, fs::perms>>;
// Walks the folder recursively, keyed by relative path, without descending into linked folders. A
// link is recorded by its target text with no permissions, a folder as <dir> with its mode, and a
// file with its bytes and mode. Two snapshots are equal only when the same paths hold the same
// contents and modes.
Snapshot Snap(const fs::path& dir) {
    Snapshot out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (rel == kRefused) continue;
        if (e.is_symlink()) {
            out[rel] = {"<link to " + fs::read_symlink(e.path()).string() + ">", fs::perms::none};
            continue;
        }
        out[rel] = {e.is_directory() ? std::string("<dir>") : ReadFile(e.path()), Perms(e.path())};
    }
    return out;
}

const std::string kProgram = "quellot";  // the running program's own file name

// A program that says it is up as the version and release offered, as the real one does once
// its window shows, and stays a while.
std::string ReadyProgram(const std::string& marker, const std::string& version = "v2.1",
                         uint64_t release = BuiltInRelease + 1) {
    // $0 is the path the script was started under, so the marker records the name the updater gave
    // the new program. The final exec keeps the process alive for 3 seconds after SayReady.
    return "#!/bin/sh\necho \"new $0\" > '" + marker + "'\n" + SayReady(version, release) +
           "exec sleep 3\n";
}

// The program folder of a user who has the old version: the program, a data file and a library.
void OldVersion(const fs::path& program) {
    // The old program only prints old, which the killed-update test uses to tell which version
    // survived.
    std::ofstream(program / kProgram) << "#!/bin/sh\necho old\n";
    // Made executable so it can still be started after a recovery that keeps the old version.
    fs::permissions(program / kProgram, fs::perms(0755));
    std::ofstream(program / "data.txt") << "old data";
    std::ofstream(program / "lib.dll") << "old lib";
}

// The software information of a service offering v2.1 of this package, signed with key.
SOFT_INFO SignedOffer(const std::string& name, const std::string& url, const std::string& bytes,
                      const std::string& key, const std::string& version = "v2.1",
                      uint64_t unpacked = UINT64_MAX, const OfferTerms& terms = {}) {
    // DescribePackage derives the description from the exact bytes given. A test can therefore
    // sign one archive and serve another.
    UpdateOffer offer;
    std::string error;
    EXPECT_TRUE(DescribePackage(bytes, offer, error)) << error;
    // Any value other than UINT64_MAX overrides the unpacked size the offer declares, so a test
    // can declare a size the files do not have.
    if (unpacked != UINT64_MAX) offer.unpacked = unpacked;
    SOFT_INFO info = Offer(name, url);
    // The offer is bound to version, while info.version stays v2.1. Passing another version
    // therefore signs an offer that does not match what is offered.
    info.offer = BoundOfferFor(name, version, offer, key, terms);
    // EXPECT rather than ASSERT: a failed signing is reported, and the test goes on with the empty
    // offer.
    EXPECT_FALSE(info.offer.empty());
    return info;
}

// The new program as a Windows packer stores it: the stand-in that says it is up.
ZipEntry NewProgram(const fs::path& marker) {
    // DOS attributes with only the archive bit 0x20, so the archive stores no execute bit for the
    // program.
    return {"QuellotNew.exe", ReadyProgram(marker.string()), ZIP_OPSYS_DOS, 0x20};
}

// The maker's offer of package, which server serves.
SOFT_INFO MakersOffer(const LoopbackServer& server, const std::string& package,
                      const UpdateKeys& keys) {
    // Always the name QuellotNew and the path u.zip on server, signed with the maker's key for
    // v2.1.
    return SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", package, keys.Maker());
}

// Runs one update to its end and says what it posted.
int RunUpdate(
    const fs::path& program, const fs::path& temp, const SOFT_INFO& info,
    const ReplaceQuestion& ask = [](const std::string&) { return true; },
    const std::function<void(TMyUpdate&)>& setUp = nullptr) {
    // Places are given as temp folder, program folder and program file, with the folders ending in
    // a slash. setUp runs after the defaults, so a test can replace any of them, such as the step
    // hook. The result is the first message posted, or 0 after 20 seconds.
    Results results;
    TMyUpdate update;
    update.SetPlaces({temp.string() + "/", program.string() + "/", (program / kProgram).string()});
    update.SetReplaceQuestion(ask);
    update.SetReadyTimeout(3000);
    if (setUp) setUp(update);
    // The running program is v2.0 at BuiltInRelease. Offers built by SignedOffer name the release
    // after it unless the test's terms say otherwise.
    EXPECT_TRUE(update.CheckUpdate(results.Poster(), info, "v2.0", BuiltInRelease));
    return results.Wait();
}

// A small file system of its own (root only), or none.
class SmallDisk {
public:
    // Only root can mount. Otherwise, or when mount fails, Mounted() stays false and the caller
    // skips.
    explicit SmallDisk(const std::string& size) {
        if (geteuid() != 0) return;
        std::string cmd =
            "mount -t tmpfs -o size=" + size + " tmpfs '" + FDir.Dir() + "' 2>/dev/null";
        FMounted = std::system(cmd.c_str()) == 0;
    }
    // The body runs before the member FDir is destroyed. The lazy unmount therefore comes first,
    // and Folder then removes what is again an ordinary folder.
    ~SmallDisk() {
        if (FMounted && std::system(("umount -l '" + FDir.Dir() + "'").c_str()) != 0)
            std::fprintf(stderr, "could not unmount %s\n", FDir.Dir().c_str());
    }
    bool Mounted() const { return FMounted; }
    fs::path operator/(const std::string& name) const { return FDir / name; }
    bool ReadOnly() {
        // Remounts the same file system read-only, so no process can write into it, root included.
        return std::system(("mount -o remount,ro '" + FDir.Dir() + "'").c_str()) == 0;
    }

private:
    Folder FDir;
    bool FMounted = false;
};

}  // namespace

// Runs the same package twice. First it is offered under another key, which must be refused before
// any download and must change nothing. Then it is offered under the maker's key, which must
// install. OldVersion rewrites the old files before each run.
TEST(Update, InstallsUnderTheProgramsOwnNameThroughTheProxy) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build, program, temp;
    const std::string marker = (build / "marker").string();
    const std::string package = (build / "package.zip").string();
    // As a Windows packer makes it: DOS attributes, no Unix mode, so no execute bit stored.
    MakeZip(package, {{"Quellot2/QuellotNew.exe", ReadyProgram(marker), ZIP_OPSYS_DOS, 0x20},
                      {"Quellot2/data.txt", "new data", ZIP_OPSYS_DOS, 0x20},
                      {"Quellot2/fresh.txt", "fresh", ZIP_OPSYS_DOS, 0x20}});
    for (bool signedByMaker : {false, true}) {
        SCOPED_TRACE(signedByMaker);
        OldVersion(program / "");
        const Snapshot before = Snap(program / "");
        // The test proxy answers the software-info request with an offer of v2.1 for the next
        // release, signed with the chosen key, and it serves the package. Count tells how often
        // the package was fetched.
        auto proxy = StartTestProxy({.items = 10,
                                     .offerVersion = "v2.1",
                                     .updatePackage = package,
                                     .updateName = "QuellotNew",
                                     .updateKey = signedByMaker ? keys.Maker() : keys.Other(),
                                     .offerRelease = BuiltInRelease + 1});
        TOK ok;
        SOFT_INFO info;
        // The info is fetched with TOK from the proxy's software-info path, so the offer is read
        // the way the program reads it.
        ASSERT_TRUE(ok.GetSoftInfo(proxy->BaseUrl() + kSoftInfoPath, PublisherId, info));
        // Clients before release numbers still find their signed entry where they read it;
        // the bound offer follows, for the next release, valid for 30 days from now.
        EXPECT_EQ(info.extra2.rfind("ed25519 ", 0), 0u);
        UpdateOffer bound;
        if (signedByMaker) {
            ASSERT_TRUE(VerifyBoundOffer(info.offer, "QuellotNew", "v2.1",
                                         UpdatePublicKeyOf(keys.Maker()), bound));
            EXPECT_EQ(bound.release, BuiltInRelease + 1);
            EXPECT_EQ(bound.replacesUpTo, BuiltInRelease);
            // Issued within a minute of now, and expiring 30 days later: 30 × 86400 = 2592000
            // seconds.
            EXPECT_LE(std::abs(bound.issued - std::time(nullptr)), 60);
            EXPECT_EQ(bound.expires - bound.issued, 30 * 86400);
        }
        std::vector<std::string> asked;
        int posted = RunUpdate(program / "", temp / "", info, [&](const std::string& name) {
            asked.push_back(name);
            return true;
        });
        if (!signedByMaker) {
            EXPECT_EQ(posted, kFailed);
            EXPECT_EQ(Snap(program / ""), before);
            EXPECT_EQ(proxy->Count("update"), 0);  // refused before anything was fetched
            continue;
        }
        ASSERT_EQ(posted, kDone);
        // The new program took the old one's name, was started there, and is what is there now.
        EXPECT_EQ(ReadFile(marker), "new " + (program / kProgram).string() + "\n");
        EXPECT_EQ(ReadFile(program / kProgram), ReadyProgram(marker));
        // umask(022) returns the mask in force and leaves 022 set. The expected mode is 0755
        // without those bits, with the execute bits present even though the package stored none.
        EXPECT_EQ(Perms(program / kProgram), fs::perms(0755) & ~fs::perms(umask(022)));
        EXPECT_EQ(ReadFile(program / "data.txt"), "new data");
        // lib.dll is not in the package, so the old copy stays.
        EXPECT_EQ(ReadFile(program / "lib.dll"), "old lib");
        // Neither the package's own file name nor the work folder may be left in the program
        // folder.
        EXPECT_FALSE(fs::exists(program / "QuellotNew.exe"));
        EXPECT_FALSE(fs::exists(program / ".quellot-update"));
        // The program itself is what the update is for: only the other file is asked about.
        EXPECT_EQ(asked, (std::vector<std::string>{"data.txt"}));
        // Every temporary file of the update is gone from temp.
        EXPECT_TRUE(fs::is_empty(temp / ""));
    }
}

// Every case must fail with the program folder unchanged byte for byte and mode for mode, and with
// the temp folder empty. The cases cover broken packages, programs that do not come up, names that
// cannot be files, and signatures that do not match.
TEST(Update, AFailedUpdateLeavesTheFolderExactlyAsItWas) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build;
    const std::string marker = (build / "marker").string();
    const std::string ready = ReadyProgram(marker);
    auto exe = [](const std::string& script) {
        return ZipEntry{"QuellotNew.exe", script, ZIP_OPSYS_DOS, 0x20};
    };
    const ZipEntry data{"data.txt", "new data"}, lib{"lib.dll", "new lib"};
    // big.dat's 5000 bytes give it a compressed body long enough to damage without touching its
    // header.
    std::string badCrc = ZipBytes({exe(ready), data, {"big.dat", std::string(5000, 'x')}});
    // The first occurrence of big.dat is its name in the local header. 7 bytes of name and 3 more
    // land in its data, and XOR with 0x55 always changes that byte.
    badCrc[badCrc.find("big.dat") + 7 + 3] ^= 0x55;  // in the compressed data, past its header
    std::vector<ZipEntry> many{exe(ready)};
    // 10000 empty files plus the program: 10001 entries.
    for (int i = 0; i < 10000; ++i) many.push_back({std::to_string(i).append(".txt"), ""});
    struct Case {
        const char* what;
        std::string package;
        // Defaults: every question answered yes, the maker's key, the package served as signed,
        // version v2.1, no preparation, and a signed offer.
        std::function<bool(const std::string&)> ask = [](const std::string&) { return true; };
        std::string key;     // empty: the maker's
        std::string served;  // empty: the package as signed
        std::string version = "v2.1";
        std::function<void(const fs::path& program)> before;
        // When true the signed offer is cleared after signing, so the info carries none.
        bool noSignature = false;
    };
    // Signed as it is, but served cut short or replaced in the last two cases.
    const std::string crcStored = ZipBytes({exe(ready), data});
    std::vector<Case> cases = {
        {"no executable in the package", ZipBytes({data, lib})},
        {"an empty archive", EmptyZip()},
        {"an executable that cannot start", ZipBytes({exe("#!/no/such/interpreter\n"), data})},
        {"an executable that crashes", ZipBytes({exe("#!/bin/sh\nkill -SEGV $$\n"), data})},
        {"an executable that exits at once", ZipBytes({exe("#!/bin/sh\nexit 0\n"), data})},
        {"one that says it is up and exits",
         ZipBytes({exe("#!/bin/sh\n: > \"$(dirname \"$0\")/.quellot-update/ready\"\n"), data})},
        {"one that never says it is up", ZipBytes({exe("#!/bin/sh\nexec sleep 10\n"), data})},
        {"a bad checksum in a later entry", badCrc},
        {"a name too long for a file",
         ZipBytes({exe(ready), {std::string(300, 'n') + ".dll", "x"}})},
        {"a name with a line end", ZipBytes({exe(ready), {"a\nb.txt", "x"}})},
        {"a name that is a folder here", ZipBytes({exe(ready), {"plugins.d", "x"}}),
         [](const std::string&) { return true; }, "", "", "v2.1",
         [](const fs::path& p) { fs::create_directory(p / "plugins.d"); }},
        {"more entries than a package may hold", ZipBytes(many)},
        {"unsigned", ZipBytes({exe(ready), data}), {}, "", "", "v2.1", nullptr, true},
        {"signed with another key", ZipBytes({exe(ready), data}), {}, "other"},
        {"signed for another version", ZipBytes({exe(ready), data}), {}, "", "", "v9.9"},
        {"cut short on the way", crcStored, {}, "", crcStored.substr(0, crcStored.size() / 2)},
        {"changed on the way", crcStored, {}, "", ZipBytes({exe(ready + "#"), data})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder program, temp;
        OldVersion(program / "");
        // Prepares the folder before the snapshot, so whatever it adds, such as the plugins.d
        // folder, is part of what must survive.
        if (c.before) c.before(program / "");
        const Snapshot before = Snap(program / "");
        LoopbackServer server;
        // Serves served when it is set and the signed package otherwise, so the last two cases
        // deliver other bytes than were signed.
        server.SetBody(c.served.empty() ? c.package : c.served, "application/zip");
        SOFT_INFO info = SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", c.package,
                                     c.key.empty() ? keys.Maker() : keys.Other(), c.version);
        if (c.noSignature) info.offer.clear();
        EXPECT_EQ(RunUpdate(program / "", temp / "", info, c.ask), kFailed);
        EXPECT_EQ(Snap(program / ""), before);
        EXPECT_TRUE(fs::is_empty(temp / ""));
        // A package that arrived whole and failed is remembered, so that it is not fetched at
        // every start; one refused before the download, or spoilt on the way, is not.
        const std::set<std::string> notThePackages = {"unsigned", "signed with another key",
                                                      "signed for another version",
                                                      "cut short on the way", "changed on the way"};
        // The record must exist for the twelve cases whose package arrived as signed and was then
        // refused. The other five are refused before the download or receive other bytes than were
        // signed.
        EXPECT_EQ(fs::exists(program / kRefused), !notThePackages.count(c.what));
    }
}

// 2000 entries in different folders all flatten to data.txt. The question for that name comes
// once, and the last entry, holding 1999, is what gets installed.
TEST(Update, ADuplicatedNameIsAskedAboutOnce) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build, program, temp;
    OldVersion(program / "");
    std::vector<ZipEntry> entries{NewProgram(build / "marker")};
    for (int i = 0; i < 2000; ++i)
        entries.push_back({"dir" + std::to_string(i) + "/data.txt", std::to_string(i)});
    const std::string package = ZipBytes(entries);
    LoopbackServer server;
    server.SetBody(package, "application/zip");
    std::vector<std::string> asked;
    ASSERT_EQ(RunUpdate(program / "", temp / "", MakersOffer(server, package, keys),
                        [&](const std::string& name) {
                            asked.push_back(name);
                            return true;
                        }),
              kDone);
    EXPECT_EQ(asked, (std::vector<std::string>{"data.txt"}));
    EXPECT_EQ(ReadFile(program / "data.txt"), "1999");  // the last entry of the name
}

TEST(Update, ALargePackageIsStreamedToDisk) {
    // 48 MB stored without compression: the download must not sit whole in memory.
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build, program, temp;
    OldVersion(program / "");
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.chunked = true;
    SOFT_INFO info;
    {
        // 48 MiB: 48 << 20 = 50331648 bytes.
        std::string big(48u << 20, '\0');
        // Every 4096th byte holds i >> 12, its page number truncated to a char; the rest stay
        // zero.
        for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
        // shared lets the server reply from this one copy. The block ends before the measurement,
        // so big has been freed by then.
        auto bytes = std::make_shared<const std::string>(
            ZipBytes({NewProgram(build / "marker"), {"big.dat", big, ZIP_OPSYS_DOS, 0x20}}));
        info = SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", *bytes, keys.Maker());
        reply.shared = bytes;
    }
    server.SetReply(reply);
    // Drops the test's own reference; the copy handed to the server keeps the bytes alive.
    reply.shared.reset();
    // Returns the kB figure on the /proc/self/status line that starts with key, or 0 when there is
    // no such line.
    auto statusKb = [](const char* key) {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::string(key).size()));
        return 0L;
    };
    // The peak resident size starts again from what is resident now.
    std::ofstream("/proc/self/clear_refs") << "5";
    // VmRSS now is the baseline. After the write to clear_refs, VmHWM reports the peak reached
    // from this point on.
    long before = statusKb("VmRSS:");
    ASSERT_EQ(RunUpdate(program / "", temp / "", info), kDone);
    EXPECT_EQ(fs::file_size(program / "big.dat"), 48u << 20);
    // The peak may grow by less than 16 × 1024 kB, that is 16 MiB, during an update of a 48 MiB
    // package. This shows that neither the download nor the unpacked file was held whole in
    // memory.
    EXPECT_LT(statusKb("VmHWM:") - before, 16 * 1024);
}

// Each case runs on its own 8 MiB tmpfs and needs root. Without root the whole test is skipped at
// the first case.
TEST(Update, AFullOrReadOnlyDiskChangesNothing) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build;
    const std::string marker = (build / "marker").string();
    // The bytes follow the index through a multiply and a shift instead of repeating, unlike
    // zeros.dat.
    std::string random(3u << 20, '\0');
    for (size_t i = 0; i < random.size(); ++i)
        random[i] = static_cast<char>((i * 2654435761u) >> 13);
    const ZipEntry exe{"QuellotNew.exe", ReadyProgram(marker), ZIP_OPSYS_DOS, 0x20};
    // Stored: 3 MB to download and to unpack; zeros: small to download, 12 MB to unpack.
    const std::string big = ZipBytes({exe, {"big.dat", random}});
    const std::string zeros = ZipBytes({exe, {"zeros.dat", std::string(12u << 20, '\0')}});
    struct Case {
        const char* what;
        // A reference to big or zeros, both of which outlive the loop.
        const std::string& package;
        uint64_t declaredUnpacked;  // UINT64_MAX: the true size
        // fillWhileDownloading fills the disk at the Downloading step, readOnly remounts it
        // read-only, and downloads says whether the server must see a request.
        bool fillWhileDownloading, readOnly, downloads;
    };
    // Worked against the 8 MiB disk. big's 3 MiB plus the 5 MiB filler leave no room mid-download.
    // zeros declared as 0 bytes unpacked is fetched and then fails on 12 MiB of files. zeros with
    // its true 12 MiB is refused without a request. The read-only folder is refused three times
    // without a request.
    const Case cases[] = {
        {"the disk fills while downloading", big, UINT64_MAX, true, false, true},
        {"the files do not fit when unpacked", zeros, 0, false, false, true},
        {"too little room for the files: nothing is fetched", zeros, UINT64_MAX, false, false,
         false},
        {"a folder the user cannot write, three starts", big, UINT64_MAX, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk disk("8m");
        // GTEST_SKIP returns from the test body, so no later case runs either.
        if (!disk.Mounted()) GTEST_SKIP() << "needs root to mount a small file system";
        fs::create_directory(disk / "program");
        OldVersion(disk / "program");
        if (c.readOnly) {
            ASSERT_TRUE(disk.ReadOnly());
        }
        const Snapshot before = Snap(disk / "program");
        // The temp folder stays in /tmp, off the small disk.
        Folder temp;
        LoopbackServer server;
        server.SetBody(c.package, "application/zip");
        SOFT_INFO info = SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", c.package,
                                     keys.Maker(), "v2.1", c.declaredUnpacked);
        // The read-only case runs three starts to show that none of them fetches the package.
        for (int start = 0; start < (c.readOnly ? 3 : 1); ++start) {
            EXPECT_EQ(RunUpdate(disk / "program", temp / "", info, {},
                                [&](TMyUpdate& update) {
                                    if (!c.fillWhileDownloading) return;
                                    // Installed only for the filling case: at the Downloading
                                    // step, 5 MiB are written next to the program folder on the
                                    // same small disk.
                                    update.SetStepHook([&](TMyUpdate::Step step) {
                                        if (step == TMyUpdate::Step::Downloading)
                                            std::ofstream(disk / "filler")
                                                << std::string(5u << 20, 'f');
                                    });
                                }),
                      kFailed);
        }
        EXPECT_EQ(Snap(disk / "program"), before);
        EXPECT_EQ(server.RequestCount() > 0, c.downloads);
        EXPECT_TRUE(fs::is_empty(temp / ""));
    }
}

// chattr +i makes lib.dll impossible to replace or remove, even for root. The update must then
// fail and leave every file as the snapshot recorded it.
TEST(Update, AnImmutableFileIsPutBackWithEverythingElse) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build, program, temp;
    OldVersion(program / "");
    // Where chattr fails on this file system, the test is skipped.
    if (std::system(("chattr +i '" + (program / "lib.dll").string() + "' 2>/dev/null").c_str()) !=
        0)
        GTEST_SKIP() << "this file system has no immutable files";
    const Snapshot before = Snap(program / "");
    const std::string package =
        ZipBytes({NewProgram(build / "marker"), {"data.txt", "new data"}, {"lib.dll", "new lib"}});
    LoopbackServer server;
    server.SetBody(package, "application/zip");
    EXPECT_EQ(RunUpdate(program / "", temp / "", MakersOffer(server, package, keys)), kFailed);
    EXPECT_EQ(Snap(program / ""), before);
    // Clearing the flag lets Folder's destructor remove the file. It runs whether or not the
    // expectations above held, since EXPECT does not return.
    EXPECT_EQ(std::system(("chattr -i '" + (program / "lib.dll").string() + "'").c_str()), 0);
}

// Learns the new version's snapshot from one complete update. It then kills an update at each step
// in a child process and runs RecoverUpdate as the next start would. Finally it checks that one
// whole version is there and that it starts.
TEST(Update, AKilledUpdateLeavesOneWholeVersionThatStarts) {
    UpdateKeys keys;
    Folder build;
    const std::string marker = (build / "marker").string();
    const std::string package =
        ZipBytes({{"QuellotNew.exe", ReadyProgram(marker), ZIP_OPSYS_DOS, 0x20},
                  {"data.txt", "new data"},
                  {"fresh.txt", "fresh"},
                  {"big.dat", std::string(2u << 20, 'b')}});
    LoopbackServer server;
    LoopbackServer::Reply reply;
    reply.chunked = true;
    reply.body = package;
    server.SetReply(reply);
    // Signed once and reused; the child receives the same URL and offer on its command line.
    SOFT_INFO info = MakersOffer(server, package, keys);
    Snapshot oldVersion, newVersion;
    {
        Folder program, temp;
        OldVersion(program / "");
        oldVersion = Snap(program / "");
        // The key is trusted only for this in-process run; the child receives the public key as an
        // argument.
        ScopedUpdateKey trust(keys.Maker());
        ASSERT_EQ(RunUpdate(program / "", temp / "", info), kDone);
        newVersion = Snap(program / "");
    }
    ASSERT_NE(oldVersion, newVersion);
    // Which version a start after the kill finds; both where the new one was already running.
    const std::pair<const char*, int> steps[] = {
        {"Downloading", 0}, {"Staged", 0}, {"Committing", 0}, {"Started", -1}, {"CleaningUp", 1}};
    for (auto [step, version] : steps) {
        SCOPED_TRACE(step);
        Folder program, temp;
        OldVersion(program / "");
        // In the order update_step reads them: program folder, temp folder, name, URL, version,
        // offer, public key, step.
        std::vector<std::string> args = {UPDATE_STEP_PROGRAM,
                                         program.Dir(),
                                         temp.Dir(),
                                         "QuellotNew",
                                         info.update_url,
                                         "v2.1",
                                         info.offer,
                                         UpdatePublicKeyOf(keys.Maker()),
                                         step};
        std::vector<char*> argv;
        // posix_spawn takes non-const char pointers. args owns the strings and outlives the call.
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // The child must have died of SIGKILL, which shows the hook reached the named step before
        // the update ended or failed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        RecoverUpdate(program.Dir(), temp.Dir());  // the next start
        Snapshot found = Snap(program / "");
        if (version >= 0) {
            EXPECT_EQ(found, version == 0 ? oldVersion : newVersion);
        }
        EXPECT_TRUE(found == oldVersion || found == newVersion);
        // And the program there starts: the old one says "old", the new one leaves its mark.
        fs::remove(marker);
        const fs::path said = temp / "said";
        const std::string prog = (program / kProgram).string(), out = said.string();
        // Starts the program in the background and polls its output and the marker every 0.05 s
        // for up to 200 rounds, about 10 seconds. It then kills the program and exits 0 only if
        // one of the two is non-empty.
        int rc = std::system(("'" + prog + "' >'" + out + "' 2>&1 </dev/null & pid=$!; " +
                              "for i in $(seq 200); do [ -s '" + out + "' ] || [ -s '" + marker +
                              "' ] && break; sleep 0.05; done; kill $pid 2>/dev/null; " + "[ -s '" +
                              out + "' ] || [ -s '" + marker + "' ]")
                                 .c_str());
        EXPECT_EQ(rc, 0);
        // The old program prints old; the new one writes new followed by its path to the marker.
        EXPECT_TRUE(ReadFile(said) == "old\n" || ReadFile(marker).rfind("new ", 0) == 0);
        // Whichever version survived must keep its execute bit for the owner.
        EXPECT_EQ(Perms(program / kProgram) & fs::perms::owner_exec, fs::perms::owner_exec);
    }
}

// RecoverUpdate on its own must remove the updater's leftovers from the program folder and from
// temp. It must leave alone names outside its pattern, and a file whose name merely starts like
// one of its folders.
TEST(Update, AStartRemovesWhatEarlierRunsLeft) {
    Folder program, temp;
    OldVersion(program / "");
    const Snapshot clean = Snap(program / "");
    // An earlier version's part of a file and its download and restart folders; a staging
    // folder without a journal; and things that are not the updater's.
    std::ofstream(program / ".quellot-4242-1.part") << std::string(1000, 'p');
    fs::create_directories(program / ".quellot-update" / "stage");
    std::ofstream(program / ".quellot-update" / "package.zip") << "half a download";
    fs::create_directories(temp / "quellot-update-AbC123");
    std::ofstream(temp / "quellot-update-AbC123" / "Quellot") << "old download";
    fs::create_directories(temp / "quellot-restart-XyZ789");
    fs::create_directories(temp / "someone-else");
    std::ofstream(temp / "quellot-update-notes.txt") << "a file, not a folder of ours";
    RecoverUpdate(program.Dir(), temp.Dir());
    EXPECT_EQ(Snap(program / ""), clean);
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(temp / ""))
        left.insert(e.path().filename().string());
    // Of the four entries placed in temp, the quellot-update- and quellot-restart- folders are
    // removed; someone-else and the notes file are left.
    EXPECT_EQ(left, (std::set<std::string>{"someone-else", "quellot-update-notes.txt"}));
}

// Signs a bound offer with fixed terms and reads it back. It then changes each of words 1 to 7 in
// turn and expects every changed entry to be rejected. The unchanged entry must also be rejected
// when checked against another name, version or key.
TEST(UpdateOffer, EveryBoundValueIsSigned) {
    UpdateKeys keys;
    const std::string pub = UpdatePublicKeyOf(keys.Maker());
    UpdateOffer described;
    std::string error;
    ASSERT_TRUE(DescribePackage(ZipBytes({{"a.txt", "a"}}), described, error)) << error;
    const OfferTerms terms{
        .release = 31, .replacesUpTo = 30, .issued = 1760000000, .expires = 1762592000};
    const std::string entry = BoundOfferFor("Quellot", "v3.1", described, keys.Maker(), terms);
    UpdateOffer read;
    ASSERT_TRUE(VerifyBoundOffer(entry, "Quellot", "v3.1", pub, read));
    EXPECT_EQ(read.release, 31u);
    EXPECT_EQ(read.replacesUpTo, 30u);
    EXPECT_EQ(read.issued, 1760000000);
    EXPECT_EQ(read.expires, 1762592000);
    EXPECT_EQ(read.sha256, described.sha256);
    // Each value of the entry changed on the way: no longer the maker's word.
    std::vector<std::string> words;
    std::istringstream in(entry);
    for (std::string w; in >> w;) words.push_back(w);
    // Nine whitespace-separated words; the loop below leaves the first and the last alone.
    ASSERT_EQ(words.size(), 9u);
    for (size_t i = 1; i <= 7; ++i) {
        std::vector<std::string> changed = words;
        // Word 3 is replaced by 64 a characters instead of being read as a number. Every other
        // word is read as a number and raised by one, so for example 31 becomes 32.
        changed[i] = i == 3 ? std::string(64, 'a') : std::to_string(std::stoull(words[i]) + 1);
        std::string forged;
        // Rejoins the words with single spaces.
        for (const std::string& w : changed) forged += (forged.empty() ? "" : " ") + w;
        EXPECT_FALSE(VerifyBoundOffer(forged, "Quellot", "v3.1", pub, read)) << i;
    }
    EXPECT_FALSE(VerifyBoundOffer(entry, "Quellot", "v3.2", pub, read));
    EXPECT_FALSE(VerifyBoundOffer(entry, "Other", "v3.1", pub, read));
    EXPECT_FALSE(VerifyBoundOffer(entry, "Quellot", "v3.1", UpdatePublicKeyOf(keys.Other()), read));
    // The entry today's clients read carries no release and no time: never taken for a bound one.
    EXPECT_FALSE(VerifyBoundOffer(SignUpdate("Quellot", "v3.1", described, keys.Maker(), error),
                                  "Quellot", "v3.1", pub, read));
}

// JudgeOffer against running release 20 at a fixed clock. As these cases have it, the release must
// exceed 20 and replacesUpTo must be at least 20. The clock must also fall within the validity
// window widened by kClockToleranceSeconds at both ends.
TEST(UpdateOffer, JudgedByTheRunningReleaseAndTheClock) {
    const int64_t now = 1780000000, day = 86400, tolerance = kClockToleranceSeconds;
    struct Case {
        const char* what;
        uint64_t release, replacesUpTo;
        int64_t issued, expires;
        OfferVerdict want;
    };
    // 19 replacing up to 18 gives NotNewer rather than NotForThis, so the release is judged before
    // replacesUpTo. The rollback case installs because only the numbers count. An expiry at now −
    // tolerance + 1 still installs, while one at now − tolerance − 1 is Expired. Issued at now +
    // tolerance − 1 installs, while now + tolerance + 1 is NotYetValid.
    const Case cases[] = {
        {"newer, current", 21, 20, now - day, now + 29 * day, OfferVerdict::Install},
        {"a replayed older release", 19, 18, now - day, now + 29 * day, OfferVerdict::NotNewer},
        {"the running release again", 20, 20, now - day, now + 29 * day, OfferVerdict::NotNewer},
        {"for releases before this one", 25, 19, now - day, now + 29 * day,
         OfferVerdict::NotForThis},
        {"a deliberate rollback: newer number, older code", 22, 21, now, now + day,
         OfferVerdict::Install},
        {"expired within the tolerance", 21, 20, now - 31 * day, now - tolerance + 1,
         OfferVerdict::Install},
        {"expired beyond it", 21, 20, now - 31 * day, now - tolerance - 1, OfferVerdict::Expired},
        {"signed a little ahead of this clock", 21, 20, now + tolerance - 1, now + 30 * day,
         OfferVerdict::Install},
        {"not yet valid beyond the tolerance", 21, 20, now + tolerance + 1, now + 30 * day,
         OfferVerdict::NotYetValid},
    };
    for (const Case& c : cases) {
        UpdateOffer o;
        o.release = c.release;
        o.replacesUpTo = c.replacesUpTo;
        o.issued = c.issued;
        o.expires = c.expires;
        EXPECT_EQ(JudgeOffer(o, 20, now), c.want) << c.what;
    }
}

// Offers that JudgeOffer does not accept must fail before any request reaches the server. They
// must also leave no refused record, since no package was ever judged.
TEST(Update, AnOldOrStaleOfferFetchesNothing) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build;
    const std::string package = ZipBytes({NewProgram(build / "marker"), {"data.txt", "new data"}});
    const uint64_t own = BuiltInRelease;
    const int64_t now = std::time(nullptr), day = 86400;
    struct Case {
        const char* what;
        OfferTerms terms;
    };
    // OfferTerms in the order release, replacesUpTo, issued, expires, relative to BuiltInRelease
    // and the real clock.
    const Case cases[] = {
        {"a replayed older release", {own - 1, own - 2, now - day, now + 29 * day}},
        {"the running release, even one meant to replace it",
         {own, own, now - day, now + 29 * day}},
        {"meant for older releases only", {own + 1, own - 1, now - day, now + 29 * day}},
        {"expired", {own + 1, own, now - 40 * day, now - 10 * day}},
        {"not yet valid", {own + 1, own, now + 3 * day, now + 33 * day}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder program, temp;
        OldVersion(program / "");
        const Snapshot before = Snap(program / "");
        LoopbackServer server;
        server.SetBody(package, "application/zip");
        EXPECT_EQ(RunUpdate(program / "", temp / "",
                            SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", package,
                                        keys.Maker(), "v2.1", UINT64_MAX, c.terms)),
                  kFailed);
        EXPECT_EQ(server.RequestCount(), 0);
        EXPECT_EQ(Snap(program / ""), before);
        EXPECT_FALSE(fs::exists(program / kRefused));
        EXPECT_TRUE(fs::is_empty(temp / ""));
    }
}

// A package whose program, once started, reports a version or release other than the offer's is
// refused. The refused record then keeps later starts from fetching it again.
TEST(Update, AProgramThatIsNotTheOfferedReleaseIsRefusedAndNotFetchedAgain) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build, program, temp;
    const std::string marker = (build / "marker").string();
    OldVersion(program / "");
    // Taken once for all the runs below. Snap leaves out the refused record that these runs write,
    // so the comparison still holds.
    const Snapshot before = Snap(program / "");
    // Offered as v2.1 of the next release; the program inside says it is something else.
    const std::pair<const char*, std::string> liars[] = {
        {"another version", ReadyProgram(marker, "v2.0", BuiltInRelease + 1)},
        {"another release", ReadyProgram(marker, "v2.1", BuiltInRelease + 2)},
    };
    for (const auto& [what, script] : liars) {
        SCOPED_TRACE(what);
        const std::string package =
            ZipBytes({{"QuellotNew.exe", script, ZIP_OPSYS_DOS, 0x20}, {"data.txt", "new"}});
        LoopbackServer server;
        server.SetBody(package, "application/zip");
        const SOFT_INFO info = MakersOffer(server, package, keys);
        // Three starts with the same offer: one download, then two refusals from the record.
        for (int start = 0; start < 3; ++start) {
            EXPECT_EQ(RunUpdate(program / "", temp / "", info), kFailed);
            EXPECT_EQ(Snap(program / ""), before);
        }
        EXPECT_EQ(server.RequestCount(), 1);  // the later starts fetch nothing
        EXPECT_TRUE(fs::is_empty(temp / ""));
    }
    // Another offer is another package: fetched, and installed once it is what it says.
    const std::string honest =
        ZipBytes({{"QuellotNew.exe", ReadyProgram(marker), ZIP_OPSYS_DOS, 0x20}});
    LoopbackServer server;
    server.SetBody(honest, "application/zip");
    EXPECT_EQ(
        RunUpdate(program / "", temp / "",
                  SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", honest, keys.Maker())),
        kDone);
    EXPECT_EQ(ReadFile(program / kProgram), ReadyProgram(marker));
}

// The question callback must not be called before the whole package has been checked, and never
// for the program file.
TEST(Update, QuestionsComeOnceThePackageIsKnownToInstallAndNeverForTheProgram) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build;
    const ZipEntry exe{"QuellotNew.exe", ReadyProgram((build / "marker").string()), ZIP_OPSYS_DOS,
                       0x20};
    const ZipEntry data{"data.txt", "new data"}, lib{"lib.dll", "new lib"};
    struct Case {
        const char* what;
        std::string package;
        int want;
        std::vector<std::string> asked;
    };
    // In the second case the program comes after an unusable 300-character name, so nothing may be
    // asked, not even about the data.txt that comes first. In the last case data.txt is listed
    // twice but asked about once. Answering false for it keeps the old data, while lib.dll is
    // replaced.
    const Case cases[] = {
        {"without its program: nothing asked", ZipBytes({data, lib}), kFailed, {}},
        {"broken after the first file: nothing asked",
         ZipBytes({data, {std::string(300, 'n') + ".dll", "x"}, exe}),
         kFailed,
         {}},
        {"whole: the user's files, each once",
         ZipBytes({data, exe, lib, data}),
         kDone,
         {"data.txt", "lib.dll"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder program, temp;
        OldVersion(program / "");
        LoopbackServer server;
        server.SetBody(c.package, "application/zip");
        std::vector<std::string> asked;
        EXPECT_EQ(RunUpdate(program / "", temp / "",
                            SignedOffer("QuellotNew", server.BaseUrl() + "u.zip", c.package,
                                        keys.Maker()),
                            [&](const std::string& name) {
                                asked.push_back(name);
                                return name != "data.txt";  // the user keeps this one
                            }),
                  c.want);
        EXPECT_EQ(asked, c.asked);
        if (c.want == kDone) {
            EXPECT_EQ(ReadFile(program / "data.txt"), "old data");
            EXPECT_EQ(ReadFile(program / "lib.dll"), "new lib");
        }
    }
}

// A link planted where the updater keeps its work must not lead RecoverUpdate or the next update
// to read, change or remove anything the link points to.
TEST(Update, ALinkWhereTheUpdatersFilesBelongIsNeverFollowed) {
    UpdateKeys keys;
    ScopedUpdateKey trust(keys.Maker());
    Folder build;
    const std::string package = ZipBytes({NewProgram(build / "marker"), {"data.txt", "new data"}});
    // Someone's folder a link may point to, holding what an interrupted update would.
    auto victimFolder = [](const fs::path& v) {
        fs::create_directories(v / "backup");
        fs::create_directories(v / "stage");
        std::ofstream(v / "journal") << "R data.txt\nN lib.dll\n";
        std::ofstream(v / "backup" / "data.txt") << "victim's backup";
        std::ofstream(v / "precious.txt") << "precious";
        std::ofstream(v / "data.txt") << "victim's data";
    };
    struct Case {
        const char* what;
        std::function<void(const fs::path& program, const fs::path& victim)> plant;
    };
    const Case cases[] = {
        {"the work folder is a link to a folder",
         [](const fs::path& p, const fs::path& v) {
             fs::create_directory_symlink(v, p / ".quellot-update");
         }},
        {"the work folder is a link to a file",
         [](const fs::path& p, const fs::path& v) {
             fs::create_symlink(v / "precious.txt", p / ".quellot-update");
         }},
        {"a journal whose backup folder is a link",
         [](const fs::path& p, const fs::path& v) {
             fs::create_directories(p / ".quellot-update" / "stage");
             std::ofstream(p / ".quellot-update" / "journal") << "R data.txt\n";
             fs::create_directory_symlink(v / "backup", p / ".quellot-update" / "backup");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder program, temp, victim;
        victimFolder(victim / "");
        OldVersion(program / "");
        const Snapshot oldVersion = Snap(program / ""), victimBefore = Snap(victim / "");
        c.plant(program / "", victim / "");
        RecoverUpdate(program.Dir(), temp.Dir());  // a start
        EXPECT_EQ(Snap(victim / ""), victimBefore);
        // Recovery must also drop the planted link, since the program folder has to equal the
        // snapshot taken before planting.
        EXPECT_EQ(Snap(program / ""), oldVersion);
        // And the update goes on past it.
        LoopbackServer server;
        server.SetBody(package, "application/zip");
        // Afterwards an update over the same folder still installs, and the linked folder is still
        // unchanged.
        EXPECT_EQ(RunUpdate(program / "", temp / "", MakersOffer(server, package, keys)), kDone);
        EXPECT_EQ(ReadFile(program / "data.txt"), "new data");
        EXPECT_EQ(Snap(victim / ""), victimBefore);
    }
}

namespace {

// Reads an strace -f -y log of an update and says where a step relied on a name or on bytes
// that were not yet on disk: a staged or kept file renamed before its bytes were synced, the
// files put in place before every name they rely on (work folder, staged files, kept copies,
// journal) was synced with its folder, or the new program started before the folder it was put
// in was synced. Only the updater's own calls count: not those of the programs it starts.
class DurabilityCheck {
public:
    // programDir without its trailing slash, the form in which strace prints paths.
    explicit DurabilityCheck(std::string programDir) : FRoot(std::move(programDir)) {}

    // Feeds one log line. Split calls are reassembled, and only the updater's own successful calls
    // go on. Each of those updates the set of unsynced files and folders or records a fault.
    void Line(const std::string& raw) {
        std::smatch m;
        // strace writes the process id first while it traces more than one; a line without it
        // is the first process's.
        static const std::regex unfinished(R"(^(?:(\d+) +)?(.*) <unfinished \.\.\.>$)");
        static const std::regex resumed(R"(^(?:(\d+) +)?<\.\.\. \w+ resumed>(.*)$)");
        // Lines without a process id are the first process's, filed under 0.
        auto pidOf = [](const std::ssub_match& g) {
            return g.matched ? g.str() : std::string("0");
        };
        std::string line = raw;
        if (std::regex_match(raw, m, unfinished)) {
            FPending[pidOf(m[1])] = m[2];
            return;
        }
        // Joins the kept start with the rest of the call, giving one line as if it had never been
        // split.
        if (std::regex_match(raw, m, resumed))
            line = pidOf(m[1]) + " " + FPending[pidOf(m[1])] + m[2].str();
        else if (!raw.empty() && !std::isdigit(static_cast<unsigned char>(raw[0])))
            line = "0 " + raw;
        // Captures the process id, call name, argument text and numeric result, and, with -y, the
        // path behind a returned descriptor in angle brackets.
        static const std::regex call(R"(^(\d+) +(\w+)\((.*)\) += (-?\d+)(<([^>]*)>)?.*$)");
        // Failed calls changed nothing on disk, so they are ignored.
        if (!std::regex_match(line, m, call) || std::stol(m[4]) < 0) return;
        const std::string pid = m[1], name = m[2], args = m[3], result = m[6];
        // Calls of processes the updater started are left out.
        if (FForeign.count(pid)) return;
        std::vector<std::string> paths, names;
        // -y prints descriptors as number<path>, which go into paths; quoted strings, such as
        // relative names, go into names. Both keep argument order.
        static const std::regex token(R"(\d+<([^>]*)>|"([^"]*)\")");
        for (std::sregex_iterator it(args.begin(), args.end(), token), end; it != end; ++it)
            ((*it)[1].matched ? paths : names).push_back((*it)[1].matched ? (*it)[1] : (*it)[2]);
        if (name == "execve") {
            // An execve of a file under the program folder starts the new program. Every folder
            // still dirty at that moment is a fault, and that process is left out from then on.
            if (!names.empty() && names[0].rfind(FRoot, 0) == 0) {
                for (const auto& [dir, why] : FDirty)
                    Require(false, "starting the new program before " + why + " in " + dir +
                                       " was synced");
                FForeign.insert(pid);
            } else if (FSeenExec++) {
                FForeign.insert(pid);  // anything but the updater's own start
            }
        } else if (name == "fsync" || name == "fdatasync") {
            // Syncing a descriptor clears its path both as a dirty folder and as an unsynced file.
            if (paths.size() == 1) FDirty.erase(paths[0]), FFiles.erase(paths[0]), ++FSyncs;
        } else if (name == "openat" && args.find("O_CREAT") != std::string::npos && Ours(result)) {
            FFiles.insert(result);
            FDirty[Parent(result)] = "a new file";
        } else if ((name == "mkdirat" || name == "linkat") && !paths.empty() &&
                   Ours(paths.back())) {
            // The last descriptor is the folder that receives the new name. For linkat that is the
            // new name's folder, and each link counts as a kept copy.
            FDirty[paths.back()] = name == "linkat" ? "a kept copy" : "a new folder";
            FLinks += name == "linkat";
        } else if ((name == "renameat" || name == "renameat2") && paths.size() == 2 &&
                   names.size() == 2 && Ours(paths[1])) {
            // Both names are relative to their descriptors' folders and are rebuilt here as full
            // paths, the form stored in FFiles.
            const std::string from = paths[0] + "/" + names[0], to = paths[1] + "/" + names[1];
            Require(!FFiles.count(from), "renaming " + from + " before its bytes were synced");
            // A rename into the program folder from anywhere else puts a file in place.
            const bool commit = paths[1] == FRoot && paths[0] != FRoot;
            if (commit) {
                for (const auto& [dir, why] : FDirty)
                    Require(dir == FRoot && why == "a file put in place",
                            "putting " + names[1] + " in place before " + why + " in " + dir +
                                " was synced");
                ++FCommits;
            }
            // The target folder now holds a name that is not yet synced.
            FDirty[paths[1]] = commit ? "a file put in place" : "a renamed file";
        }
    }

    // Read by the test once the whole log is fed: the faults found, and the counts of commits,
    // links and syncs.
    std::vector<std::string> faults;
    int FCommits = 0, FLinks = 0, FSyncs = 0;

private:
    bool Ours(const std::string& path) const { return path.rfind(FRoot, 0) == 0; }
    static std::string Parent(const std::string& path) {
        return path.substr(0, path.find_last_of('/'));
    }
    void Require(bool ok, const std::string& what) {
        if (!ok) faults.push_back(what);
    }

    std::string FRoot;
    // Per process id, the start of a call waiting for its resumed line.
    std::map<std::string, std::string> FPending;
    // Process ids of programs the updater started.
    std::set<std::string> FForeign;
    // Counts execve calls of files outside the program folder; only the first of them is the
    // updater's own.
    int FSeenExec = 0;
    std::map<std::string, std::string> FDirty;  // folder → its newest name not yet synced
    std::set<std::string> FFiles;               // files whose bytes are not yet synced
};

}  // namespace

// Runs one whole update under strace inside the update_step helper and feeds the log to
// DurabilityCheck.
TEST(Update, EveryStepIsOnDiskBeforeTheNextReliesOnIt) {
    // Fails instead of skipping when strace is missing.
    ASSERT_EQ(std::system("strace -V >/dev/null 2>&1"), 0) << "strace is one of the test tools";
    UpdateKeys keys;
    Folder build, program, temp;
    OldVersion(program / "");
    const std::string package = ZipBytes({NewProgram(build / "marker"),
                                          {"data.txt", "new data"},
                                          {"fresh.txt", "fresh"},
                                          {"lib.dll", "new lib"}});
    LoopbackServer server;
    server.SetBody(package, "application/zip");
    const SOFT_INFO info = MakersOffer(server, package, keys);
    const std::string log = (build / "trace").string();
    // LeakSanitizer cannot run under a tracer: the sanitizer build's own leak check is left to
    // the other tests.
    std::string command = "ASAN_OPTIONS=detect_leaks=0 strace -f -y -qq -o '" + log +
                          "' -e trace=openat,mkdirat,linkat,renameat,renameat2,fsync,fdatasync,"
                          "execve '" UPDATE_STEP_PROGRAM "' '" +
                          program.Dir() + "' '" + temp.Dir() + "' QuellotNew '" + info.update_url +
                          "' v2.1 '" + info.offer + "' '" + UpdatePublicKeyOf(keys.Maker()) +
                          "' ToTheEnd";
    // ToTheEnd is not a step name, so the helper runs the update to its end and exits 0 on
    // WM_UPDATE_DONE. -f follows child processes, -y shows the paths behind descriptors, and -qq
    // hides attach and exit notices.
    ASSERT_EQ(std::system(command.c_str()), 0);
    ASSERT_EQ(ReadFile(program / "data.txt"), "new data");
    std::string root = program.Dir();
    // Drops the trailing slash, since strace's paths have none.
    root.pop_back();
    DurabilityCheck check(root);
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) check.Line(line);
    // The check saw the whole commit: four files put in place, three of them kept first.
    EXPECT_EQ(check.FCommits, 4);
    EXPECT_EQ(check.FLinks, 3);
    EXPECT_GT(check.FSyncs, 8);
    EXPECT_EQ(check.faults, std::vector<std::string>{});
}
