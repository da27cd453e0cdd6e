/*
 * Turns the program's arguments, and any configuration files they name, into a CommandLine of
 * options, command and feed. The result is an exit status: 0 when all is well, 2 after a message
 * on standard error, 1 when the update package cannot be read, and 0 with help set after the usage
 * is printed. ParseCommandLine expands each --config file into flags placed before the real
 * arguments and runs getopt_long over the combined list; Apply and ApplyService store each value
 * with its range checked, the words left choose the command, and Check tests the flags together.
 * ConfigFlags looks names up in kOptions, the table getopt_long uses, so a file accepts the same
 * option names as the command line.
 */
#include "CommandLine.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

#include "Query.h"

// Printed for --help, and appended to refusals of an unknown flag or an unexpected word.
const char* const kUsage =
    "Usage: quellot-proxy [options]                     serve\n"
    "       quellot-proxy import FEED --catalogue FILE [--encoding utf-8|gbk]\n"
    "                            [--ignore-unknown-columns]\n"
    "                                                   add or update the items of a feed\n"
    "       quellot-proxy generate --catalogue FILE [--items N] [--seed N]\n"
    "                                                   write a generated catalogue\n"
    "       quellot-proxy optimize --catalogue FILE     compact a catalogue file\n"
    "       quellot-proxy backup COPY --catalogue FILE  copy a catalogue, even one in use\n"
    "  --catalogue FILE       the catalogue database (default: a generated one in memory)\n"
    "  --host HOST            address to listen on (default 127.0.0.1)\n"
    "  --port N               port (default 17878; 0 picks a free one)\n"
    "  --items N              generated catalogue size (default 20000)\n"
    "  --seed N               generated catalogue seed (default 1)\n"
    "  --offer-version V      version offered to clients (default v2.0: no update)\n"
    "  --update-package FILE  zip file served as the update package\n"
    "  --update-name NAME     base name of the update (default Quellot)\n"
    "  --update-key FILE      sign the update package with this Ed25519 private key (PEM)\n"
    "  --search-rate N        searches one client may ask a second, twice that at once\n"
    "                         (default 0: no limit); more are answered 429\n"
    "  --searches-at-once N   searches one client may have under way at once (default 0: no\n"
    "                         limit); more are answered 429\n"
    "  --trusted-proxy ADDR   a balancer whose X-Forwarded-For names the client (repeatable)\n"
    "  --proxy-protocol       every connection begins with a PROXY protocol header (HAProxy's\n"
    "                         send-proxy or send-proxy-v2) naming the client; with\n"
    "                         --trusted-proxy, only those addresses may connect\n"
    "  --keep-previous S      after a reload, answer a client's further pages from the\n"
    "                         catalogue its first page came from for S seconds (default 300;\n"
    "                         0: give the old catalogue's memory back at once)\n"
    "  --max-package-downloads N\n"
    "                         update package downloads at once (default 16); more get 503\n"
    "  --offer-release N      the maker's release number of the offered version (needed with\n"
    "                         --update-key; clients take only a release above their own)\n"
    "  --offer-replaces-up-to N\n"
    "                         the newest release the offer may replace (default: N - 1)\n"
    "  --offer-valid-days D   how long a signed offer stays valid (default 30); it is signed\n"
    "                         afresh when half of that has passed\n"
    "  --tls-cert FILE        serve https with this certificate chain (PEM; needs --tls-key)\n"
    "  --tls-key FILE         the certificate's private key (PEM)\n"
    "  --public-url URL       where clients reach the service, the base of every link in its\n"
    "                         replies (default: the address it listens on)\n"
    "  --admin-listen HOST:PORT\n"
    "                         also answer /healthz and /metrics there, on a thread of their\n"
    "                         own that searches never hold up (for a balancer's checks)\n"
    "  --log FILE             the access log (default: standard output); reopened on SIGUSR1\n"
    "  --quiet                no access log\n"
    "  --threads N            request threads (default 4)\n"
    "  --max-connections N    connections at once, in all (default 4096)\n"
    "  --max-per-address N    connections at once from one address (default 1024)\n"
    "  --request-deadline MS  time a connection has to send a whole request (default 10000)\n"
    "  --idle-timeout S       an idle connection is closed after this (default 5)\n"
    "  --encoding E           import: the feed's text encoding, utf-8 (default) or gbk\n"
    "  --ignore-unknown-columns\n"
    "                         import: leave columns (or JSON keys) we do not know aside\n"
    "  --config FILE          options from a file, one a line: 'port = 17878', 'quiet';\n"
    "                         '#' starts a comment; flags on the command line win\n"
    "  --help                 this text\n";

