/*
 * Builds a tab's result page in GBK from fixed literal pieces, which are converted once per layout
 * and then filled with the tab's item values. Assemble writes the head, then for each item up to
 * the first empty title the shared opening, picture and title, and a layout callback adds the
 * rest; every service value passes through the PageText functions before Fill places it.
 * HtmlStream then turns the page into CR LF lines, and EngineLoadLength measures that stream as
 * the percent-encoded data address the engine would load.
 */
#include "ResultPage.h"

#include <array>

#include "PageText.h"
#include "Service.h"

namespace {

// The page's literal pieces as they are written, in UTF-8 here and GBK in the page.
const char* const kListHead =
    R"Q(<head> <meta http-equiv="Content-Type" content="text/html;charset=gb2312" /> <style type="text/css"> .item{MARGIN:0px;border:1px solid #dfe8f6;width:100%;padding-top:7px;padding-right:4px;padding-bottom:6px;padding-left:5px;cursor:default;}.li{height:80px;width:auto;}.h{color:#ff2900;}.div_pic{width:80px;height:80px;line-height:80px;border:1px solid #d9d9d9;overflow:hidden;position:relative;text-align:center;float:left;background-color:#FFFFFF;margin-right:8px;cursor:pointer;}.div_pic p{position:static;position:absolute;top:50%;vertical-align:middle}.div_pic img{position:static;position:relative;top:-50%;left:-50%;vertical-align:middle}.div_title{width:calc(100% - 491px);min-width:160px;height:72px;overflow:hidden;padding-top:6px;font-size:13px;line-height:18px;float:left;margin-right:12px;}.div_title1{display:block;max-height:54px;overflow:hidden;cursor:pointer;}.div_price{width:90px;float:left;text-align:center;font-weight:bold;padding-top:30px;overflow:hidden;}.a{font-size:12px;color:#797979;}.b{font-size:14px;color:#FF2900;}.div_local{margin-right:10px;width:80px;padding-top:32px;font-size:12px;text-align:center;float:left;overflow:hidden;max-height:48px}.div_30{width:100px;margin-right:8px;padding-top:32px;font-size:12px;float:left;overflow:hidden}.div_nick a{color:#555555;text-decoration:underline;}.div_nick a:hover{color:#0063DC}a{color:#0063DC;text-decoration:none;}a:hover{color:#ff6600;text-decoration:underline;}.div_credit{padding-top:30px;width:88px;text-align:center;} </style> <script language="javascript">function over(mydiv){mydiv.style.border="1px solid #99bbe8";mydiv.style.background= "#dfe8f6";}function out(mydiv){mydiv.style.border="1px solid #dfe8f6";mydiv.style.background= "";}function OnPic(index){window.open(click_url[index].href);}</script></head><body leftMargin=0  topMargin=0 scroll="no" style="color:#404040;font-size:12px;width:100%; border-width=0;">)Q";
const char* const kListItemOpen =
    R"Q(<div class="item" role="group" onMouseOver="over(this);" onMouseOut="out(this)"><div class="li">)Q";
const char* const kListPicture =
    R"Q(<div class="div_pic" onClick="OnPic(%d)"><p><img src="%s" alt="" /></p></div>)Q";
const char* const kListTitle =
    R"Q(<div class="div_title"><a id="click_url" href="%s" target="_blank" title="%s"><span class="div_title1">%s</span></a>)Q";
const char* const kListNick =
    R"Q(<div class="div_nick"><a href="%s" target="_blank">%s</a></div></div>)Q";
const char* const kListPrice =
    R"Q(<div class="div_price"><span class="a">￥</span><span class="b">%s</span></div>)Q";
const char* const kListLocation = R"Q(<div class="div_local">%s</div>)Q";
const char* const kListSold = R"Q(<div class="div_30">30天售出 %s&nbsp;件</div>)Q";
const char* const kListCredit =
    R"Q(<div class="div_credit"><img src="{RankIconBaseUrl}/newrank/%s" alt=""/></div>)Q";
const char* const kListItemClose = R"Q(</div></div>)Q";
const char* const kGridHead =
    R"Q(<head> <meta http-equiv="Content-Type" content="text/html; charset=gb2312" /><style>.li{width:210px;display:inline-block;vertical-align:top;margin-top:6px;margin-right:1px;margin-bottom:10px;margin-left:5px;}.h{color:#ff2900;}.div_pic{width:210px;height:210px;line-height:210px;border:1px solid #d9d9d9;overflow:hidden;position:relative;text-align:center;float:left;background-color:#FFFFFF;cursor:pointer;}.div_pic p {position:static;position:absolute;top:50%;vertical-align:middle}.div_pic img {position:static;position:relative;top:-50%;left:-50%;vertical-align:middle}.div_title{width:210px;height:36px;overflow:hidden;padding-top:6px;margin-bottom:6px;line-height:18px;}a{color:#0063DC;text-decoration:none;}a:hover{color:#ff6600;text-decoration:underline;}.div_price{float:left;min-width:90px;margin-right:4px;padding-bottom:4px;}.b{font-weight:bold;font-size:16px;color:#FF2900;}.div_30{width:auto;padding-bottom:4px;padding-top:3px;text-align:right;color:#404040;}.div_nick{width:130px;float:left;}.div_local{width:auto;color:#404040;text-align:right;}</style> <script language="javascript">function OnPic(index){open(click_url[index].href);}</script></head><body leftMargin=0  topMargin=0 scroll="no" style="color:#404040;font-size:12px;width:100%; border-width=0;">)Q";
const char* const kGridItemOpen = R"Q(<div class="li" role="group">)Q";
const char* const kGridPicture =
    R"Q(<div class="div_pic" onclick="OnPic(%d)"><p><img src="%s" alt="" /></p></div>)Q";
const char* const kGridTitle =
    R"Q(<div class="div_title"><a id="click_url" href="%s" target="_blank" title="%s">%s</a></div>)Q";
const char* const kGridPrice = R"Q(<div class="div_price">￥<span class="b">%s</span></div>)Q";
const char* const kGridSold = R"Q(<div class="div_30">30天已售出 %s&nbsp;件</div>)Q";
const char* const kGridNick =
    R"Q(<div class="div_nick"><a href="%s" target="_blank">%s</a><br /><img src="{RankIconBaseUrl}/newrank/%s" alt="" /></div>)Q";
const char* const kGridLocation = R"Q(<div class="div_local">%s</div>)Q";
const char* const kGridItemClose = R"Q(</div>)Q";
const char* const kPageEnd = R"Q(</body>)Q";

// One layout's pieces, each already in GBK with the rank icon base filled in; the grid leaves
// credit empty because its nick piece carries the icon.
struct Pieces {
    Text head, itemOpen, picture, title, nick, price, location, sold, credit, itemClose, end;
    const char* pictureSize;  // the service's picture of the layout's size: the address's suffix
};

Text Prepare(const char* utf8) {
    Text text = Utf8ToGbk(utf8);
    // The marker is replaced after the conversion, so RankIconBaseUrl goes into the page byte for
    // byte, and every occurrence in the literal is replaced.
    const Text marker = "{RankIconBaseUrl}";
    for (size_t at; (at = text.find(marker)) != Text::npos;)
        text.replace(at, marker.size(), RankIconBaseUrl);
    return text;
}

const Pieces& ListPieces() {
    // Built on the first call only, as a function-local static, so each literal is converted once
    // however many pages are made.
    static const Pieces p{Prepare(kListHead),      Prepare(kListItemOpen), Prepare(kListPicture),
                          Prepare(kListTitle),     Prepare(kListNick),     Prepare(kListPrice),
                          Prepare(kListLocation),  Prepare(kListSold),     Prepare(kListCredit),
                          Prepare(kListItemClose), Prepare(kPageEnd),      "_sum.jpg"};
    return p;
}

const Pieces& GridPieces() {
    static const Pieces p{Prepare(kGridHead),      Prepare(kGridItemOpen), Prepare(kGridPicture),
                          Prepare(kGridTitle),     Prepare(kGridNick),     Prepare(kGridPrice),
                          Prepare(kGridLocation),  Prepare(kGridSold),     Text(),
                          Prepare(kGridItemClose), Prepare(kPageEnd),      "_160x160.jpg"};
    return p;
}

// Appends the literal with each "%s" or "%d" replaced by the next value, unchanged. Values are
// never scanned for markers, so a "%" inside one stays as it is.
void Fill(Text& page, const Text& literal, std::initializer_list<std::string_view> values) {
    auto value = values.begin();
    size_t from = 0;
    // Trace for "<b>%s</b>" with the value "7": "<b>" is copied, then "7", then from moves past
    // the marker and "</b>" is appended at the end.
    for (size_t at = literal.find('%'); at != Text::npos; at = literal.find('%', at + 1)) {
        // A % not followed by s or d is copied as text with the rest, since from does not move
        // past it.
        if (at + 1 >= literal.size() || (literal[at + 1] != 's' && literal[at + 1] != 'd'))
            continue;
        page.append(literal, from, at - from);
        // A marker with no value left vanishes; values beyond the last marker are ignored.
        if (value != values.end()) page.append(*value++);
        from = at + 2;
        // Skips the marker's letter so the search resumes after it.
        ++at;
    }
    page.append(literal, from, Text::npos);
}

// An inert address stays inert by its text: the size's suffix goes only onto a web address.
Text PictureAddress(const Text& address, const char* size) {
    Text page = PageAddress(address);
    // A web address ending in /a.jpg becomes /a.jpg_sum.jpg in the list layout and
    // /a.jpg_160x160.jpg in the grid.
    return page == kInertAddress ? page : page + size;
}

// Head, then per item its opening, picture and title and the layout's own pieces, then the end.
template <typename Rest>
Text Assemble(const Pieces& p, const TAB& tab, Rest&& rest) {
    Text page = p.head;
    // Reserves about 1200 bytes for each of the kTabItems slots, so appending the items rarely
    // reallocates.
    page.reserve(page.size() + kTabItems * 1200);
    // Items end at the first empty title, as CopyResults leaves them, so the slots after it are
    // not read.
    for (int i = 0; i < kTabItems && !tab.Items[i].title.empty(); ++i) {
        const Tbk_Items_Info& it = tab.Items[i];
        page += p.itemOpen;
        // The index i given to OnPic matches the i-th title link, since each title anchor carries
        // the id click_url and the head's script opens click_url[index].
        Fill(page, p.picture, {std::to_string(i), PictureAddress(it.pic_url, p.pictureSize)});
        // The title's address, its tooltip and its highlighted text fill the title piece's three
        // markers in that order.
        Fill(page, p.title,
             {PageAddress(it.click_url), PageTooltip(it.title), PageTitle(it.title)});
        rest(page, it);
        page += p.itemClose;
    }
    return page + p.end;
}

}  // namespace

