#pragma once
// What the window remembers between runs: the keyword history, the last filters and view, and
// its place. Kept in an INI file in the user's configuration folder; a damaged or unreadable
// file gives the defaults and a line on standard error, never a failed start.

#include <QRect>
#include <QString>
#include <QStringList>

struct UserSettings {
    QStringList keywords;  // most recent first, as the history list shows them
    int sortIndex = 0;
    int startCreditIndex = 4;
    int endCreditIndex = 19;
    int areaIndex = 0;
    int viewIndex = 0;
    bool guarantee = false;
    QString startPrice = "0";  // as the price boxes show them: "9.9", "120"
    QString endPrice = "999999999";
    QRect geometry;  // the window's frame; invalid when none was kept
};

// What one window changed in the keyword history since it last wrote the file.
struct HistoryChange {
    QStringList searched;  // most recent first
    QStringList forgotten;
    bool cleared = false;
};
// The history to write: the file's as it stands now (another window may have written it
// since), this window's changes over it, the newest first and at most the history's size.
QStringList MergeHistory(QStringList onDisk, const HistoryChange& change);

// A larger file is no settings file of ours, and reading it would slow every start.
inline constexpr qint64 kMaxSettingsBytes = 1 << 20;

// $XDG_CONFIG_HOME/Quellot/quellot.ini (~/.config when unset).
QString DefaultSettingsFile();
// Values outside their lists' ranges fall back to their defaults one by one. A file that
// cannot be read, is damaged or is too large is set aside as FILE.bad (the defaults are used
// and the next save writes a new one).
UserSettings LoadSettings(const QString& file);
// False, with a line on standard error, when the file could not be written.
bool SaveSettings(const QString& file, const UserSettings& settings);
