#pragma once
// Offers whose package was fetched and could not be installed: broken, without the program, or
// bringing a program that did not start as the version and release it was offered as. The
// record, kept in the program's folder by each package's digest, stops the same package being
// downloaded again at every start; a new offer (another package) is tried as any other.

#include <string>

// True when the package with this SHA-256 was refused before.
bool WasRefused(int programDir, const std::string& sha256);
// Remembers it, with the newest few others.
void RecordRefused(int programDir, const std::string& sha256);