Text BuildListPage(const TAB& tab) {
    const Pieces& p = ListPieces();
    // The list adds, in its column order, the shop link and nick, the price, the location, the
    // sales count and the credit icon in its own piece.
    return Assemble(p, tab, [&p](Text& page, const Tbk_Items_Info& it) {
        Fill(page, p.nick, {PageAddress(it.shop_click_url), PageText(it.nick)});
        Fill(page, p.price, {PageNumber(it.price, true)});
        Fill(page, p.location, {PageText(it.item_location)});
        Fill(page, p.sold, {PageNumber(it.volume, false)});
        Fill(page, p.credit, {CreditIconFor(it.seller_credit_score)});
    });
}

Text BuildGridPage(const TAB& tab) {
    const Pieces& p = GridPieces();
    // The grid puts price and sales first, then the shop link, whose piece also takes the credit
    // icon as its third value, then the location.
    return Assemble(p, tab, [&p](Text& page, const Tbk_Items_Info& it) {
        Fill(page, p.price, {PageNumber(it.price, true)});
        Fill(page, p.sold, {PageNumber(it.volume, false)});
        Fill(page, p.nick,
             {PageAddress(it.shop_click_url), PageText(it.nick),
              CreditIconFor(it.seller_credit_score)});
        Fill(page, p.location, {PageText(it.item_location)});
    });
}

