/*
 * Covers the search session pieces: the key that identifies a search, the cleanup of keyword,
 * price and credit ranges, and the turning of criteria into request fields. It also covers how a
 * reply becomes a tab, the bookkeeping of open tabs, the pager, the keyword history and the gate
 * that allows one search at a time, and the parsing of category ids and prices. StartUp gives the
 * criteria the tests start from, and Reply fakes a reply with count filled items.
 */
#include <gtest/gtest.h>

#include "Criteria.h"
#include "Pager.h"
#include "ResultPage.h"
#include "Service.h"
#include "Tabs.h"

namespace {

const Text kPhone = "\xCA\xD6\xBB\xFA";                          // 手机
const Text kAllCategories = "\xCB\xF9\xD3\xD0\xC0\xE0\xC4\xBF";  // 所有类目

// The starting criteria: all categories, a price of 0 to 999999999 as both text and value, and
// credit indices 4 to 19. BuildConditions turns those indices into "5heart" and "5goldencrown".
// The view, sort, area and category id keep their defaults.
Criteria StartUp() {
    Criteria c;
    c.NodeCaption = kAllCategories;
    c.StartPrice = "0";
    c.EndPrice = "999999999";
    c.EndPriceValue = 999999999;
    c.StartCreditIndex = 4;
    c.EndCreditIndex = 19;
    return c;
}

// Value-initialised, so entries from count onward stay empty. Each filled item also carries
// total_results, num_iid and commission, the fields CopyResults is expected to drop.
ATbk_Items_Info Reply(int count, const Text& total) {
    ATbk_Items_Info r{};
    for (int i = 0; i < count; ++i) {
        Tbk_Items_Info& it = r[i];
        std::string n = std::to_string(i);
        it.title = "title" + n;
        it.nick = "nick" + n;
        it.price = n + ".00";
        it.pic_url = "http://p/" + n + ".jpg";
        it.click_url = "http://c/" + n;
        it.shop_click_url = "http://s/" + n;
        it.seller_credit_score = std::to_string(i % 20 + 1);
        it.item_location = "loc" + n;
        it.volume = std::to_string(i * 3);
        it.total_results = total;
        it.num_iid = n;
        it.commission = "9";
    }
    return r;
}

}  // namespace

TEST(SearchKey, KnownAnswers) {
    Criteria c = StartUp();
    c.Keyword = kPhone;
    // These fixed keys pin down the key's input, so any change to the fields that go into it, or
    // to how they are joined, changes them. Keyword "ab" with caption "c" and keyword "a" with
    // caption "bc" give one key, so the key depends on the joined text, not on where one field
    // ends.
    EXPECT_EQ(SearchKey(c), "2eda141b82c9924def89a9e22b978126");
    c.Keyword.clear();
    EXPECT_EQ(SearchKey(c), "8cd56c650f8c9076f85e815efb9180a6");
    Criteria ab = StartUp(), a = StartUp();
    ab.Keyword = "ab";
    ab.NodeCaption = "c";
    a.Keyword = "a";
    a.NodeCaption = "bc";
    EXPECT_EQ(SearchKey(ab), "3e0a5d6c1cd83582d184009891c667db");
    EXPECT_EQ(SearchKey(a), SearchKey(ab));
}

TEST(SearchKey, ViewPageAndCategoryIdAreNotPartOfIt) {
    // Criteria that differ only in ViewIndex or CategoryId share a key. Sort, area, guarantee and
    // end price each change it.
    Criteria a = StartUp(), b = StartUp();
    b.ViewIndex = 1;
    b.CategoryId = 16;
    EXPECT_EQ(SearchKey(a), SearchKey(b));
    for (auto change : std::initializer_list<void (*)(Criteria&)>{
             [](Criteria& c) { c.SortIndex = 1; }, [](Criteria& c) { c.AreaIndex = -1; },
             [](Criteria& c) { c.Guarantee = true; }, [](Criteria& c) { c.EndPrice = "999"; }}) {
        Criteria d = StartUp();
        change(d);
        EXPECT_NE(SearchKey(d), SearchKey(a));
    }
}

