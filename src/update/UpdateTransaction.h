#pragma once
// An update of the program's folder as one transaction, whatever happens to the process or the
// disk. Its work folder, <program folder>/.quellot-update, holds the download, the staged files
// and, once the commit begins, a journal naming every file it puts in place, a hard link to
// each file it replaces and the words the new program must say when it is up. The new files go
// in by rename, so every name always holds a whole file; undoing renames the links back. The
// journal goes only once the new program has said those words (the ready mark), and with it the
// update is final. Every name is made durable, with its folder, before a step relies on it,
// and nothing in the program's folder is reached through a symbolic link.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "FolderAt.h"
#include "Unzip.h"

class UpdateTransaction {
public:
    explicit UpdateTransaction(std::string programDir);
    UpdateTransaction(const UpdateTransaction&) = delete;
    UpdateTransaction& operator=(const UpdateTransaction&) = delete;

    // Takes the folder for this process (no other start undoes the update meanwhile), finishes
    // or undoes what an earlier run left, and makes the work folder. False when the folder
    // cannot be written or another process is updating it.
    bool Open();
    // Free space on the program's file system, in bytes.
    uint64_t FreeSpace() const;
    // The program's folder and the staging folder, open.
    int Folder() const { return FDir.Get(); }
    int Stage() const { return FStage.Get(); }
    // The package file in the work folder: made afresh for writing, or opened for reading.
    UniqueFd CreatePackage();
    UniqueFd OpenPackage();
    void RemovePackage();

    // Puts every staged file in place, or none: false after undoing whatever it had done. The
    // new program must later write readyWords into the ready mark. The hook is called after
    // each file is in place (tests stop the process there).
    bool Commit(const std::vector<StagedFile>& files, const std::string& readyWords,
                const std::function<void()>& afterEach = nullptr);
    // What the new program has said so far: empty until the mark is there.
    std::string ReadyWords();
    // The new program runs: what it replaced goes, the update is final.
    void Finish();
    // Back to the folder exactly as it was before the update began.
    void RollBack();

private:
    std::string FProgramDir;
    UniqueFd FDir;  // locked while this transaction lives
    UniqueFd FWork, FStage, FBackup;
};

// The folder an update works in, inside the program's folder.
extern const char* const kUpdateWorkName;

// At every start, before the window: an update a crash interrupted is completed (its new
// program had said what it was to say) or undone, and what earlier runs left is removed (the
// work folder, parts of files, private temporary folders of earlier versions). Nothing happens
// while another process holds the folder for an update.
void RecoverUpdate(const std::string& programDir, const std::string& tempDir);
// The new program, started by an update to prove it runs, says it is up and which version and
// release it is; false when no update is waiting for it.
bool MarkUpdateReady(const std::string& programDir, const std::string& version, uint64_t release);
// The words of the ready mark for a version (UTF-8) and release.
std::string ReadyWordsOf(const std::string& version, uint64_t release);
