/*
 * Builds result pages from a TAB of made-up items in both layouts and compares each page with one
 * assembled from the expected:: pieces, so a single differing fragment fails the comparison.
 * TabWith fills the first count items, and the Expected builders walk the same count. They pick
 * the credit icon with kIcons[i % 20], which matches the score i % 20 + 1 that TabWith gives. The
 * tests also cover the end of the item list, credit pictures for scores out of range, percent
 * signs in titles and HtmlStream's line ends.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "PageLiterals.h"
#include "ResultPage.h"

namespace {

// Items from count onward keep their default empty title, which is where the page builders stop;
// count must not exceed the size of Items. For example, i = 7 gives price "7.50", score "8" and
// volume "49".
TAB TabWith(int count) {
    TAB t;
    for (int i = 0; i < count; ++i) {
        Tbk_Items_Info& it = t.Items[i];
        std::string n = std::to_string(i);
        it.title = "\xC9\xCC\xC6\xB7" + n;  // 商品n
        it.nick = "nick" + n;
        it.price = n + ".50";
        it.pic_url = "http://p/" + n + ".jpg";
        it.click_url = "http://c/" + n;
        it.shop_click_url = "http://s/" + n;
        it.seller_credit_score = std::to_string(i % 20 + 1);
        it.item_location = "\xD5\xE3\xBD\xAD";  // 浙江
        it.volume = std::to_string(i * 7);
    }
    return t;
}

// Indexed by score minus one: score 1 gives b_red_1.gif, 6 gives s_blue_1.gif and 20 gives
// s_crown_5.gif. Scores outside 1..20 have no entry, and the credit test expects an empty icon
// name for them.
const char* const kIcons[20] = {"b_red_1.gif",   "b_red_2.gif",   "b_red_3.gif",   "b_red_4.gif",
                                "b_red_5.gif",   "s_blue_1.gif",  "s_blue_2.gif",  "s_blue_3.gif",
                                "s_blue_4.gif",  "s_blue_5.gif",  "s_cap_1.gif",   "s_cap_2.gif",
                                "s_cap_3.gif",   "s_cap_4.gif",   "s_cap_5.gif",   "s_crown_1.gif",
                                "s_crown_2.gif", "s_crown_3.gif", "s_crown_4.gif", "s_crown_5.gif"};

// A title's tooltip: the title without its highlight.
Text Tooltip(Text title) {
    // Erases every occurrence of each tag by repeated find and erase, so repeated highlights all
    // go: "<span class=h>a</span>b" becomes "ab".
    for (const char* tag : {"<span class=h>", "</span>"})
        for (size_t at; (at = title.find(tag)) != Text::npos;) title.erase(at, strlen(tag));
    return title;
}

// Item pieces come in list order: picture, title, nick, price, location, sold, credit. The
// position string passed to ListPicture is what the page's OnPic(...) handler carries.
Text ExpectedList(const TAB& t, int count) {
    using namespace expected;
    Text page = ListHead();
    for (int i = 0; i < count; ++i) {
        const auto& it = t.Items[i];
        page += ListItemOpen() + ListPicture(std::to_string(i), it.pic_url) +
                ListTitle(it.click_url, Tooltip(it.title), it.title) +
                ListNick(it.shop_click_url, it.nick) + ListPrice(it.price) +
                ListLocation(it.item_location) + ListSold(it.volume) + ListCredit(kIcons[i % 20]) +
                ListItemClose();
    }
    return page + PageEnd();
}

// The grid order differs from the list: price and sold come before the nick, and the credit icon
// goes inside GridNick, not in a piece of its own.
Text ExpectedGrid(const TAB& t, int count) {
    using namespace expected;
    Text page = GridHead();
    for (int i = 0; i < count; ++i) {
        const auto& it = t.Items[i];
        page += GridItemOpen() + GridPicture(std::to_string(i), it.pic_url) +
                GridTitle(it.click_url, Tooltip(it.title), it.title) + GridPrice(it.price) +
                GridSold(it.volume) + GridNick(it.shop_click_url, it.nick, kIcons[i % 20]) +
                GridLocation(it.item_location) + GridItemClose();
    }
    return page + PageEnd();
}

}  // namespace

TEST(ResultPage, BothLayoutsPieceByPiece) {
    // Zero items gives only the head and the end, and 40 fills a whole page. BuildPage must pick
    // the grid for ViewIndex 1 and the list for 0.
    for (int count : {0, 3, 40}) {
        TAB t = TabWith(count);
        EXPECT_EQ(BuildListPage(t), ExpectedList(t, count)) << count;
        EXPECT_EQ(BuildGridPage(t), ExpectedGrid(t, count)) << count;
        t.ViewIndex = 1;
        EXPECT_EQ(BuildPage(t), ExpectedGrid(t, count));
        t.ViewIndex = 0;
        EXPECT_EQ(BuildPage(t), ExpectedList(t, count));
    }
    // The last handler is OnPic(39) and there is no OnPic(40), so numbering starts at zero and
    // nothing follows item 39. Item 1's volume is 1 * 7 = 7, the number both sold labels below
    // must be followed by.
    Text forty = BuildListPage(TabWith(40));
    EXPECT_NE(forty.find("OnPic(39)"), Text::npos);
    EXPECT_EQ(forty.find("OnPic(40)"), Text::npos);
    // 30天售出 in the list, 30天已售出 in the grid
    EXPECT_NE(forty.find("30\xCC\xEC\xCA\xDB\xB3\xF6 7&nbsp;"), Text::npos);
    EXPECT_NE(BuildGridPage(TabWith(2)).find("30\xCC\xEC\xD2\xD1\xCA\xDB\xB3\xF6 7&nbsp;"),
              Text::npos);
}

TEST(ResultPage, EndsAtTheFirstEmptyTitle) {
    TAB t = TabWith(12);
    // Items 12 to 19 are empty and item 20 is a copy of item 0, so the page must still hold only
    // twelve items: building stops at the first empty title and does not skip over it.
    t.Items[20] = t.Items[0];  // a stale entry after the end
    EXPECT_EQ(BuildGridPage(t), ExpectedGrid(t, 12));
}

TEST(ResultPage, CreditPictureAndPercentSigns) {
    // Scores 1..20 map to kIcons[score - 1]. Zero, 21, empty text and non-numeric text all give an
    // empty icon name, so the grid's picture address ends right after "/newrank/".
    const std::pair<const char*, const char*> scores[] = {{"1", "b_red_1.gif"},
                                                          {"6", "s_blue_1.gif"},
                                                          {"20", "s_crown_5.gif"},
                                                          {"0", ""},
                                                          {"21", ""},
                                                          {"", ""},
                                                          {"x", ""}};
    for (auto [score, icon] : scores) {
        TAB t = TabWith(1);
        t.Items[0].seller_credit_score = score;
        EXPECT_NE(BuildListPage(t).find(expected::ListCredit(icon)), Text::npos) << score;
        EXPECT_NE(BuildGridPage(t).find(RankIconBaseUrl + "/newrank/" + icon + "\" alt=\"\" />"),
                  Text::npos)
            << score;
    }
    TAB t = TabWith(1);
    // The title mixes a highlight span with a literal %, %s and %d. The page must show them
    // unchanged, with the highlight kept in the title and stripped only from the tooltip, as
    // ExpectedList builds it.
    t.Items[0].title = "<span class=h>\xCA\xD6\xBB\xFA</span> 100% %s %d";
    Text page = BuildListPage(t);
    EXPECT_NE(page.find("<span class=h>\xCA\xD6\xBB\xFA</span> 100% %s %d</span>"), Text::npos);
    EXPECT_EQ(page, ExpectedList(t, 1));
    t.Items[0].price = "%d";  // not a number: shows nothing, and is not a placeholder either
    EXPECT_NE(BuildListPage(t).find(">\xA3\xA4</span><span class=\"b\"></span>"), Text::npos);
}

TEST(ResultPage, StreamForTheBrowser) {
    // Each lone CR, lone LF and CRLF becomes one CRLF, and "\n\r" counts as two line ends. Text
    // that doesn't end in a line end gets a CRLF added, text ending in CRLF gets none, empty stays
    // empty, and high bytes pass through.
    const std::pair<std::string, std::string> cases[] = {
        {"a", "a\r\n"},
        {"a\r\nb", "a\r\nb\r\n"},
        {"a\rb\nc", "a\r\nb\r\nc\r\n"},
        {"a\n\rb", "a\r\n\r\nb\r\n"},
        {"a\r\n", "a\r\n"},
        {"a\r\n\r\n", "a\r\n\r\n"},
        {"", ""},
        {"\xCA\xD6\n", "\xCA\xD6\r\n"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(HtmlStream(in), out);
    Text page = BuildListPage(TabWith(3));
    // Built pages contain no CR or LF, so streaming one only adds the final CRLF.
    EXPECT_EQ(HtmlStream(page), page + "\r\n");  // the pages hold no line ends of their own
}
