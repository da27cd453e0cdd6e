#pragma once
// The main window: criteria bar, category tree, search tabs with the result browser, pager.
// It is glue: the search logic lives in the session layer, the service talks in the service layer.

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>
#include <QWebEngineView>
#include <QWheelEvent>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "Criteria.h"
#include "MyScrollBar.h"
#include "Pager.h"
#include "PriceBox.h"
#include "ServiceWorker.h"
#include "Settings.h"
#include "Tabs.h"
#include "Taobao_Itemcats.h"
#include "Taobaoke_Items.h"
#include "WindowMessages.h"
#include "myupdate.h"
#include "ok.h"

class QAccessibleInterface;

// The private window messages arrive as posted events of these types.
QEvent::Type MessageEvent(int message);

// The client area inside the window's own frame: the design's size, and the least it takes
// (the criteria bar whole, beside a narrower tree).
inline constexpr QSize kClientSize(944, 673);
inline constexpr QSize kMinClientSize(861, 520);
// The whole window, frame included, around a client area of this size.
QSize WindowSizeFor(QSize client);

// The window's caption whenever no search or update is under way.
inline constexpr const char* kWindowCaption = "Quellot";

// Where the window goes on a screen: centred, then 10 pixels left and 15 up.
QPoint CenteredPosition(QSize screen, QSize window);
// The same inside a screen's available area (without panels and docks), moved as little as
// needed to keep the window inside it, its caption first when it is too big.
QPoint PlacedPosition(QRect available, QSize window);
// The place a window the user left at kept takes now: kept, at least least in size, when it
// lies whole on one of the screens' areas; invalid otherwise.
QRect KeptPlace(QRect kept, const QList<QRect>& areas, QSize least);
// The least the window takes on a screen with this available area: the design's least where it
// fits, never more than the area (below the least, the result page gets shorter and scrolls).
QSize LeastWindowSize(QRect available);
// The window's place and size at start-up on a screen with this available area.
QRect StartGeometry(QRect available);

// The property that marks a picture the user clicks as a button, and what screen readers are
// told of such a picture: a button (QAccessible's factory signature).
inline constexpr const char* kPictureButton = "pictureButton";
QAccessibleInterface* PictureButtonAccessibility(const QString& className, QObject* object);

// An item's title as its page shows it, as plain text.
QString ItemTitleText(const Tbk_Items_Info& item);

// What the user is told when a search fails for this reason.
QString SearchFailedText(Failure reason);
inline constexpr const char* kSearchFailedCaption = "搜索失败";
inline constexpr const char* kKeywordTooLongText =
    "关键字太长：最多 200 个字节（约 66 个汉字），请缩短后再搜索。";
inline constexpr const char* kNothingFoundText = "很抱歉，没有搜索到相关数据  ╮(╯▽╰)╭";

// Captions and rows while the service is asked.
inline constexpr const char* kConnectingCaption = "正在连接服务器……";
inline constexpr const char* kLoadingRow = "加载中…";
inline constexpr const char* kTopLevelFailedRow = "分类加载失败，按 F5 重试";

// Milliseconds from now until deadline; negative once it has passed.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline);