namespace {

// Values start at 256 so none collides with a character getopt_long returns for short options,
// such as 'h', '?' or ':'.
enum Flag {
    kCatalogue = 256,
    kHost,
    kPort,
    kItems,
    kSeed,
    kOfferVersion,
    kUpdatePackage,
    kUpdateName,
    kUpdateKey,
    kOfferRelease,
    kMaxPackageDownloads,
    kSearchRate,
    kTrustedProxy,
    kSearchesAtOnce,
    kKeepPrevious,
    kOfferReplacesUpTo,
    kOfferValidDays,
    kTlsCert,
    kTlsKey,
    kEncoding,
    kIgnoreUnknown,
    kPublicUrl,
    kAdminListen,
    kLog,
    kQuiet,
    kProxyProtocol,
    kThreads,
    kMaxConnections,
    kMaxPerAddress,
    kRequestDeadline,
    kIdleTimeout,
    kHelp,
};

// The all-zero entry ends the table for getopt_long; ConfigFlags skips it through its null name.
const option kOptions[] = {
    {"catalogue", required_argument, nullptr, kCatalogue},
    {"host", required_argument, nullptr, kHost},
    {"port", required_argument, nullptr, kPort},
    {"items", required_argument, nullptr, kItems},
    {"seed", required_argument, nullptr, kSeed},
    {"offer-version", required_argument, nullptr, kOfferVersion},
    {"update-package", required_argument, nullptr, kUpdatePackage},
    {"update-name", required_argument, nullptr, kUpdateName},
    {"update-key", required_argument, nullptr, kUpdateKey},
    {"offer-release", required_argument, nullptr, kOfferRelease},
    {"max-package-downloads", required_argument, nullptr, kMaxPackageDownloads},
    {"search-rate", required_argument, nullptr, kSearchRate},
    {"trusted-proxy", required_argument, nullptr, kTrustedProxy},
    {"searches-at-once", required_argument, nullptr, kSearchesAtOnce},
    {"keep-previous", required_argument, nullptr, kKeepPrevious},
    {"offer-replaces-up-to", required_argument, nullptr, kOfferReplacesUpTo},
    {"offer-valid-days", required_argument, nullptr, kOfferValidDays},
    {"tls-cert", required_argument, nullptr, kTlsCert},
    {"tls-key", required_argument, nullptr, kTlsKey},
    {"encoding", required_argument, nullptr, kEncoding},
    {"ignore-unknown-columns", no_argument, nullptr, kIgnoreUnknown},
    {"public-url", required_argument, nullptr, kPublicUrl},
    {"admin-listen", required_argument, nullptr, kAdminListen},
    {"log", required_argument, nullptr, kLog},
    {"quiet", no_argument, nullptr, kQuiet},
    {"proxy-protocol", no_argument, nullptr, kProxyProtocol},
    {"threads", required_argument, nullptr, kThreads},
    {"max-connections", required_argument, nullptr, kMaxConnections},
    {"max-per-address", required_argument, nullptr, kMaxPerAddress},
    {"request-deadline", required_argument, nullptr, kRequestDeadline},
    {"idle-timeout", required_argument, nullptr, kIdleTimeout},
    {"help", no_argument, nullptr, kHelp},
    {nullptr, 0, nullptr, 0},
};

// Always returns 2, so callers can return it as the exit status or, through a comma expression,
// turn it into false.
int Refuse(const std::string& message) {
    std::fprintf(stderr, "quellot-proxy: %s\n", message.c_str());
    return 2;
}

// On failure the flag and its range are reported and out is left untouched: --port 70000 reports
// "--port wants a number from 0 to 65535, not '70000'".
bool Number(const char* flag, const char* value, int64_t min, int64_t max, int64_t& out) {
    auto n = ParseInteger(value, min, max);
    if (n) return out = *n, true;
    Refuse(std::string("--") + flag + " wants a number from " + std::to_string(min) + " to " +
           std::to_string(max) + ", not '" + value + "'");
    return false;
}

// Accepts 1 to 64 bytes of ASCII letters, digits, '_' and '-' only: "Quellot-2" passes, "a b"
// fails.
bool SafeName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-'))
            return false;
    return true;
}

