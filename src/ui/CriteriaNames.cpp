/*
 * Builds the words a tab's search criteria are shown with. SortNames and CreditName turn stored
 * list indexes into words, falling back to a default word when an index lies outside the lists.
 * TabToolTip puts one escaped Line row per criterion into a nowrap table, passing the TAB's GBK
 * fields through FromGbk first. TabAccessibleName flattens that same HTML back to plain words.
 */
#include "CriteriaNames.h"

#include <QTextDocumentFragment>

#include "GbkText.h"

namespace {
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

// Only the value is escaped, so a keyword such as "<b>" shows as typed; labels are fixed literals.
QString Line(const char* label, const QString& value) {
    return "<tr><td>" + Q(label) + "</td><td>" + value.toHtmlEscaped() + "</td></tr>";
}

// An empty price text means no limit, so the no-limit word is shown rather than an empty cell.
QString PriceOf(const Text& price) { return price.empty() ? Q("不限") : FromGbk(price); }
}  // namespace

const QStringList& SortNames() {
    static const QStringList names{Q("默认排序"), Q("价格从低到高"), Q("价格从高到低"),
                                   Q("信用从高到低"), Q("销量从高到低")};
    return names;
}

QString CreditName(int index) {
    static const char* const numbers[] = {"一", "二", "三", "四", "五"};
    static const char* const marks[] = {"心", "钻", "冠", "皇冠"};
    // There are twenty levels. Anything outside 0..19 gives the no-limit word, which also keeps
    // index / 5 within the four marks.
    if (index < 0 || index >= 20) return Q("不限");
    // index % 5 picks the count and index / 5 the mark: index 7 gives numbers[2] with marks[1].
    return Q(numbers[index % 5]) + Q(marks[index / 5]);
}

QString TabToolTip(const TAB& t, const QStringList& categoryPath, const QString& region) {
    // An out-of-range SortIndex shows the first sort name rather than reading past SortNames.
    const int sort = t.SortIndex;
    QString page = QString::number(t.PageNo) + " / " + QString::number(t.PageCount);
    if (!t.TotalResults.empty()) page += Q("（共 %1 件）").arg(FromGbk(t.TotalResults));
    // A table keeps the values in one column; nowrap keeps a long keyword on its line.
    return "<table style='white-space:nowrap'>" +
           Line("关键字：", t.Keyword.empty() ? Q("（无）") : FromGbk(t.Keyword)) +
           Line("类目：", categoryPath.isEmpty() ? Q("所有类目") : categoryPath.join(" > ")) +
           Line("价格：", PriceOf(t.StartPrice) + " - " + PriceOf(t.EndPrice)) +
           Line("信用：", CreditName(t.StartCreditIndex) + " - " + CreditName(t.EndCreditIndex)) +
           Line("所在：", region) + Line("消保：", t.Guarantee ? Q("是") : Q("否")) +
           Line("排序：",
                sort >= 0 && sort < SortNames().size() ? SortNames()[sort] : Q("默认排序")) +
           Line("显示：", t.ViewIndex == 1 ? Q("大图显示") : Q("列表显示")) + Line("页：", page) +
           "</table>";
}

QString TabAccessibleName(const QString& toolTip) {
    // simplified() collapses the whitespace left between cells and rows into single spaces.
    return QTextDocumentFragment::fromHtml(toolTip).toPlainText().simplified();
}