// A row standing for children not loaded yet.
bool IsPlaceholder(const QTreeWidgetItem* item);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The start-up sequence; the main block runs it right after construction. It returns at
    // once: the service's answers are waited for off the window thread.
    void FormCreate();
    // From FormCreate until the software information has been answered (or has failed).
    bool Starting() const { return FStarting; }
    // The caption the update decision gave.
    QString StartCaption() const { return FStartCaption; }
    // The bound of the whole start-up's asking; tests make it short.
    void SetStartupBound(std::chrono::milliseconds bound) { FStartupBound = bound; }
    // The top level of the category tree is in (not the root alone).
    bool TopLevelLoaded() const { return FTopLevel == TreeState::Loaded; }
    // Some part of the tree is being asked for.
    bool TreeBusy() const { return FTopLevel == TreeState::Loading || !FLoadingNodes.empty(); }
    // Gives up the running search: its transfer ends, the controls come back, its answer is
    // dropped.
    void CancelSearch();
    // True while a search runs that the user may cancel.
    bool SearchRunning() const { return !FSearch.Idle() || FLaunchPending; }

    // Where the window keeps what it remembers between runs; empty (as in tests): nothing.
    QString SettingsFile;
    // What this program is, for the update decision: the build's own unless the main block
    // (or a test standing in for another release) says otherwise.
    Text RunningVersion = BuiltInVersion;
    uint64_t RunningRelease = BuiltInRelease;

    // Shown when a search finds nothing, and when it fails with the reason; tests put their
    // own in their place.
    std::function<void()> NothingFoundBox;
    std::function<void(Failure)> SearchFailedBox;
    // Shown, instead of a search, for a keyword longer than the service takes.
    std::function<void()> KeywordTooLongBox;
    // Asks whether an update may replace an existing file; true for Yes.
    std::function<bool(const std::string& fileName)> ReplaceFileBox;
    // Ends the program once an update has started the new version.
    std::function<void()> Quit;

    // Controls, by their form names.
    class SkinForm* bsBusinessSkinForm1;  // the frame: caption bar and its buttons
    QWidget* FClient;                     // everything inside the frame
    QWidget* bsSkinPanel1;
    QLabel* bsSkinStdLabel1;
    QComboBox* bsSkinComboBox1;
    QComboBox* bsSkinComboBoxEx3;
    QLabel* bsSkinStdLabel2;
    PriceBox* bsSkinSpinEdit1;
    PriceBox* bsSkinSpinEdit2;
    QCheckBox* bsSkinCheckRadioBox1;
    QLabel* bsSkinLinkImage1;
    QLabel* bsSkinStdLabel3;
    QComboBox* bsSkinComboBoxEx1;
    QComboBox* bsSkinComboBoxEx2;
    QLabel* bsSkinStdLabel4;
    QComboBox* bsSkinComboBox3;
    QComboBox* bsSkinComboBox4;
    QLabel* Image1;
    QLabel* Image2;
    QWidget* bsSkinNotebook1;
    QTreeWidget* bsSkinTreeView1;
    QTabBar* bsSkinTabControl1;
    QWebEngineView* web;
    QWebEngineView* webCount;
    TMyScrollBar* ScrollBar;
    QPushButton* IndexBut;
    QPushButton* BackBut;
    QComboBox* ComboBoxPage;
    QPushButton* NextBut;
    QPushButton* TailBut;
    QLabel* FoundLabel;
    QPushButton* Button1;
    QMenu* bsSkinPopupMenu2;
    QAction* N2;
    QAction* N3;
    QAction* N4;

    // Components.
    TTaobaoke_Items Taobaoke_Items1;
    TTaobao_Itemcats Taobao_Itemcats1;
    TOK ok1;
    TMyUpdate MyUpdate1;

    // State a caller may look at.
    const TabList& Tabs() const { return FTabList; }
    int PageNo() const { return FPageNo; }
    // No search runs and none has a result waiting to be handled.
    bool SearchIdle() const { return FSearch.Idle() && !FAwaitingResult; }
    const KeywordHistory& History() const { return FHistory; }

    // Searches and their steps.
    void StartSearch();
    // The active tab's search at FPageNo: of the tab's catalogue, or of the service's latest
    // (a refresh).
    void SearchPage(bool latest = false);
    void ShowTab(int Index);
    void UpdatePager();
    void SetControlsEnabled(bool Enabled);
    void RenderPage();
    Criteria ReadCriteria() const;

    // Handlers bound to the controls.
    void Button1Click() { StartSearch(); }
    // The search picture searches, or stops the search that runs.
    void bsSkinLinkImage1Click() { SearchRunning() ? CancelSearch() : StartSearch(); }
    void IndexButClick();
    void BackButClick();
    void NextButClick();
    void TailButClick();
    void ComboBoxPageChange(int index);
    void bsSkinComboBoxEx3Change(int index);
    void bsSkinComboBox4Change(int index);
    void bsSkinTabControl1Change(int index);
    void bsSkinTabControl1Close(int Index, bool& CanClose);
    void MenuItem1Click();
    void bsSkinTreeView1Change();
    void N2Click();
    void N3Click();
    void N4Click();
    void bsBusinessSkinForm1Minimize();
    void bsBusinessSkinForm1Restore();
    void Image1Click();
    void Image2Click();
    // A short word to the user in the caption, which comes back after kNoticeMs.
    void Notice(const QString& text);
    static constexpr int kNoticeMs = 4000;
    // Fills the screen's available area, or goes back to where it was. Done by the window
    // itself: a frameless window gets no help from a window manager, and there may be none.
    void ToggleMaximised();
    bool Maximised() const { return FMaximised; }
    // Opens the window menu at a screen position.
    void ShowWindowMenu(const QPoint& at);