TEST(Criteria, Normalisation) {
    // The input keyword, price range and credit range, what each should become, and which of the
    // three changes NormalizeCriteria should report.
    struct Case {
        Text keyword;
        int64_t lo, hi;
        int c1, c2;
        Text wantKeyword;
        int64_t wantLo, wantHi;
        int wantC1, wantC2;
        bool kw, prices, credits;
    };
    // Surrounding blanks and control bytes are trimmed and inner spaces kept. An all-blank keyword
    // becomes empty and still counts as a change. Reversed price and credit ranges are swapped,
    // with the price texts rewritten to match, and equal bounds stay as they are. Full-width
    // letters, digits, space and '!' become their plain forms, while other characters such as ￥
    // stay.
    const Case cases[] = {
        {"  abc \t", 0, 10, 4, 19, "abc", 0, 10, 4, 19, true, false, false},
        {"\x01"
         "a b\x20",
         5, 5, 3, 3, "a b", 5, 5, 3, 3, true, false, false},
        {"   ", 0, 1, 0, 0, "", 0, 1, 0, 0, true, false, false},
        {"x", 500, 100, 4, 19, "x", 100, 500, 4, 19, false, true, false},
        {"x", 0, 1, 10, 3, "x", 0, 1, 3, 10, false, false, true},
        {kPhone + " ", 9, 8, 19, 0, kPhone, 8, 9, 0, 19, true, true, true},
        // Full width, as an input method types it: the plain letters, digits and space.
        {Utf8ToGbk("ｉｐｈｏｎｅ　１２８ＧＢ"), 0, 1, 0, 0, "iphone 128GB", 0, 1, 0, 0, true, false,
         false},
        {Utf8ToGbk("手机壳ｉｐｈｏｎｅ！"), 0, 1, 0, 0, Utf8ToGbk("手机壳iphone!"), 0, 1, 0, 0,
         true, false, false},
        {Utf8ToGbk("￥１００"), 0, 1, 0, 0, Utf8ToGbk("￥100"), 0, 1, 0, 0, true, false, false},
    };
    for (const Case& t : cases) {
        Criteria c = StartUp();
        c.Keyword = t.keyword;
        c.StartPriceValue = t.lo;
        c.EndPriceValue = t.hi;
        // The texts are set from the values, so the checks below can show that normalising keeps
        // text and value in step.
        c.StartPrice = std::to_string(t.lo);
        c.EndPrice = std::to_string(t.hi);
        c.StartCreditIndex = t.c1;
        c.EndCreditIndex = t.c2;
        NormalizeChanges ch = NormalizeCriteria(c);
        EXPECT_EQ(c.Keyword, t.wantKeyword) << t.keyword;
        EXPECT_EQ(c.StartPriceValue, t.wantLo);
        EXPECT_EQ(c.EndPriceValue, t.wantHi);
        EXPECT_EQ(c.StartPrice, std::to_string(t.wantLo));
        EXPECT_EQ(c.EndPrice, std::to_string(t.wantHi));
        EXPECT_EQ(c.StartCreditIndex, t.wantC1);
        EXPECT_EQ(c.EndCreditIndex, t.wantC2);
        EXPECT_EQ(ch.keyword, t.kw);
        EXPECT_EQ(ch.prices, t.prices);
        EXPECT_EQ(ch.credits, t.credits);
    }
    // The key of 500..100 after normalisation is the key of 100..500.
    Criteria swapped = StartUp(), straight = StartUp();
    // Text and value are set together. Once normalised, 500..100 gives the key of 100..500, so
    // normalising has to run before SearchKey for a reversed range to match.
    swapped.StartPrice = "500", swapped.StartPriceValue = 500, swapped.EndPrice = "100",
    swapped.EndPriceValue = 100;
    straight.StartPrice = "100", straight.StartPriceValue = 100, straight.EndPrice = "500",
    straight.EndPriceValue = 500;
    NormalizeCriteria(swapped);
    EXPECT_EQ(SearchKey(swapped), SearchKey(straight));
}