// The serving flags with numbers and addresses; false once the refusal is said.
bool ApplyService(int flag, const char* value, ProxyOptions& o) {
    int64_t n = 0;
    HttpLimits& l = o.limits;
    switch (flag) {
        case kPublicUrl: {
            std::string url = value;
            // Only the scheme prefix is checked; the rest of the address is taken as given.
            if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
                return Refuse("--public-url takes an http or https address, not '" + url + "'"),
                       false;
            if (url.find_first_of("\"'<> \r\n") != std::string::npos)
                return Refuse("--public-url may not hold quotes, spaces or angle brackets"), false;
            // A trailing slash is added when missing, so link paths can be appended to it
            // directly.
            o.publicUrl = url.back() == '/' ? url : url + "/";
            return true;
        }
        case kAdminListen: {
            // HOST:PORT, an IPv6 host in brackets: [::1]:9000.
            std::string text = value;
            // The port follows the last colon, so an IPv6 host keeps its own colons: "[::1]:9000"
            // gives host "::1" and port 9000. A colon at position 0, as in ":9000", is refused for
            // lacking a host.
            size_t colon = text.rfind(':');
            if (colon == std::string::npos || colon == 0)
                return Refuse("--admin-listen takes HOST:PORT, not '" + text + "'"), false;
            std::string host = text.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            if (!Number("admin-listen", text.c_str() + colon + 1, 0, 65535, n)) return false;
            o.adminHost = host;
            o.adminPort = static_cast<int>(n);
            return true;
        }
        case kThreads:
            // Each numeric case stores its value only after Number succeeds; the comma expression
            // then yields true, so the && result is the flag's success.
            return Number("threads", value, 1, 256, n) &&
                   (l.threads = static_cast<unsigned>(n), true);
        case kMaxConnections:
            return Number("max-connections", value, 1, 1000000, n) &&
                   (l.maxConnections = static_cast<unsigned>(n), true);
        case kMaxPerAddress:
            return Number("max-per-address", value, 1, 1000000, n) &&
                   (l.maxPerAddress = static_cast<unsigned>(n), true);
        case kRequestDeadline:
            return Number("request-deadline", value, 100, 600000, n) &&
                   (l.requestDeadlineMs = static_cast<int>(n), true);
        case kIdleTimeout:
            return Number("idle-timeout", value, 1, 3600, n) &&
                   (l.idleSeconds = static_cast<unsigned>(n), true);
    }
    return false;
}