protected:
    bool event(QEvent* e) override;
    // What the window keeps is written as it closes, however it was asked to.
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void BuildControls();
    // Places every control for the window's present size: the tree and the result browser
    // take what the design's size leaves over.
    void LayOut();
    Qt::Edges EdgesAt(QPoint at) const;
    QRect FNormalGeometry;  // where a maximised window goes back to
    bool FMaximised = false;
    QWidget* FResultPanel = nullptr;
    QWidget* FPagerBar = nullptr;
    QWidget* FTreePage = nullptr;
    Qt::Edges FResizing;  // the edges a drag without a window manager moves
    QRect FResizeStart;
    QPoint FResizeFrom;
    void BuildCriteriaBar(QWidget* bar);
    void BuildPager(QWidget* bar);
    void BindEvents();
    // Names and labels for screen readers (Unit1Access.cpp).
    void NameControls();
    // The keyboard's order and keys (Unit1Keys.cpp).
    void SetUpKeyboard();
    int KeyboardPlaceOf(QWidget* w) const;
    bool MoveFocusAlong(QWidget* from, bool forward);
    void MoveToPart(QWidget* from, bool forward);
    void SwitchTab(int by);
    bool NavigationKey(QObject* target, QKeyEvent* k);
    bool PictureKey(QObject* target, QKeyEvent* k);
    bool PageEnter(QObject* target, QKeyEvent* k);
    // The item menu and copying in the page (Unit1ItemMenu.cpp): locate is a script expression
    // for the element the menu is for; the menu shows at the pointer, or on the item.
    bool PageMenuEvent(QObject* target, QEvent* e);
    void ItemMenuAt(const QString& locate, std::optional<QPoint> pointer);
    void ShowItemMenu(int index, const QString& selection, QPoint at);
    // Application-wide: keys and right clicks never reach the page, the wheel steps the bar.
    bool ApplicationEvents1Message(QObject* target, QEvent* e);
    bool InsideBrowser(QObject* target) const;
    bool PressEffect(QObject* target, QEvent* e);
    // The picture button an event is for (none: nullptr), and what its click does.
    QLabel* PictureButtonOf(QObject* target) const;
    void ClickPicture(QLabel* picture);
    bool WheelFilter(QObject* target, QWheelEvent* e);
    bool EnterClicksDefault(QObject* target, QKeyEvent* k);
    bool ServiceKey(QObject* target, QKeyEvent* k);
    bool ScrollKey(QObject* target, QKeyEvent* k);
    bool BrowserHistoryKey(QObject* target, QKeyEvent* k) const;
    void UpdateMenuState();

    // What a running search was started with; its result is filed under this, whatever the
    // controls and the tab strip show by the time it arrives.
    struct SearchTicket {
        Criteria criteria;
        int pageNo = 1;
        bool pageSearch = false;
        uint64_t tabSerial = 0;  // a page search's tab
        Text catalogue;          // a page search's: the catalogue of the tab's pages
    };
    void LaunchWorker();
    void RunSearch(Criteria criteria, int pageNo, const Text& catalogue);
    void RequestPage(int page);
    void WMSearchDone();
    void WMSearchFailed();
    // A search that ended with nothing to show: tell the user, give the controls back.
    void EndWithoutResult(const std::function<void()>& tell);
    // The search picture shows whether a click searches or stops the search.
    void ShowSearchRunning(bool running);
    // True, once, for the answer of a search the user stopped.
    bool DropCancelledResult();
    void WMUpdateDone();
    void WMUpdateFailed();
    void ShowMessage(const QString& title, const QString& text,
                     QStyle::StandardPixmap icon = QStyle::SP_MessageBoxQuestion);
    bool AskReplaceOnUiThread(const std::string& fileName);
    void StoreSearch();
    void WriteCriteria(const Criteria& c);
    // The keyword history (Unit1History.cpp): kept, shown in the box's list, an entry taken
    // out with Shift+Delete there, all of it cleared from the box's menu.
    void RememberKeyword(const Text& keyword);
    void ShowHistory();
    void ForgetKeyword(const QString& keyword);
    void ClearHistory();
    bool HistoryEvent(QObject* target, QEvent* e);
    // Asks the active tab's search again at page (0: the page it shows).
    void RefreshTab(int page);
    void CloseTabAt(int index);
    // Each tab's tooltip, and the close buttons' state.
    void RefreshTabStrip();

    void BindScrollBar();
    void SetUpTree();
    void AddRootNode();
    void LoadTopLevel();
    // The criteria a tab was searched with, as the controls would give them.
    Criteria TabCriteria(const TAB& t) const;
    void RemoveTopLevelPlaceholders();
    void TopLevelArrived(bool ok, const std::vector<Tb_Itemcats_Info>& cats);
    void ChildrenArrived(QTreeWidgetItem* node, bool ok, const std::vector<Tb_Itemcats_Info>& cats);
    std::vector<Tb_Itemcats_Info> FetchCategories(const Text& baseUrl, const Text& parent,
                                                  int entries, int timeLeftMs, bool& ok);
    void AskSoftInfo();
    void SoftInfoArrived(const SOFT_INFO& info, const Text& baseUrl);
    void bsSkinTreeView1Expanding(QTreeWidgetItem* Node);
    QTreeWidgetItem* AddCategoryNode(QTreeWidgetItem* parent, const Tb_Itemcats_Info& cat,
                                     int32_t id, int picture);
    Tb_Itemcats_Cond CategoryRequest(const Text& baseUrl, const Text& parent) const;
    void SetDefaultFilters();
    // What was kept from the last run, over the defaults; and what to keep from this one.
    void RestoreSettings();
    void KeepSettings();
    QRect FKeptGeometry;
    void CenterWindow();
    // The least size for the screen the window is on, and the window back inside its area.
    void FitToScreen(QScreen* screen);
    void ShowStartPages();

    TabList FTabList;
    KeywordHistory FHistory;
    SearchGate FSearch;
    std::thread FWorker;
    SearchTicket FTicket;
    bool FAwaitingResult = false;  // from a search's start until its message is handled
    ATbk_Items_Info* FResults = nullptr;
    Failure FSearchFailure = Failure::None;  // written by the worker before its message
    Text FResultCatalogue;                   // the same: the catalogue that answered
    int FPageNo = 1;
    bool FSearchOnSelect = true;
    int FTabAtPointer = -1;
    HistoryChange FHistoryChange;          // the history's changes not written yet
    std::vector<QWidget*> FKeyboardOrder;  // every control the keyboard visits, in its order
    QPoint FMenuPoint;
    QVector<QPixmap> FCategoryIcons;       // ImageList3
    QTreeWidgetItem* FLastNode = nullptr;  // the last category node selected
    QLabel* FPressedPicture = nullptr;     // the picture button held down, moved by the press
    bool FPressWasDouble = false;
    QPointer<QWidget> FFocusBeforeSearch;  // the control that had the focus when a search began
    int FWheelRemainder = 0;  // wheel turns smaller than a notch, kept for the next event

    // Start-up and the category tree, asked on the service worker.
    ServiceWorker FServiceWorker;
    bool FStarting = false;
    QString FStartCaption;
    std::chrono::milliseconds FStartupBound{30000};
    std::chrono::steady_clock::time_point FStartupDeadline;
    Text FWorkerBaseUrl;  // the address the software information settled on; worker only
    enum class TreeState { NotLoaded, Loading, Loaded };
    TreeState FTopLevel = TreeState::NotLoaded;
    std::unordered_set<QTreeWidgetItem*> FLoadingNodes;  // their children asked for

    // A cancelled search: launched or not yet, and the answers still to be dropped.
    bool FLaunchPending = false;
    bool FShownOnce = false;
    int FDroppedResults = 0;
};
