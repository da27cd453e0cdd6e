#pragma once
// Unpacking an update package: into a staging folder beside the program's files, asking about
// each file the package would replace there, or straight into a folder.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Asked on the worker for each file that already exists: true replaces it.
using ReplaceQuestion = std::function<bool(const std::string& fileName)>;

struct StagedFile {
    std::string name;       // bare, UTF-8: the same in the staging folder and the program's
    bool replaces = false;  // a file of that name is in the program's folder
};

struct StageRules {
    int programDir = -1;      // the folder the files are to go to, open
    std::string executable;   // the package's program entry (a bare UTF-8 name), if any
    std::string installedAs;  // the name it takes (empty: its own)
    size_t maxEntries = 10000;
};

enum class StageResult {
    Staged,
    Broken,  // no archive, a bad entry, a file that cannot be written, too many entries
};

// Writes every entry of the open archive zipFd whose stored name holds a dot into the folder
// stageDir under its bare name (folders are not recreated), each file synced, with its stored
// permissions under the user's umask, and the folder synced; the program entry is made
// runnable whatever the packer stored, and takes its installed name. Names follow the
// archive's UTF-8 flag, else are read as GBK; a name with a control character, or too long
// for a file name, breaks the package; of entries sharing a name the last one counts. Nothing
// is asked: each staged file says whether it would replace one in the program's folder.
// zipFd stays the caller's.
StageResult StagePackage(int zipFd, int stageDir, const StageRules& rules,
                         std::vector<StagedFile>& staged);

// Asks once about each staged file that would replace one, but for the program's own (which is
// what an update is for); a No takes that file out of the stage and the list.
void AskAboutReplacedFiles(int stageDir, std::vector<StagedFile>& staged,
                           const ReplaceQuestion& ask, const std::string& program);

// The same straight into destDir: the whole package is unpacked first, then the files already
// there are asked about; false unless every file was written.
bool UnzipPackage(const std::string& zipName, const std::string& destDir,
                  const ReplaceQuestion& ask, const std::string& executable = std::string());
