#pragma once
// quellot-proxy's command line: a command (serve, import FEED, generate) and its flags.

#include <string>

#include "FeedImport.h"
#include "ProxyServer.h"

struct CommandLine {
    enum class Command { Serve, Import, Generate, Optimize, Backup } command = Command::Serve;
    std::string feed;  // import: the feed file; backup: the copy to make
    ProxyOptions options;
    FeedOptions feedOptions;
};

extern const char* const kUsage;

// Reads argv into line. 0: go on; otherwise the exit status, after --help printed the usage
// (0 then too, with help set) or a message said what is wrong (2).
int ParseCommandLine(int argc, char** argv, CommandLine& line, bool& help);