TEST(Criteria, ConditionsFromTheFilterTables) {
    Criteria c = StartUp();
    // From StartUp, the url is the host plus the items path, the cid is "0", the sort is
    // "commissionVolume_desc", the credits come from indices 4 and 19, area and guarantee are
    // empty and the prices are copied as text. Fields the criteria don't set stay empty.
    Tbk_Items_Cond d = BuildConditions(c, 1, "http://h/", "mm_1_0_0");
    EXPECT_EQ(d.cid, "0");
    EXPECT_EQ(d.pid, "mm_1_0_0");
    EXPECT_EQ(d.url, "http://h/taobao/tbk_items.php");
    EXPECT_EQ(d.sort, "commissionVolume_desc");
    EXPECT_EQ(d.start_credit, "5heart");
    EXPECT_EQ(d.end_credit, "5goldencrown");
    EXPECT_EQ(d.area, "");
    EXPECT_EQ(d.page_no, "1");
    EXPECT_EQ(d.guarantee, "");
    EXPECT_EQ(d.start_price, "0");
    EXPECT_EQ(d.end_price, "999999999");
    EXPECT_TRUE(d.auto_send.empty() && d.start_commissionNum.empty() &&
                d.end_commissionRate.empty());

    // Sort index 1 becomes "price_asc", area index 1 becomes that entry of RegionValues, Guarantee
    // becomes the text "true", and the category id and page number become decimal text.
    c.CategoryId = 16;
    c.AreaIndex = 1;
    c.SortIndex = 1;
    c.Keyword = kPhone;
    c.Guarantee = true;
    d = BuildConditions(c, 3, "http://h/", "p");
    EXPECT_EQ(d.cid, "16");
    EXPECT_EQ(d.area, TableValue(RegionValues(), 1));
    EXPECT_EQ(d.sort, "price_asc");
    EXPECT_EQ(d.keyword, kPhone);
    EXPECT_EQ(d.page_no, "3");
    EXPECT_EQ(d.guarantee, "true");

    // An index of -1 in any of the filter tables gives an empty string for that field.
    c.SortIndex = c.StartCreditIndex = c.EndCreditIndex = c.AreaIndex = -1;
    d = BuildConditions(c, 1, "http://h/", "p");
    EXPECT_EQ(d.sort, "");
    EXPECT_EQ(d.start_credit, "");
    EXPECT_EQ(d.end_credit, "");
    EXPECT_EQ(d.area, "");
}

TEST(Tabs, PageCountFromTheTotalReachesEveryItem) {
    // A page holds 40 items, so the page count is total / 40 rounded up and capped at 99: 41 gives
    // 2, 3960 gives exactly 99 and 3961 still gives 99. Text that isn't all digits (empty, "abc",
    // "12x", "-80") gives 0. A number too large for any integer still gives the cap.
    const std::pair<Text, int> cases[] = {
        {"0", 0},     {"1", 1},     {"39", 1},      {"40", 1},
        {"41", 2},    {"80", 2},    {"81", 3},      {"106", 3},
        {"3960", 99}, {"3961", 99}, {"100000", 99}, {"", 0},
        {"abc", 0},   {"12x", 0},   {"-80", 0},     {"99999999999999999999999", 99}};
    for (const auto& [total, pages] : cases) EXPECT_EQ(PageCountOf(total), pages) << total;
}

TEST(Tabs, CopyResultsKeepsOnlyTheShownFieldsAndStopsAtAnEmptyTitle) {
    TAB tab;
    // 1234 items make 1234 / 40 rounded up, which is 31 pages. Only the shown fields are copied,
    // so num_iid, total_results and commission come out empty.
    CopyResults(tab, Reply(40, "1234"));
    EXPECT_EQ(tab.PageCount, 31);
    EXPECT_EQ(tab.TotalResults, "1234");
    EXPECT_EQ(tab.Items[39].title, "title39");
    EXPECT_EQ(tab.Items[5].item_location, "loc5");
    EXPECT_EQ(tab.Items[5].num_iid, "");
    EXPECT_EQ(tab.Items[5].total_results, "");
    EXPECT_EQ(tab.Items[5].commission, "");

    // Copying again into the same tab must clear items 10 to 39 from the 40-item reply. The stray
    // title at 12 is never read, because copying stops at the first empty title, at 10.
    ATbk_Items_Info ten = Reply(10, "10");
    ten[12].title = "left over from an earlier reply";  // past the end: never read
    CopyResults(tab, ten);
    EXPECT_EQ(tab.PageCount, 1);
    EXPECT_EQ(tab.Items[9].title, "title9");
    for (int i = 10; i < 40; ++i) EXPECT_EQ(tab.Items[i].title, "") << i;

    // Items without a usable total are still one page, and no count is claimed for them.
    for (const Text total : {"", "x", "0"}) {
        // With items present but a total that is empty, non-numeric or zero, the page count is
        // still 1. TotalResults keeps "0" but drops text that isn't a number.
        CopyResults(tab, Reply(3, total));
        EXPECT_EQ(tab.PageCount, 1) << total;
        EXPECT_EQ(tab.TotalResults, total == "0" ? "0" : "") << total;
    }
    // Leading zeros are dropped from the stored total: "000106" becomes "106".
    CopyResults(tab, Reply(1, "000106"));
    EXPECT_EQ(tab.TotalResults, "106");
}

