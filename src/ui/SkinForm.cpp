/*
 * Draws a title bar of its own inside a frameless window, and a message dialog that uses it.
 * SkinForm lays out a system-menu button, the caption and three frame buttons in one row. Their
 * clicks become signals for the owning window to act on: MenuRequested with a screen point,
 * MinimiseRequested, MaximiseToggled and CloseRequested. It follows the window's title and moves
 * the window when dragged. SkinMessage puts a SkinForm showing only its close button above an
 * icon, the plain text and an OK button.
 */
#include "SkinForm.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>

#include "Pictures.h"

namespace {
// The "class" property lets the sheet's .FrameButton rules style every frame button.
QToolButton* FrameButton(QWidget* parent, const char* name, const QPixmap& glyph) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setProperty("class", "FrameButton");
    b->setIcon(QIcon(glyph));
    b->setIconSize(glyph.size());
    b->setFixedSize(22, 20);
    // Clicking a frame button leaves keyboard focus where it was in the window.
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(true);
    return b;
}
}  // namespace

SkinForm::SkinForm(QWidget* window) : QWidget(window), FWindow(window) {
    setObjectName("bsBusinessSkinForm1");
    setAttribute(Qt::WA_StyledBackground);
    // Sized to the window's width at construction, kCaptionHeight tall, at the top-left.
    setGeometry(0, 0, window->width(), kCaptionHeight);
    FMenuButton = FrameButton(this, "FrameMenu", pictures::AppIcon(18));
    FCaption = new QLabel(window->windowTitle(), this);
    FCaption->setObjectName("FormCaption");
    // Presses on the caption pass through to SkinForm's own mouse handlers, so the caption drags
    // the window too.
    FCaption->setAttribute(Qt::WA_TransparentForMouseEvents);
    FMinimise = FrameButton(this, "FrameMinimise", pictures::MinimiseGlyph());
    FMaximise = FrameButton(this, "FrameMaximise", pictures::MaximiseGlyph());
    FClose = FrameButton(this, "FrameClose", pictures::CloseGlyph());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->setSpacing(2);
    row->addWidget(FMenuButton);
    row->addWidget(FCaption, 1);
    row->addWidget(FMinimise);
    row->addWidget(FMaximise);
    row->addWidget(FClose);
    connect(FMenuButton, &QToolButton::clicked, this, [this] {
        // The menu point is the button's bottom-left corner in screen coordinates, so the menu
        // opens just below it.
        emit MenuRequested(FMenuButton->mapToGlobal(QPoint(0, FMenuButton->height())));
    });
    connect(FMinimise, &QToolButton::clicked, this, &SkinForm::MinimiseRequested);
    connect(FMaximise, &QToolButton::clicked, this, &SkinForm::MaximiseToggled);
    connect(FClose, &QToolButton::clicked, this, &SkinForm::CloseRequested);
    // Keeps the caption in step with later setWindowTitle calls.
    connect(window, &QWidget::windowTitleChanged, FCaption, &QLabel::setText);
    // A right click on the system-menu button opens the menu as a left click does.
    FMenuButton->installEventFilter(this);
}

bool SkinForm::eventFilter(QObject* watched, QEvent* e) {
    if (watched == FMenuButton && e->type() == QEvent::ContextMenu) {
        emit MenuRequested(FMenuButton->mapToGlobal(QPoint(0, FMenuButton->height())));
        // Returning true keeps the button from handling the context menu event itself.
        return true;
    }
    return QWidget::eventFilter(watched, e);
}

void SkinForm::mousePressEvent(QMouseEvent* e) {
    // A right press anywhere on the bar that reaches here opens the menu at the pointer.
    if (e->button() == Qt::RightButton) {
        // Where a taskbar button's menu would come from on other systems.
        emit MenuRequested(e->globalPosition().toPoint());
        return;
    }
    if (e->button() != Qt::LeftButton) return;
    // The platform moves the window where it can (a window manager's own move, snapping and
    // all); without one the bar moves it by itself.
    QWindow* handle = FWindow->windowHandle();
    // When the platform takes over the move, FDragging stays false and the move handler does
    // nothing.
    if (handle && handle->startSystemMove()) return;
    FDragging = true;
    // A press at (500,300) with the window at (400,280) stores (100,20); a move to (600,310) then
    // puts the window at (500,290).
    FDragOffset = e->globalPosition().toPoint() - FWindow->pos();
}

void SkinForm::mouseMoveEvent(QMouseEvent* e) {
    if (FDragging) FWindow->move(e->globalPosition().toPoint() - FDragOffset);
}

void SkinForm::mouseReleaseEvent(QMouseEvent*) { FDragging = false; }

void SkinForm::mouseDoubleClickEvent(QMouseEvent* e) {
    // Only while the maximise button is visible, so SkinMessage, which hides it, ignores double
    // clicks.
    if (e->button() == Qt::LeftButton && FMaximise->isVisible()) emit MaximiseToggled();
}

SkinMessage::SkinMessage(QWidget* parent, const QString& title, const QString& text,
                         QStyle::StandardPixmap glyph)
    : QDialog(parent) {
    setObjectName("SkinMessage");
    // Frameless, so the SkinForm is its only title bar.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setWindowTitle(title);
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    // No top margin keeps the bar flush with the top, while the side and bottom margins let the
    // dialog's own background show as a border.
    column->setContentsMargins(SkinForm::kBorder, 0, SkinForm::kBorder, SkinForm::kBorder);
    column->setSpacing(0);
    FFrame = new SkinForm(this);
    FFrame->setFixedHeight(SkinForm::kCaptionHeight);
    FFrame->SystemMenuButton()->hide();
    FFrame->MinimiseButton()->hide();
    FFrame->MaximiseButton()->hide();
    // The close button dismisses the dialog as rejected.
    connect(FFrame, &SkinForm::CloseRequested, this, &QDialog::reject);
    column->addWidget(FFrame);
    auto* body = new QWidget(this);
    body->setObjectName("SkinMessageBody");
    body->setAttribute(Qt::WA_StyledBackground);
    auto* grid = new QVBoxLayout(body);
    grid->setContentsMargins(16, 14, 16, 10);
    auto* row = new QHBoxLayout;
    auto* icon = new QLabel(body);
    icon->setPixmap(style()->standardIcon(glyph).pixmap(32, 32));
    row->addWidget(icon, 0, Qt::AlignTop);
    FText = new QLabel(text, body);
    // Plain text, so any markup in the message shows as typed.
    FText->setTextFormat(Qt::PlainText);
    row->addWidget(FText, 1);
    grid->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, body);
    buttons->setCenterButtons(true);
    // The box has only OK, and accepting it closes the dialog as accepted.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    grid->addWidget(buttons);
    column->addWidget(body);
}
