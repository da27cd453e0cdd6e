#pragma once
// The certificate chain and key the service speaks https with, read and checked before the
// server starts, so a wrong file is named with what is wrong with it.

#include <string>

// False with the reason (which file, and why) when either file is unreadable, not PEM, or the
// key is not the certificate's.
bool ReadTlsPair(const std::string& certFile, const std::string& keyFile, std::string& certPem,
                 std::string& keyPem, std::string& error);
