// Timing harness for the window: cold start to the first result page, new searches from
// StartSearch to the page's load finished (median of 20), a loopback GET of the same search as
// the baseline, and the memory of the client with its browser processes.

#include <dirent.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "Browser.h"
#include "Http.h"
#include "ProxyServer.h"
#include "ResultPage.h"
#include "Service.h"
#include "Skin.h"
#include "UiSupport.h"
#include "Unit1.h"

namespace {

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty()      ? 0
           : v.size() % 2 ? v[v.size() / 2]
                          : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

long PssKiB(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
    return 0;
}

int ParentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int ppid = -1;
    rest >> state >> ppid;
    return ppid;
}

// This process and every process below it.
long TreePssKiB() {
    std::set<int> tree{getpid()};
    bool grew = true;
    while (grew) {
        grew = false;
        DIR* d = opendir("/proc");
        while (dirent* e = readdir(d)) {
            int pid = atoi(e->d_name);
            if (pid > 0 && !tree.count(pid) && tree.count(ParentOf(pid)))
                grew = tree.insert(pid).second;
        }
        closedir(d);
    }
    long total = 0;
    for (int pid : tree) total += PssKiB(pid);
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    InitServiceLibraries();
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu", 0);
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    // On the compiled-in port when it is free, so the credit pictures (which name that
    // address) load as they do for a user.
    ProxyOptions o;
    o.accessLog = false;
    auto proxyHolder = std::make_unique<ProxyServer>(o);
    std::string error;
    if (!proxyHolder->Start(error)) {
        o.port = 0;
        proxyHolder = std::make_unique<ProxyServer>(o);
        if (!proxyHolder->Start(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    ProxyServer& proxy = *proxyHolder;
    std::printf("proxy at %s\n", proxy.BaseUrl().c_str());
    ServiceBaseUrl = proxy.BaseUrl();

    QElapsedTimer cold;
    cold.start();
    QApplication app(argc, argv);
    ApplySkin(app);
    TForm1 form;
    bool nothingFound = false;
    form.NothingFoundBox = [&] { nothingFound = true; };
    form.SearchFailedBox = [](Failure why) {
        std::fprintf(stderr, "a search failed: %s\n", FailureName(why));
        std::exit(1);
    };
    int loads = 0;
    QObject::connect(form.web, &QWebEngineView::loadFinished, [&](bool) { ++loads; });
    form.FormCreate();
    form.show();
    // The blank start page loads too; the first result page is the load after the first tab opened.
    WaitFor([&] { return form.Tabs().Count() == 1 && form.SearchIdle(); });
    int afterTab = loads;
    WaitFor([&] { return loads > afterTab; });
    double coldMs = static_cast<double>(cold.nsecsElapsed()) / 1e6;

    const char* words[] = {"手机", "连衣裙", "T恤",  "衬衫", "笔记本", "鞋",   "包",
                           "茶叶", "手表",   "相机", "玩具", "床",     "灯具", "口红",
                           "吉他", "U盘",    "耳机", "帐篷", "沙发",   "钢琴"};
    std::vector<double> searchMs, getMs, storedMs;
    HttpClient http;
    for (const char* w : words) {
        form.bsSkinComboBox1->setEditText(QString::fromUtf8(w));
        int before = loads;
        QElapsedTimer t;
        t.start();
        int tabs = form.Tabs().Count();
        nothingFound = false;
        form.StartSearch();
        WaitFor([&] { return form.Tabs().Count() > tabs || nothingFound; });
        if (nothingFound) {  // no page to time: the catalogue has no such item
            std::printf("nothing found for %s\n", w);
            WaitFor([&] { return form.SearchIdle(); });
            continue;
        }
        storedMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        if (!WaitFor([&] {
                return loads > before && form.SearchIdle() && form.Tabs().Active() >= 0 &&
                       form.bsSkinComboBox1->isEnabled();
            })) {
            std::fprintf(stderr, "search for %s did not finish\n", w);
            return 1;
        }
        searchMs.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        // The same request once more, as the network's share of it.
        std::string body;
        QElapsedTimer g;
        g.start();
        http.Get(form.Taobaoke_Items1.LastUrl(), body);
        getMs.push_back(static_cast<double>(g.nsecsElapsed()) / 1e6);
    }
    // Ten loads of a page already at hand, from the call to the load finished.
    auto timeLoads = [&](const std::function<void()>& load) {
        std::vector<double> ms;
        for (int i = 0; i < 10; ++i) {
            int before = loads;
            QElapsedTimer t;
            t.start();
            load();
            WaitFor([&] { return loads > before; }, 30000);
            ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        }
        return ms;
    };
    // The same page once more, its pictures now in the engine's cache: the engine's own share.
    int picturesBefore = proxy.Count("pictures") + proxy.Count("credit");
    std::vector<double> reloadMs = timeLoads([&] { form.RenderPage(); });
    std::printf("pictures fetched again by 10 re-renders: %d\n",
                proxy.Count("pictures") + proxy.Count("credit") - picturesBefore);
    // The same page with every picture taken out: what re-rendering costs when none is fetched.
    // The two loads alternate, so drift in the machine's load falls on both alike.
    const Text withoutPictures = std::regex_replace(BuildPage(form.Tabs().At(form.Tabs().Active())),
                                                    std::regex("<img [^>]*>"), "");
    std::vector<double> noPictureMs;
    for (int round = 0; round < 3; ++round) {
        std::vector<double> a = timeLoads([&] { LoadHtml(form.web, withoutPictures); });
        std::vector<double> b = timeLoads([&] { form.RenderPage(); });
        noPictureMs.insert(noPictureMs.end(), a.begin(), a.end());
        reloadMs.insert(reloadMs.end(), b.begin(), b.end());
    }
    std::vector<double> blankMs = timeLoads([&] { LoadHtml(form.web, "<body>x</body>"); });
    std::printf("a one-word page to load finished, median: %.1f ms\n", Median(blankMs));
    double search = Median(searchMs), get = Median(getMs);
    std::printf("re-rendering a shown page (pictures cached) to load finished, median: %.1f ms\n",
                Median(reloadMs));
    std::printf("the same page without pictures, median: %.1f ms (re-render is %.2fx it)\n",
                Median(noPictureMs), Median(reloadMs) / Median(noPictureMs));
    std::printf("cold start to the first result page loaded: %.0f ms\n", coldMs);
    std::printf("StartSearch to page load finished, median of %zu searches: %.1f ms\n",
                searchMs.size(), search);
    std::printf(
        "StartSearch to the result stored in its tab (page handed to the browser), median: %.1f "
        "ms\n",
        Median(storedMs));
    std::printf("loopback GET of the same search, median: %.2f ms (search is %.0fx the GET)\n", get,
                search / get);
    std::printf("memory, client and browser processes (PSS): %.0f MiB after %zu tabs\n",
                static_cast<double>(TreePssKiB()) / 1024.0, searchMs.size() + 1);
    return 0;
}
