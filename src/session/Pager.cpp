/*
 * Computes a tab's paging controls from its page count and shown page number, and keeps the
 * keyword box's history as a vector, newest first, trimmed to kKept entries; each history method
 * returns whether the vector changed.
 */
#include "Pager.h"

#include <algorithm>

PagerState UpdatePager(int pageCount, int pageNo) {
    PagerState p;
    bool backward = false, forward = false;
    if (pageCount >= 2) {
        backward = forward = true;
        // With 5 pages, page 1 turns off first and back, and page 5 turns off next and last; a
        // single page leaves all four off.
        if (pageNo == 1)
            backward = false;
        else if (pageNo == pageCount)
            forward = false;
    }
    p.first = p.back = backward;
    p.next = p.last = forward;
    for (int i = 1; i <= pageCount; ++i) p.pages.push_back(std::to_string(i));
    p.selected = pageNo >= 1 && pageNo <= pageCount ? pageNo - 1 : -1;
    return p;
}

bool KeywordHistory::RememberKeyword(const Text& keyword) {
    if (keyword.empty() || (!FEntries.empty() && FEntries.front() == keyword)) return false;
    auto known = std::find(FEntries.begin(), FEntries.end(), keyword);
    if (known != FEntries.end()) FEntries.erase(known);
    FEntries.insert(FEntries.begin(), keyword);
    if (FEntries.size() > kKept) FEntries.resize(kKept);
    return true;
}

bool KeywordHistory::Forget(const Text& keyword) {
    auto known = std::find(FEntries.begin(), FEntries.end(), keyword);
    if (known == FEntries.end()) return false;
    FEntries.erase(known);
    return true;
}

bool KeywordHistory::Clear() {
    if (FEntries.empty()) return false;
    FEntries.clear();
    return true;
}