// One flag's value into the options; false once the refusal is said.
bool Apply(int flag, const char* value, CommandLine& line) {
    ProxyOptions& o = line.options;
    int64_t n = 0;
    switch (flag) {
        case kCatalogue:
            return o.catalogue = value, true;
        case kHost:
            return o.host = value, true;
        case kPort:
            return Number("port", value, 0, 65535, n) && (o.port = static_cast<int>(n), true);
        case kItems:
            return Number("items", value, 0, 5000000, n) && (o.items = static_cast<int>(n), true);
        case kSeed:
            return Number("seed", value, 0, UINT32_MAX, n) &&
                   (o.seed = static_cast<uint32_t>(n), true);
        case kOfferVersion:
            return o.offerVersion = value, true;
        case kUpdatePackage:
            return o.updatePackage = value, true;
        case kUpdateName:
            return o.updateName = value, true;
        case kUpdateKey:
            return o.updateKey = value, true;
        case kSearchRate:
            // The rate is taken in whole numbers even though it is stored as a double.
            return Number("search-rate", value, 0, 1000000, n) &&
                   (o.searchRate = static_cast<double>(n), true);
        case kTrustedProxy:
            return o.trustedProxies.push_back(value), true;
        case kSearchesAtOnce:
            return Number("searches-at-once", value, 0, 100000, n) &&
                   (o.searchesAtOnce = static_cast<int>(n), true);
        case kKeepPrevious:
            return Number("keep-previous", value, 0, 86400, n) &&
                   (o.keepPreviousSeconds = static_cast<int>(n), true);
        case kMaxPackageDownloads:
            return Number("max-package-downloads", value, 1, 100000, n) &&
                   (o.maxPackageDownloads = static_cast<int>(n), true);
        case kOfferRelease:
            // The range starts at 1 because Check reads an offerRelease of 0 as not given.
            return Number("offer-release", value, 1, INT64_MAX, n) &&
                   (o.offerRelease = static_cast<uint64_t>(n), true);
        case kOfferReplacesUpTo:
            return Number("offer-replaces-up-to", value, 0, INT64_MAX, n) &&
                   (o.offerReplacesUpTo = static_cast<uint64_t>(n), true);
        case kOfferValidDays:
            return Number("offer-valid-days", value, 1, 3650, n) &&
                   (o.offerValidDays = static_cast<int>(n), true);
        case kTlsCert:
            return o.tlsCert = value, true;
        case kTlsKey:
            return o.tlsKey = value, true;
        case kEncoding: {
            std::string e = value;
            // Only these spellings are accepted, gb18030 counting as gbk; "Utf-8" is refused.
            if (e == "gbk" || e == "GBK" || e == "gb18030" || e == "GB18030")
                return line.feedOptions.encoding = FeedLines::Encoding::Gbk, true;
            if (e == "utf-8" || e == "UTF-8" || e == "utf8")
                return line.feedOptions.encoding = FeedLines::Encoding::Utf8, true;
            return Refuse("--encoding takes utf-8 or gbk, not '" + e + "'"), false;
        }
        case kIgnoreUnknown:
            return line.feedOptions.ignoreUnknownColumns = true, true;
        case kQuiet:
            return o.accessLog = false, true;
        case kProxyProtocol:
            return o.limits.proxyProtocol = true, true;
        case kLog:
            return o.logFile = value, true;
    }
    // ApplyService returns false, without a message, for a flag it has no case for.
    return ApplyService(flag, value, o);
}

// What the flags together must make sense as.
int Check(const CommandLine& line) {
    const ProxyOptions& o = line.options;
    if (!SafeName(o.updateName))
        return Refuse("--update-name takes letters, digits, '_' and '-' only");
    if (o.offerVersion.find_first_of("\r\n'\"") != std::string::npos)
        return Refuse("--offer-version may not hold quotes or line ends");
    if (!o.updatePackage.empty() && !std::ifstream(o.updatePackage, std::ios::binary))
        return Refuse("cannot read " + o.updatePackage), 1;
    if (!o.updateKey.empty() && o.offerRelease == 0)
        return Refuse("--update-key needs --offer-release: clients take no offer without one");
    static const char* const kNames[] = {"serve", "import", "generate", "optimize", "backup"};
    // kNames is indexed by the command's enum value to name the command in the message.
    if (line.command != CommandLine::Command::Serve && o.catalogue.empty())
        return Refuse(std::string(kNames[static_cast<int>(line.command)]) +
                      " needs --catalogue FILE");
    return 0;
}

