/*
 * Parses a PROXY protocol header from the start of peeked bytes, in either the version 1 text form
 * or the version 2 binary form. Each call reports Incomplete, Bad or Done. On Done it sets the
 * header's length, and when a TCP client is named it also sets that client's address.
 * ReadProxyHeader picks the version by signature and hands the bytes to ReadV1 or ReadV2.
 */
#include "ProxyHeader.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kV1 = "PROXY ";
// The length is given explicitly because the signature contains a zero byte, which would otherwise
// end the literal.
constexpr std::string_view kV2("\r\n\r\n\0\r\nQUIT\n", 12);
constexpr size_t kV1Max = 107;  // the longest line version 1 allows, CR LF included

// Accepts 0 to 65535 with no sign and no leading zero, so "80" and "0" pass while "080" does not.
bool Port(std::string_view text, uint16_t& port) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535 ||
        (text.size() > 1 && text[0] == '0'))
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

ProxyHeaderRead ReadV1(std::string_view bytes, ProxyHeader& h) {
    size_t end = bytes.find("\r\n");
    // With no CR LF in sight, fewer than kV1Max bytes may still grow into a line. At kV1Max bytes
    // or more the line can no longer be valid.
    if (end == std::string_view::npos)
        return bytes.size() < kV1Max ? ProxyHeaderRead::Incomplete : ProxyHeaderRead::Bad;
    if (end + 2 > kV1Max) return ProxyHeaderRead::Bad;
    std::vector<std::string> parts;
    std::string_view line = bytes.substr(kV1.size(), end - kV1.size());
    for (size_t at = 0; at <= line.size();) {
        size_t space = std::min(line.find(' ', at), line.size());
        parts.emplace_back(line.substr(at, space - at));
        at = space + 1;
    }
    // The length is set before the UNKNOWN test so that even a header without a client is
    // consumed.
    h.length = end + 2;
    if (!parts.empty() && parts[0] == "UNKNOWN") return ProxyHeaderRead::Done;
    if (parts.size() != 5 || (parts[0] != "TCP4" && parts[0] != "TCP6"))
        return ProxyHeaderRead::Bad;
    uint16_t port = 0, unused = 0;
    // The destination port and address are only validated and then discarded.
    if (!Port(parts[3], port) || !Port(parts[4], unused)) return ProxyHeaderRead::Bad;
    if (parts[0] == "TCP4") {
        auto* a = reinterpret_cast<sockaddr_in*>(&h.client);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        in_addr other{};
        if (inet_pton(AF_INET, parts[1].c_str(), &a->sin_addr) != 1 ||
            inet_pton(AF_INET, parts[2].c_str(), &other) != 1)
            return ProxyHeaderRead::Bad;
        h.clientLength = sizeof(sockaddr_in);
    } else {
        auto* a = reinterpret_cast<sockaddr_in6*>(&h.client);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        in6_addr other{};
        if (inet_pton(AF_INET6, parts[1].c_str(), &a->sin6_addr) != 1 ||
            inet_pton(AF_INET6, parts[2].c_str(), &other) != 1)
            return ProxyHeaderRead::Bad;
        h.clientLength = sizeof(sockaddr_in6);
    }
    h.namesClient = true;
    return ProxyHeaderRead::Done;
}

ProxyHeaderRead ReadV2(std::string_view bytes, ProxyHeader& h) {
    // Byte 12 holds the version and command, byte 13 the family, and bytes 14 and 15 the
    // big-endian length of what follows. Length bytes 0x00 0x0C give a 28-byte header.
    if (bytes.size() < 16) return ProxyHeaderRead::Incomplete;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned version = b[12] >> 4, command = b[12] & 0x0F, family = b[13];
    const size_t length = (size_t{b[14]} << 8) | b[15];
    // Limiting the total to kProxyHeaderMax means a complete header always fits the caller's peek
    // buffer.
    if (version != 2 || command > 1 || 16 + length > kProxyHeaderMax) return ProxyHeaderRead::Bad;
    if (bytes.size() < 16 + length) return ProxyHeaderRead::Incomplete;
    h.length = 16 + length;
    if (command == 0) return ProxyHeaderRead::Done;  // the balancer's own: its health check
    const unsigned char* at = b + 16;
    if (family == 0x11) {  // TCP over IPv4: source, destination, their ports
        if (length < 12) return ProxyHeaderRead::Bad;
        auto* a = reinterpret_cast<sockaddr_in*>(&h.client);
        a->sin_family = AF_INET;
        // Addresses and ports are already in network byte order and are copied as they are. The
        // IPv4 source port sits at offset 8, after both addresses; the IPv6 one sits at offset 32.
        std::memcpy(&a->sin_addr, at, 4);
        std::memcpy(&a->sin_port, at + 8, 2);
        h.clientLength = sizeof(sockaddr_in);
        h.namesClient = true;
    } else if (family == 0x21) {  // TCP over IPv6
        if (length < 36) return ProxyHeaderRead::Bad;
        auto* a = reinterpret_cast<sockaddr_in6*>(&h.client);
        a->sin6_family = AF_INET6;
        std::memcpy(&a->sin6_addr, at, 16);
        std::memcpy(&a->sin6_port, at + 32, 2);
        h.clientLength = sizeof(sockaddr_in6);
        h.namesClient = true;
    }
    // Other families (UDP, UNIX sockets, unspecified) carry no client this service can name.
    return ProxyHeaderRead::Done;
}

}  // namespace

ProxyHeaderRead ReadProxyHeader(std::string_view bytes, ProxyHeader& header) {
    // The header is reset so that nothing from an earlier call survives.
    header = ProxyHeader{};
    if (bytes.empty()) return ProxyHeaderRead::Incomplete;
    // Only the bytes present are compared, so a prefix of either signature reports Incomplete
    // rather than Bad.
    auto startsLike = [bytes](std::string_view signature) {
        size_t n = std::min(bytes.size(), signature.size());
        return bytes.substr(0, n) == signature.substr(0, n);
    };
    if (startsLike(kV1))
        return bytes.size() < kV1.size() ? ProxyHeaderRead::Incomplete : ReadV1(bytes, header);
    if (startsLike(kV2))
        return bytes.size() < kV2.size() ? ProxyHeaderRead::Incomplete : ReadV2(bytes, header);
    return ProxyHeaderRead::Bad;
}
