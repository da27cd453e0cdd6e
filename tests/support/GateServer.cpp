/*
 * Runs a loopback HTTP server between the client under test and an upstream server. Requests for
 * any path other than the items path are forwarded as they came. Requests for the items path are
 * counted and recorded, then handled by the mode SetMode set: held until Release or shutdown,
 * refused with 503, answered with cut-off XML, or forwarded. The mode, the counters and the
 * release count share one mutex and condition variable. The destructor sets the stop flag and
 * wakes held handlers before it stops the server.
 */
#include "GateServer.h"

#include <chrono>
#include <stdexcept>

namespace {
const char* const kItemsPath = "/taobao/tbk_items.php";
}

GateServer::GateServer(std::string upstreamHost, int upstreamPort)
    : FUpstreamHost(std::move(upstreamHost)), FUpstreamPort(upstreamPort) {
    // The port is bound before the listener thread starts, and the constructor waits until the
    // server is running, so the port is usable once it returns.
    FServer.set_tcp_nodelay(true);
    FServer.set_keep_alive_timeout(1);
    FServer.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path != kItemsPath) return Forward(req, res);
        Mode mode;
        {
            std::unique_lock lock(FMutex);
            ++FSearches;
            FLastSearch = req.target;
            if (FMode == Mode::Hold) {
                ++FHeld;
                unsigned release = FReleases;
                // Release raises a count instead of setting a flag, so each held request wakes
                // once and a later request in Hold mode waits again. The wait also ends on
                // shutdown, and the handler then returns without filling the response.
                FWake.wait(lock, [&] { return FStopping || FReleases != release; });
                --FHeld;
                if (FStopping) return;
            }
            // The mode is read again after a hold, so a mode set while requests were held applies
            // to them.
            mode = FMode;
        }
        if (mode == Mode::Fail) {
            res.status = 503;
            res.set_content("busy", "text/plain");
            return;
        }
        if (mode == Mode::Garble) {
            res.set_content("<?xml version=\"1.0\"?><r><total_results>12</total", "text/xml");
            return;
        }
        Forward(req, res);
    });
    FPort = FServer.bind_to_any_port("127.0.0.1");
    if (FPort <= 0) throw std::runtime_error("cannot bind a loopback port");
    FThread = std::thread([this] { FServer.listen_after_bind(); });
    while (!FServer.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

GateServer::~GateServer() {
    {
        std::lock_guard lock(FMutex);
        FStopping = true;
    }
    FWake.notify_all();
    FServer.stop();
    FThread.join();
}

void GateServer::Forward(const httplib::Request& req, httplib::Response& res) {
    // A new client is made for each forwarded request. A failed upstream call gives 502 with no
    // body. Only the status, body, Content-Type and catalogue header are passed back.
    httplib::Client upstream(FUpstreamHost, FUpstreamPort);
    // The signature covers the query exactly as the client wrote it: pass it on untouched.
    upstream.set_url_encode(false);
    // As a balancer does, the catalogue a client names and the one that answered pass through.
    const char* const kCatalogueHeader = "X-Quellot-Catalogue";
    httplib::Headers headers;
    if (req.has_header(kCatalogueHeader))
        headers.emplace(kCatalogueHeader, req.get_header_value(kCatalogueHeader));
    auto reply = upstream.Get(req.target, headers);
    if (!reply) {
        res.status = 502;
        return;
    }
    res.status = reply->status;
    if (reply->has_header(kCatalogueHeader))
        res.set_header(kCatalogueHeader, reply->get_header_value(kCatalogueHeader));
    res.set_content(reply->body, reply->get_header_value("Content-Type").c_str());
}

void GateServer::SetMode(Mode mode) {
    std::lock_guard lock(FMutex);
    FMode = mode;
}

void GateServer::Release() {
    {
        std::lock_guard lock(FMutex);
        ++FReleases;
    }
    FWake.notify_all();
}

int GateServer::Held() const {
    std::lock_guard lock(FMutex);
    return FHeld;
}

int GateServer::Searches() const {
    std::lock_guard lock(FMutex);
    return FSearches;
}

std::string GateServer::LastSearch() const {
    std::lock_guard lock(FMutex);
    return FLastSearch;
}