TEST(Tabs, OpenFindAndStorePages) {
    TabList tabs;
    // An empty list has no active tab and reports -1.
    EXPECT_EQ(tabs.Active(), -1);
    int n1 = 1, n2 = 2;
    Criteria all = StartUp();
    all.Node = &n1;
    Criteria phone = StartUp();
    phone.Keyword = kPhone;
    phone.Node = &n2;
    phone.ViewIndex = 1;

    // OpenTab appends a tab, returns its index and makes it active. The tab keeps the criteria's
    // ViewIndex and Node pointer. CaptionFor uses the keyword when there is one and the category
    // caption otherwise.
    EXPECT_EQ(tabs.OpenTab(all, SearchKey(all), 1, Reply(40, "400")), 0);
    EXPECT_EQ(TabList::CaptionFor(all), kAllCategories);
    EXPECT_EQ(tabs.OpenTab(phone, SearchKey(phone), 1, Reply(3, "3")), 1);
    EXPECT_EQ(TabList::CaptionFor(phone), kPhone);
    EXPECT_EQ(tabs.Active(), 1);
    EXPECT_EQ(tabs.At(1).ViewIndex, 1);
    EXPECT_EQ(tabs.At(1).Node, &n2);

    // FindTab writes index only on a match: the -5 becomes 0, and the failed search afterwards
    // leaves that 0 in place.
    int index = -5;
    EXPECT_TRUE(tabs.FindTab(SearchKey(all), index));
    EXPECT_EQ(index, 0);
    Criteria other = all;
    other.Guarantee = true;
    EXPECT_FALSE(tabs.FindTab(SearchKey(other), index));
    EXPECT_EQ(index, 0);

    // A page search into its tab: new key, page and items, same stored criteria; the tab it was
    // started for need not be the active one.
    uint64_t first = tabs.At(0).Serial;
    // Each tab gets its own serial, and IndexOfSerial turns a serial back into the current
    // position that StorePage takes.
    EXPECT_NE(first, tabs.At(1).Serial);
    EXPECT_EQ(tabs.IndexOfSerial(first), 0);
    Criteria edited = all;
    edited.Keyword = "edited";
    // StorePage replaces the key, page number, items and page count (12 items with a total of
    // "400" give 10 pages) but not the stored criteria. So the keyword stays empty though the key
    // came from the edited criteria, and the active tab is untouched.
    ASSERT_TRUE(tabs.StorePage(tabs.IndexOfSerial(first), SearchKey(edited), 3, Reply(12, "400")));
    EXPECT_EQ(tabs.At(1).PageNo, 1);
    EXPECT_EQ(tabs.At(1).Items[2].title, "title2");
    EXPECT_EQ(tabs.At(0).PageNo, 3);
    EXPECT_EQ(tabs.At(0).Key, SearchKey(edited));
    EXPECT_EQ(tabs.At(0).Keyword, "");
    EXPECT_EQ(tabs.At(0).PageCount, 10);
    EXPECT_EQ(tabs.At(0).Items[11].title, "title11");
    EXPECT_EQ(tabs.At(0).Items[12].title, "");
    // CriteriaOf rebuilds criteria from a stored tab plus a caption, and gives back the stored
    // Node pointer and credit index.
    Criteria back = CriteriaOf(tabs.At(0), kAllCategories);
    EXPECT_EQ(back.Node, &n1);
    EXPECT_EQ(back.EndCreditIndex, 19);

    // A closed tab's serial is never found again, not even after another tab opens.
    tabs.SetActive(0);
    // After the close, the newly opened tab sits at position 1 with a new serial. A serial held by
    // no open tab gives -1, and StorePage refuses that index, as it refuses index 0 on an empty
    // list.
    ASSERT_TRUE(tabs.Close(1));
    Criteria third = StartUp();
    third.Keyword = "third";
    tabs.OpenTab(third, SearchKey(third), 1, Reply(1, "1"));
    EXPECT_EQ(tabs.IndexOfSerial(first), 0);
    EXPECT_NE(tabs.At(1).Serial, first);
    EXPECT_EQ(tabs.IndexOfSerial(first + 1), -1);
    EXPECT_FALSE(tabs.StorePage(tabs.IndexOfSerial(first + 1), "k", 2, Reply(1, "1")));

    TabList none;
    EXPECT_FALSE(none.StorePage(0, "k", 2, Reply(1, "1")));
}

