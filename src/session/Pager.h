#pragma once
// The paging controls' state for a tab, and the keyword box's history.

#include <atomic>
#include <vector>

#include "Text.h"

struct PagerState {
    bool first = false;       // IndexBut
    bool back = false;        // BackBut
    bool next = false;        // NextBut
    bool last = false;        // TailBut
    std::vector<Text> pages;  // "1" to the page count
    int selected = -1;        // the entry of the shown page, -1 when there is none
};

PagerState UpdatePager(int pageCount, int pageNo);

// The keywords searched, most recent first: a keyword searched again moves to the front, and
// only the newest kKept are kept.
class KeywordHistory {
public:
    static constexpr size_t kKept = 200;
    // Puts a non-empty keyword first (exact comparison); true when the list changed.
    bool RememberKeyword(const Text& keyword);
    // Takes a keyword out (Shift+Delete in the list), or all of them; true when it changed.
    bool Forget(const Text& keyword);
    bool Clear();
    const std::vector<Text>& Entries() const { return FEntries; }

private:
    std::vector<Text> FEntries;
};

// True while no search worker exists. A search of either kind may start only by taking it, so
// a page search can never start while another search runs.
class SearchGate {
public:
    bool Idle() const { return FIdle; }
    bool TryBegin() {
        bool expected = true;
        return FIdle.compare_exchange_strong(expected, false);
    }
    void End() { FIdle = true; }

private:
    std::atomic<bool> FIdle{true};
};