Text BuildPage(const TAB& tab) {
    // Any ViewIndex other than 0, negative ones included, gives the grid.
    return tab.ViewIndex == 0 ? BuildListPage(tab) : BuildGridPage(tab);
}

std::string HtmlStream(const Text& html) {
    std::string out;
    out.reserve(html.size() + 64);
    size_t n = html.size();
    // Trace for a, CR LF, b, CR, c: "a" and CR LF, then "b" and CR LF for the lone CR, then "c",
    // and finally the CR LF added after the loop.
    for (size_t i = 0; i < n; ++i) {
        char c = html[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        out += "\r\n";
        // A CR followed by LF is one line end, so the LF is skipped rather than producing an empty
        // line.
        if (c == '\r' && i + 1 < n && html[i + 1] == '\n') ++i;
    }
    // The last line gets its line end too, unless the text already ended with one.
    if (n > 0 && html[n - 1] != '\r' && html[n - 1] != '\n') out += "\r\n";
    // An empty page stays empty: no line end is added.
    return out;
}

size_t EngineLoadLength(std::string_view stream) {
    // Starts with "data:", the 25-byte content type and the comma after it, which makes 31 bytes
    // before any page byte.
    size_t length =
        std::string_view("data:").size() + std::string_view(kPageContentType).size() + 1;
    for (char c : stream) {
        // Or-ing 0x20 folds ASCII capitals to lower case; bytes of GBK characters, at 0x80 and
        // above, never land in a to z, so each counts three.
        char lower = static_cast<char>(c | 0x20);
        bool plain = (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z') || c == '-' ||
                     c == '.' || c == '_' || c == '~';
        // Example: "Ab<" adds 1, 1 and 3, so with the prefix the length comes to 36.
        length += plain ? 1 : 3;
    }
    return length;
}