// The options of a configuration file as the flags they stand for, ahead of the command line's
// own (getopt lets a later flag win). False after saying what is wrong.
bool ConfigFlags(const std::string& file, std::vector<std::string>& flags) {
    std::ifstream in(file);
    if (!in) return Refuse("cannot read the configuration " + file), false;
    int number = 0;
    for (std::string text; std::getline(in, text);) {
        ++number;
        text = text.substr(0, text.find('#'));
        size_t eq = text.find('=');
        auto trim = [](std::string s) {
            size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
        };
        const std::string name = trim(text.substr(0, eq));
        // A line holding only '=' has an empty name but an '=', so it falls through and is
        // refused.
        if (name.empty() && eq == std::string::npos) continue;
        const option* known = nullptr;
        for (const option& o : kOptions)
            if (o.name && name == o.name && name != "config" && name != "help") known = &o;
        const bool wantsValue = known && known->has_arg == required_argument;
        if (!known || wantsValue != (eq != std::string::npos))
            return Refuse(file + ":" + std::to_string(number) + ": '" + trim(text) +
                          "' is no option here"),
                   false;
        flags.push_back("--" + name);
        if (wantsValue) flags.push_back(trim(text.substr(eq + 1)));
    }
    return true;
}

}  // namespace

// Two passes: the first expands each --config in the order given, the second copies every other
// argument after all of them. A missing or unreadable file stops the parse before any flag is
// applied.
int ParseCommandLine(int argc, char** argv, CommandLine& line, bool& help) {
    // A configuration file's options go first, the command line's after them.
    std::vector<std::string> args{argc > 0 ? argv[0] : "quellot-proxy"};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string file;
        // "--config" as the last argument has no file to take, so it is refused here; "--config="
        // with nothing after it fails in ConfigFlags when the empty name cannot be opened.
        if (a == "--config" && i + 1 == argc) return Refuse("--config needs a file");
        if (a == "--config")
            file = argv[++i];
        else if (a.rfind("--config=", 0) == 0)
            file = a.substr(9);
        else
            continue;
        if (!ConfigFlags(file, args)) return 2;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--config") {
            ++i;
            continue;
        }
        if (a.rfind("--config=", 0) != 0) args.push_back(a);
    }
    std::vector<char*> all;
    // The pointers go into the strings held by args, which must not change while getopt_long reads
    // them.
    for (std::string& a : args) all.push_back(a.data());
    all.push_back(nullptr);
    argc = static_cast<int>(args.size());
    argv = all.data();
    help = false;
    opterr = 0;  // our own messages, with the usage
    // Resetting optind lets the parse run more than once in one process.
    optind = 1;
    int flag;
    // The "h" string lets -h print the usage as --help does.
    while ((flag = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        if (flag == kHelp || flag == 'h') {
            std::fputs(kUsage, stdout);
            return help = true, 0;
        }
        if (flag == '?' || flag == ':') {
            // For an unknown long option optopt is 0 and the offending argument is argv[optind -
            // 1]; for a short one optopt holds its character.
            std::string name =
                optopt ? std::string(1, static_cast<char>(optopt)) : argv[optind - 1];
            return Refuse(name + " is unknown or needs a value\n" + kUsage);
        }
        if (!Apply(flag, optarg, line)) return 2;
    }
    // The command and the feed are the words left.
    std::vector<std::string> words(argv + optind, argv + argc);
    // import and backup take one more word, the feed file or the copy's destination, both kept in
    // line.feed: "import items.csv --catalogue c.db" gives Import with feed "items.csv".
    if (!words.empty() && (words[0] == "import" || words[0] == "backup")) {
        const bool import = words[0] == "import";
        line.command = import ? CommandLine::Command::Import : CommandLine::Command::Backup;
        if (words.size() < 2)
            return Refuse(std::string(import ? "import needs a feed file\n"
                                             : "backup needs the file to copy to\n") +
                          kUsage);
        line.feed = words[1];
        words.erase(words.begin(), words.begin() + 2);
    } else if (!words.empty() && (words[0] == "generate" || words[0] == "optimize")) {
        line.command = words[0] == "generate" ? CommandLine::Command::Generate
                                              : CommandLine::Command::Optimize;
        words.erase(words.begin());
    }
    // Any word left over, an unknown command name included, is refused with the usage.
    if (!words.empty()) return Refuse("unexpected '" + words[0] + "'\n" + kUsage);
    // Check runs only after the command is known, since it needs the command to demand
    // --catalogue.
    return Check(line);
}
