#pragma once
// The result browser: a page that never scrolls by itself and hands every new window (links
// with target="_blank", window.open) to the user's own browser.

#include <QWebEnginePage>
#include <QWebEngineView>

#include "Text.h"

class BrowserPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit BrowserPage(QObject* parent);

protected:
    QWebEnginePage* createWindow(WebWindowType type) override;
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
};

// What the browser shows instead of a page the engine would not load in one piece.
inline constexpr const char* kPageTooLargeText = "这一页的内容太多，无法显示。";

// Replaces the browser's document with the page (GBK), without navigating; nothing happens
// while the browser holds no document yet. A page too large for the engine is not handed to
// it, which would leave the browser blank: it shows kPageTooLargeText, and false is returned.
bool LoadHtml(QWebEngineView* browser, const Text& html);
// Marks the browser as holding a document (the blank start page).
void NavigateBlank(QWebEngineView* browser);
// Before the browser engine starts: lets a page's content reach screen readers, which the
// engine keeps from them on Linux unless told (the results would be one empty document). It
// costs nothing while no screen reader listens.
void EnablePageAccessibility();
