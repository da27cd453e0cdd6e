#pragma once
// The PROXY protocol's header (versions 1 and 2), which a balancer such as HAProxy sends
// ahead of a connection's first byte to name the client it came from.

#include <sys/socket.h>

#include <cstddef>
#include <string_view>

struct ProxyHeader {
    size_t length = 0;  // bytes the header takes, before the client's own
    // Whom the balancer heard from; false for its own connections (health checks) and for
    // clients of other families, which keep the connection's own peer.
    bool namesClient = false;
    sockaddr_storage client{};
    socklen_t clientLength = 0;
};

enum class ProxyHeaderRead { Incomplete, Done, Bad };

// Reads the header at the start of bytes: Incomplete while more bytes could still make one.
ProxyHeaderRead ReadProxyHeader(std::string_view bytes, ProxyHeader& header);

// No header is longer than this (version 2 with room for its extensions).
constexpr size_t kProxyHeaderMax = 536;
