/*
 * Keeps the window's remembered state in an INI file through QSettings. LoadSettings starts from
 * UserSettings defaults and replaces each value only when the file's entry passes its own check,
 * so a bad entry costs just that entry. A file that is too large or cannot be read is renamed
 * aside by SetAside. SaveSettings writes every key and flushes with sync. MergeHistory folds one
 * window's HistoryChange over the list read back from disk, before that list is saved.
 */
#include "Settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>

#include "Criteria.h"
#include "Pager.h"

namespace {
// Kept as qsizetype so it compares with QStringList sizes and feeds mid() without casts.
constexpr auto kMaxKeywords = static_cast<qsizetype>(KeywordHistory::kKept);

void Warn(const char* what, const QString& file, const char* then) {
    std::fprintf(stderr, "quellot: %s %s; %s\n", what,
                 QDir::toNativeSeparators(file).toLocal8Bit().constData(), then);
}

int InRange(const QSettings& s, const char* key, int low, int high, int fallback) {
    bool ok = false;
    int v = s.value(key).toInt(&ok);
    // A missing or non-numeric entry fails toInt and, like an out-of-range number, gives the
    // fallback.
    return ok && v >= low && v <= high ? v : fallback;
}
// A price as the boxes take it, written back in its shortest form.
QString PriceOrDefault(const QSettings& s, const char* key, const QString& fallback) {
    const int64_t cents = PriceCents(s.value(key).toString().toStdString());
    // PriceCents gives negative cents for text that is not a price, and then the default is kept.
    return cents < 0 ? fallback : QString::fromStdString(PriceText(cents));
}
}  // namespace

QString DefaultSettingsFile() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           "/Quellot/quellot.ini";
}

QStringList MergeHistory(QStringList onDisk, const HistoryChange& change) {
    if (change.cleared) onDisk.clear();
    // Each searched or forgotten keyword leaves the disk list first, so a searched one moves to
    // the front instead of appearing twice. onDisk [a,b,c] with searched [c,d] and forgotten [a]
    // leaves [b] and gives [c,d,b].
    for (const QString& k : change.forgotten + change.searched) onDisk.removeAll(k);
    QStringList out = change.searched + onDisk;
    // This catches repeats within searched itself.
    out.removeDuplicates();
    out.removeAll(QString());
    return out.mid(0, kMaxKeywords);
}

namespace {
// Moved out of the way, so that the next save writes a file that can be read again.
void SetAside(const QString& file, const char* why) {
    const QString aside = file + ".bad";
    // An older .bad would make the rename fail, so it is removed first. If the rename still fails,
    // only the warning's wording changes.
    QFile::remove(aside);
    const bool moved = QFile::rename(file, aside);
    Warn(why, file,
         moved ? "it is kept as .bad beside it; the defaults are used" : "the defaults are used");
}
}  // namespace

UserSettings LoadSettings(const QString& file) {
    UserSettings out;
    // A missing file, as on a first run, gives the defaults with no warning.
    if (file.isEmpty() || !QFileInfo::exists(file)) return out;
    if (QFileInfo(file).size() > kMaxSettingsBytes) {
        SetAside(file, "the settings file is too large to be ours:");
        return out;
    }
    QSettings s(file, QSettings::IniFormat);
    if (s.status() != QSettings::NoError || !QFileInfo(file).isReadable()) {
        SetAside(file, s.status() == QSettings::FormatError
                           ? "cannot read the damaged settings file"
                           : "cannot read the settings file");
        return out;
    }
    const UserSettings d;
    // Kept most recent first; files of earlier versions kept the oldest first.
    QStringList kept = s.value("history/recent").toStringList();
    // The old oldest-first key is read, and reversed, only when the new key is absent.
    if (!s.contains("history/recent")) {
        kept = s.value("history/keywords").toStringList();
        std::reverse(kept.begin(), kept.end());
    }
    // Drops empties, repeats and anything past kMaxKeywords while keeping the order.
    for (const QString& k : kept)
        if (!k.isEmpty() && !out.keywords.contains(k) && out.keywords.size() < kMaxKeywords)
            out.keywords << k;
    out.sortIndex = InRange(s, "filters/sort", 0, 4, d.sortIndex);
    out.startCreditIndex = InRange(s, "filters/startCredit", 0, 19, d.startCreditIndex);
    out.endCreditIndex = InRange(s, "filters/endCredit", 0, 19, d.endCreditIndex);
    out.areaIndex = InRange(s, "filters/area", 0, 62, d.areaIndex);
    out.viewIndex = InRange(s, "filters/view", 0, 1, d.viewIndex);
    // Only the exact string "true" counts; anything else, missing included, is false.
    out.guarantee = s.value("filters/guarantee").toString() == "true";
    out.startPrice = PriceOrDefault(s, "filters/startPrice", d.startPrice);
    out.endPrice = PriceOrDefault(s, "filters/endPrice", d.endPrice);
    QRect g = s.value("window/geometry").toRect();
    // An invalid or oversized rectangle is ignored, which leaves geometry invalid.
    if (g.isValid() && g.width() < 20000 && g.height() < 20000) out.geometry = g;
    return out;
}

bool SaveSettings(const QString& file, const UserSettings& v) {
    // An empty file name means there is nowhere to keep the settings, and that counts as success.
    if (file.isEmpty()) return true;
    if (!QDir().mkpath(QFileInfo(file).absolutePath())) {
        Warn("cannot make the folder of", file, "nothing is kept");
        return false;
    }
    QSettings s(file, QSettings::IniFormat);
    // The old key is dropped so the file holds a single history.
    s.remove("history/keywords");
    s.setValue("history/recent", v.keywords);
    s.setValue("filters/sort", v.sortIndex);
    s.setValue("filters/startCredit", v.startCreditIndex);
    s.setValue("filters/endCredit", v.endCreditIndex);
    s.setValue("filters/area", v.areaIndex);
    s.setValue("filters/view", v.viewIndex);
    // Written as strings, matching the exact comparison LoadSettings makes.
    s.setValue("filters/guarantee", v.guarantee ? "true" : "false");
    s.setValue("filters/startPrice", v.startPrice);
    s.setValue("filters/endPrice", v.endPrice);
    // An invalid frame is not written, so a frame kept earlier stays in the file.
    if (v.geometry.isValid()) s.setValue("window/geometry", v.geometry);
    // Flushes now, so that a write failure shows up in status() below.
    s.sync();
    if (s.status() != QSettings::NoError) {
        Warn("cannot write", file, "nothing is kept");
        return false;
    }
    return true;
}
