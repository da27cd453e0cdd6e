// The quellot-proxy program itself: generating a catalogue file, serving it, and stopping on
// SIGTERM only after the requests in flight are answered.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ProxyProgram.h"

namespace fs = std::filesystem;

namespace {

// Write callback for libcurl: it adds size*n to the atomic counter given as CURLOPT_WRITEDATA and
// returns that same count, since libcurl aborts the transfer when a callback reports fewer bytes
// than it was handed.
size_t CountBytes(char*, size_t size, size_t n, void* total) {
    *static_cast<std::atomic<size_t>*>(total) += size * n;
    return size * n;
}

}  // namespace

TEST(Program, ServesAGeneratedFileAndFinishesADownloadWhenTerminated) {
    // mkdtemp rewrites the trailing XXXXXX in place, so the template has to live in a mutable
    // string whose buffer is passed through data().
    std::string tmpl = (fs::temp_directory_path() / "quellot-prog-XXXXXX").string();
    const fs::path dir = mkdtemp(tmpl.data());
    const std::string db = (dir / "c.db").string(), package = (dir / "p.zip").string();
    {
        Program generate({"generate", "--items", "1000", "--seed", "4", "--catalogue", db});
        EXPECT_NE(generate.Line().find("1000 generated items"), std::string::npos);
        // The generate run has to exit with status 0 before the catalogue it wrote is served
        // below.
        ASSERT_EQ(generate.Wait(), 0);
    }
    // 16u << 20 is 16 MiB, which at the 8 MiB/s cap set on the download takes about two seconds to
    // arrive.
    const size_t packageSize = 16u << 20;
    std::ofstream(package, std::ios::binary) << std::string(packageSize, 'z');

    Program serve(
        {"--catalogue", db, "--port", "0", "--update-package", package, "--offer-version", "v9"});
    // With port 0 the system picks the port, so the base URL can only be learned from the server's
    // first output line.
    std::string first = serve.Line();
    size_t at = first.find("http://");
    ASSERT_NE(at, std::string::npos) << first;
    std::string base = first.substr(at, first.find_last_not_of("\n") - at + 1);
    EXPECT_NE(first.find("1000 items"), std::string::npos) << first;

    // A download at 8 MB/s takes two seconds; the signal comes once its first bytes are in.
    std::atomic<size_t> received{0};
    std::atomic<bool> finished{false};
    // Stays 0 unless curl_easy_perform succeeds, so a failed transfer also fails the 200 check.
    long status = 0;
    std::thread download([&] {
        CURL* curl = curl_easy_init();
        std::string url = base + "update/Quellot.zip";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CountBytes);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
        curl_easy_setopt(curl, CURLOPT_MAX_RECV_SPEED_LARGE, curl_off_t{8} << 20);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        finished = true;
    });
    while (received == 0 && !finished) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(received, 0u);
    kill(serve.pid, SIGTERM);
    download.join();
    EXPECT_EQ(status, 200);
    // Every byte of the package must arrive even though SIGTERM was sent mid-transfer.
    EXPECT_EQ(received, packageSize);
    std::string rest;
    // Collects the server's remaining output until Line returns an empty string.
    for (std::string line; !(line = serve.Line()).empty();) rest += line;
    EXPECT_NE(rest.find("quellot-proxy: stopped"), std::string::npos) << rest;
    EXPECT_EQ(serve.Wait(), 0);
    fs::remove_all(dir);
}
