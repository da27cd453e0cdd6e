/*
 * Checks ReadProxyHeader against hand-built PROXY protocol headers of both versions. Each case
 * gives the bytes, the expected ProxyHeaderRead outcome and, for a Done result, the header length
 * and the client address. V2 and Ipv4Pair build binary version 2 headers. ClientText turns the
 * parsed client sockaddr back into text so it can be compared with a string. Length and client are
 * checked only when the outcome is Done.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <string>

#include "ProxyHeader.h"

namespace {

// Puts the 12-byte version 2 signature first, then the version-and-command byte (version 2 in the
// high nibble, command in the low), the family byte as given, and the address length as two
// big-endian bytes. A version 2 header is therefore 16 bytes plus its addresses, so IPv4 with 12
// address bytes gives the 28 the cases expect.
std::string V2(unsigned char command, unsigned char family, const std::string& addresses) {
    // The explicit length of 12 is needed because the literal holds a NUL, which would otherwise
    // end the string there.
    std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
    h += static_cast<char>(0x20 | command);
    h += static_cast<char>(family);
    h += static_cast<char>(addresses.size() >> 8);
    h += static_cast<char>(addresses.size() & 0xFF);
    return h + addresses;
}

// Writes the source address, the destination address, then the source and destination ports, all
// in network order, for 12 bytes in all. The destination port is always 80.
std::string Ipv4Pair(const char* source, const char* destination, uint16_t port) {
    in_addr a{}, b{};
    inet_pton(AF_INET, source, &a);
    inet_pton(AF_INET, destination, &b);
    std::string out(reinterpret_cast<char*>(&a), 4);
    out.append(reinterpret_cast<char*>(&b), 4);
    const uint16_t ports[2] = {htons(port), htons(80)};
    return out.append(reinterpret_cast<const char*>(ports), 4);
}

// Gives empty text for any family other than IPv4 or IPv6, which is how the cases write a header
// that names no client.
std::string ClientText(const ProxyHeader& h) {
    char text[INET6_ADDRSTRLEN] = "";
    if (h.client.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&h.client)->sin_addr, text,
                  sizeof text);
    if (h.client.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&h.client)->sin6_addr, text,
                  sizeof text);
    return text;
}

}  // namespace

// Both versions as balancers send them, with what follows them left alone; anything else
// refused, and a header still arriving waited for.
TEST(ProxyHeader, NamesTheClientAndEndsWhereItSays) {
    const std::string request = "GET /healthz HTTP/1.1\r\n\r\n";
    const std::string v1 = "PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        ProxyHeaderRead read;
        std::string client;  // empty: names none
        size_t length;
    };
    const Case cases[] = {
        {"version 1 over IPv4", v1 + request, ProxyHeaderRead::Done, "203.0.113.7", v1.size()},
        {"version 1 over IPv6", "PROXY TCP6 2001:db8::7 2001:db8::1 4000 443\r\n" + request,
         ProxyHeaderRead::Done, "2001:db8::7", 45},
        {"version 1, unknown", "PROXY UNKNOWN\r\n" + request, ProxyHeaderRead::Done, "", 15},
        {"version 2 over IPv4", V2(1, 0x11, Ipv4Pair("198.51.100.9", "10.0.0.1", 4444)) + request,
         ProxyHeaderRead::Done, "198.51.100.9", 28},
        {"version 2 with extensions after the addresses",
         V2(1, 0x11, Ipv4Pair("198.51.100.9", "10.0.0.1", 4444) + std::string("\x04\x00\x01x", 4)),
         ProxyHeaderRead::Done, "198.51.100.9", 32},
        {"version 2, the balancer's own check", V2(0, 0, "") + request, ProxyHeaderRead::Done, "",
         16},
        {"version 2 from a UNIX socket", V2(1, 0x31, std::string(216, 'x')), ProxyHeaderRead::Done,
         "", 232},
        {"nothing yet", "", ProxyHeaderRead::Incomplete, "", 0},
        {"half a version 1 header", v1.substr(0, 20), ProxyHeaderRead::Incomplete, "", 0},
        {"half a version 2 header", V2(1, 0x11, Ipv4Pair("1.2.3.4", "5.6.7.8", 1)).substr(0, 20),
         ProxyHeaderRead::Incomplete, "", 0},
        {"a plain request", request, ProxyHeaderRead::Bad, "", 0},
        {"a version 1 line without its end", "PROXY TCP4 " + std::string(120, '1'),
         ProxyHeaderRead::Bad, "", 0},
        {"a port out of range", "PROXY TCP4 1.2.3.4 5.6.7.8 70000 80\r\n", ProxyHeaderRead::Bad, "",
         0},
        {"an address of the other family", "PROXY TCP4 ::1 5.6.7.8 1 80\r\n", ProxyHeaderRead::Bad,
         "", 0},
        {"a missing field", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", ProxyHeaderRead::Bad, "", 0},
        {"version 2, an unknown command", V2(2, 0x11, Ipv4Pair("1.2.3.4", "5.6.7.8", 1)),
         ProxyHeaderRead::Bad, "", 0},
        {"version 2, addresses cut short", V2(1, 0x11, "12345678"), ProxyHeaderRead::Bad, "", 0},
        {"version 2, longer than any", V2(1, 0x11, std::string(600, 'x')), ProxyHeaderRead::Bad, "",
         0},
    };
    for (const Case& c : cases) {
        ProxyHeader h;
        EXPECT_EQ(ReadProxyHeader(c.bytes, h), c.read) << c.what;
        if (c.read != ProxyHeaderRead::Done) continue;
        EXPECT_EQ(h.length, c.length) << c.what;
        // namesClient must agree with whether an address is expected, so an UNKNOWN, local or
        // UNIX-socket header must not report a client.
        EXPECT_EQ(h.namesClient, !c.client.empty()) << c.what;
        EXPECT_EQ(ClientText(h), c.client) << c.what;
    }
    // Every beginning of a header is waited for, never refused.
    for (size_t n = 1; n < v1.size(); ++n) {
        ProxyHeader h;
        EXPECT_EQ(ReadProxyHeader(v1.substr(0, n), h), ProxyHeaderRead::Incomplete) << n;
    }
}