TEST(Tabs, ClosingRules) {
    struct Case {
        int tabs, close;
        bool closes;
        int neighbour;               // the tab activated before the removal
        int activeAfter;             // its index once the tab is gone
        std::vector<int> remaining;  // tabs by their original positions
    };
    // A lone tab or an index out of range can't be closed, and the last opened tab (2) stays
    // active. Closing the first tab activates its right neighbour, and closing any other activates
    // its left one. Once the tab is removed, an active index past it moves down by one: closing 0
    // turns neighbour 1 into 0.
    const Case cases[] = {
        {3, 0, true, 1, 0, {1, 2}},       {3, 1, true, 0, 0, {0, 2}},
        {3, 2, true, 1, 1, {0, 1}},       {1, 0, false, -1, 0, {0}},
        {3, -1, false, -1, 2, {0, 1, 2}}, {3, 3, false, -1, 2, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        TabList tabs;
        for (int i = 0; i < c.tabs; ++i) {
            Criteria cr = StartUp();
            cr.Keyword = std::to_string(i);
            tabs.OpenTab(cr, SearchKey(cr), 1, Reply(1, "1"));
        }
        ASSERT_EQ(tabs.CanClose(c.close), c.closes) << c.tabs << "/" << c.close;
        if (c.closes) {
            EXPECT_EQ(tabs.NeighbourOf(c.close), c.neighbour);
            // The neighbour is activated before Close, so Close never removes the active tab.
            tabs.SetActive(tabs.NeighbourOf(c.close));
        }
        EXPECT_EQ(tabs.Close(c.close), c.closes);
        EXPECT_EQ(tabs.Active(), c.activeAfter) << c.tabs << "/" << c.close;
        ASSERT_EQ(tabs.Count(), static_cast<int>(c.remaining.size()));
        for (size_t i = 0; i < c.remaining.size(); ++i)
            EXPECT_EQ(tabs.At(static_cast<int>(i)).Keyword, std::to_string(c.remaining[i]));
    }
}

TEST(Pager, ButtonsAndPageList) {
    struct Case {
        int count, page;
        bool first, back, next, last;
        int selected;
    };
    // With 5 pages, page 1 turns off first and back, page 5 turns off next and last, and pages 3
    // and 7 turn all four on. Page 7 is out of range and selects nothing (-1). With 0 or 1 page
    // all four are off. The page list holds one label for each page and ends with the count.
    const Case cases[] = {
        {0, 1, false, false, false, false, -1}, {1, 1, false, false, false, false, 0},
        {5, 1, false, false, true, true, 0},    {5, 3, true, true, true, true, 2},
        {5, 5, true, true, false, false, 4},    {5, 7, true, true, true, true, -1},
    };
    for (const Case& c : cases) {
        PagerState p = UpdatePager(c.count, c.page);
        EXPECT_EQ(p.first, c.first) << c.count << "/" << c.page;
        EXPECT_EQ(p.back, c.back);
        EXPECT_EQ(p.next, c.next);
        EXPECT_EQ(p.last, c.last);
        EXPECT_EQ(p.selected, c.selected);
        ASSERT_EQ(p.pages.size(), static_cast<size_t>(c.count));
        if (c.count) {
            EXPECT_EQ(p.pages.back(), std::to_string(c.count));
        }
    }
}

TEST(Pager, KeywordHistoryAndSearchGate) {
    KeywordHistory h;
    // An empty keyword or a repeat of the newest entry is refused, and the comparison is
    // case-sensitive. Repeating an older entry moves it to the front and returns true. After 300
    // more keywords, only the kKept newest remain, running from k299 down to k100, which makes
    // kKept 200.
    EXPECT_TRUE(h.RememberKeyword("abc"));
    EXPECT_FALSE(h.RememberKeyword("abc"));
    EXPECT_TRUE(h.RememberKeyword("ABC"));
    EXPECT_FALSE(h.RememberKeyword(""));
    EXPECT_EQ(h.Entries(), (std::vector<Text>{"ABC", "abc"}));  // most recent first
    EXPECT_TRUE(h.RememberKeyword("abc"));                      // searched again: to the front
    EXPECT_EQ(h.Entries(), (std::vector<Text>{"abc", "ABC"}));
    for (int i = 0; i < 300; ++i) h.RememberKeyword(Text("k").append(std::to_string(i)));
    ASSERT_EQ(h.Entries().size(), KeywordHistory::kKept);  // the newest kept, the oldest gone
    EXPECT_EQ(h.Entries().front(), "k299");
    EXPECT_EQ(h.Entries().back(), "k100");

    // TryBegin succeeds only when idle, and End makes the gate idle again. New searches and page
    // searches both go through it.
    SearchGate gate;
    EXPECT_TRUE(gate.Idle());
    EXPECT_TRUE(gate.TryBegin());
    EXPECT_FALSE(gate.Idle());
    EXPECT_FALSE(gate.TryBegin());  // a page search is refused like a new one
    gate.End();
    EXPECT_TRUE(gate.TryBegin());
}

TEST(Criteria, CategoryIds) {
    // Accepted: an optional minus and digits within int32 range. Refused: empty text, a lone "-",
    // trailing letters, a leading space and anything past 2147483647. Each accepted text equals
    // to_string of the parsed id.
    const std::pair<Text, bool> cases[] = {
        {"0", true}, {"16", true}, {"2147483647", true}, {"-5", true},  {"2147483648", false},
        {"", false}, {"-", false}, {"12a", false},       {" 1", false}, {"99999999999", false}};
    for (const auto& [text, ok] : cases) {
        int32_t id = -1;
        EXPECT_EQ(ParseCategoryId(text, id), ok) << text;
        if (ok) {
            EXPECT_EQ(std::to_string(id), text);
        }
    }
}

TEST(Criteria, PricesAsTypedAndBack) {
    // Digits with at most two decimals, and a whole part of at most 999999999 ("1000000000" gives
    // -1). A dot needs digits on both sides, and signs, exponents, spaces and commas give -1.
    // Leading zeros are allowed: "007.50" gives 750.
    const std::pair<const char*, int64_t> cases[] = {
        {"9.9", 990},
        {"99.5", 9950},
        {"0.01", 1},
        {"120", 12000},
        {"0", 0},
        {"007.50", 750},
        {"999999999", 99999999900},
        {"1000000000", -1},
        {"9.999", -1},
        {"9.", -1},
        {".5", -1},
        {"", -1},
        {"1e5", -1},
        {"-1", -1},
        {" 9", -1},
        {"9,9", -1},
        {"+1", -1},
    };
    for (auto [text, cents] : cases) EXPECT_EQ(PriceCents(text), cents) << text;
    // PriceText gives the shortest form: trailing decimal zeros are dropped (990 gives "9.9",
    // 12000 gives "120"), but 705 keeps "7.05".
    const std::pair<int64_t, const char*> shortest[] = {
        {990, "9.9"}, {9950, "99.5"}, {1, "0.01"}, {12000, "120"}, {0, "0"}, {705, "7.05"}};
    for (auto [cents, text] : shortest) EXPECT_EQ(PriceText(cents), text) << cents;
}
