/*
 * Keeps refused package digests as newline-ended lines in one file of the program folder, read and
 * rewritten whole through ReadFileAt and WriteFileAt.
 */
#include "RefusedOffers.h"

#include <vector>

#include "FolderAt.h"

namespace {

const char* const kRecordName = ".quellot-refused";
constexpr size_t kKept = 16;
// Sixteen lines of 64 characters plus a newline, and one byte more.
constexpr size_t kMaxRecord = kKept * 65 + 1;

std::vector<std::string> Read(int programDir) {
    std::vector<std::string> digests;
    std::string text;
    if (!ReadFileAt(programDir, kRecordName, text, kMaxRecord)) return digests;
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        if (end - start == 64) digests.push_back(text.substr(start, 64));
    return digests;
}

}  // namespace

bool WasRefused(int programDir, const std::string& sha256) {
    for (const std::string& d : Read(programDir))
        if (d == sha256) return true;
    return false;
}

void RecordRefused(int programDir, const std::string& sha256) {
    if (sha256.size() != 64 || WasRefused(programDir, sha256)) return;
    std::vector<std::string> digests = Read(programDir);
    digests.push_back(sha256);
    std::string text;
    // Only the newest kKept remain: with 17 digests the loop starts at index 1.
    for (size_t i = digests.size() > kKept ? digests.size() - kKept : 0; i < digests.size(); ++i)
        text += digests[i] + "\n";
    WriteFileAt(programDir, kRecordName, text);
}
