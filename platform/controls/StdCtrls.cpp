/*
 * Wraps Qt widgets as labels, frames, boxes, bevels, buttons, a combo box and a line edit, which
 * the rest of the program drives through captions, bounds and event members. A constructor creates
 * the Qt widget, sets its default size and calls ApplyBounds; setters then keep a design value in
 * a field, hand it to the widget, or both. User actions come back as Qt signals that run OnChange
 * or Click inside Guard, while calls from code mostly stay silent. The label and the scroll box
 * also compute geometry of their own, so their setters must end in the routine that fits them
 * again.
 */
#include "platform/controls/StdCtrls.h"
#include "platform/app/Application.h"
#include "platform/app/Form.h"
#include "platform/controls/Accessible.h"
#include "platform/controls/FilteredLineEdit.h"
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QToolButton>

namespace {

// Gives the horizontal flag alone. Callers combine it with a vertical one, because Qt's
// setAlignment replaces both axes at once.
Qt::Alignment ToQt(TAlignment a)
{
    switch (a) {
    case taRightJustify: return Qt::AlignRight;
    case taCenter: return Qt::AlignHCenter;
    default: return Qt::AlignLeft;
    }
}

Qt::Alignment ToQt(TTextLayout l)
{
    switch (l) {
    case tlCenter: return Qt::AlignVCenter;
    case tlBottom: return Qt::AlignBottom;
    default: return Qt::AlignTop;
    }
}

// Runs an event handler through the application's RunGuarded. While there is no Application object
// the handler is dropped, not run unguarded.
void Guard(const std::function<void()>& f)
{
    if (Application)
        Application->RunGuarded(f);
}

// A frame that paints a caption inside itself. The fields are plain data, so whoever changes one
// must call update() afterwards to have it shown.
class TPanelWidget : public QFrame {
public:
    String Caption;
    Qt::Alignment Align = Qt::AlignHCenter;

protected:
    void paintEvent(QPaintEvent* e) override
    {
        // The frame is drawn first and the caption goes inside contentsRect, which leaves out the
        // frame's own width, so the text is centred between the bevels.
        QFrame::paintEvent(e);
        if (Caption.isEmpty())
            return;
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(contentsRect(), static_cast<int>(Align | Qt::AlignVCenter), Caption);
    }
};

// Draws a bevel from dark and light palette lines. Lowered puts the dark colour first (top and
// left), raised swaps the two, and one set of drawing code serves both styles.
class TBevelWidget : public QWidget {
public:
    TBevelShape Shape = bsBox;
    TBevelStyle Style = bsLowered;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QColor dark = palette().color(QPalette::Dark);
        const QColor light = palette().color(QPalette::Light);
        const QColor c1 = Style == bsLowered ? dark : light;
        const QColor c2 = Style == bsLowered ? light : dark;
        // These are the last pixel's coordinates, not sizes: a widget 50 wide has w = 49.
        const int w = width() - 1, h = height() - 1;
        auto hline = [&](int y, const QColor& a, const QColor& b) {
            p.setPen(a);
            p.drawLine(0, y, w, y);
            p.setPen(b);
            p.drawLine(0, y + 1, w, y + 1);
        };
        auto vline = [&](int x, const QColor& a, const QColor& b) {
            p.setPen(a);
            p.drawLine(x, 0, x, h);
            p.setPen(b);
            p.drawLine(x + 1, 0, x + 1, h);
        };
        switch (Shape) {
        case bsBox:
            p.setPen(c1);
            p.drawLine(0, 0, w, 0);
            p.drawLine(0, 0, 0, h);
            p.setPen(c2);
            p.drawLine(0, h, w, h);
            p.drawLine(w, 0, w, h);
            break;
        case bsFrame:
            p.setPen(c1);
            // Two outlines, one pixel apart, make the groove. A drawn rectangle covers one pixel
            // more than its width, so at 50 pixels (w = 49) the first spans 0 to 48 and the second
            // 1 to 49, just inside the widget.
            p.drawRect(0, 0, w - 1, h - 1);
            p.setPen(c2);
            p.drawRect(1, 1, w - 1, h - 1);
            break;
        case bsTopLine: hline(0, c1, c2); break;
        // The line is two pixels thick, so it starts at h - 1: in a height of 50 it fills rows 48
        // and 49.
        case bsBottomLine: hline(h - 1, c1, c2); break;
        case bsLeftLine: vline(0, c1, c2); break;
        case bsRightLine: vline(w - 1, c1, c2); break;
        case bsSpacer: break;
        }
    }
};

} // namespace

// ---- TLabel ---------------------------------------------------------------

TLabel::TLabel(TComponent* AOwner) : TControl(AOwner, new QLabel)
{
    auto* l = static_cast<QLabel*>(FWidget.data());
    // Plain text keeps Qt from reading a caption that looks like markup as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setFocusPolicy(Qt::NoFocus);
    FWidth = 65;
    FHeight = 13;
    ApplyBounds();
}

TLabel::~TLabel() = default;

void TLabel::SetCaption(const String& caption)
{
    // Compared before the field is overwritten, so that setting the same caption again is not
    // announced a second time.
    const bool changed = caption != FCaption;
    FCaption = caption;
    static_cast<QLabel*>(FWidget.data())->setText(caption);
    // Read whole, even where the label shows it cut short.
    if (FEndEllipsis || FAnnounced)
        FWidget->setAccessibleName(caption);
    // AdjustSize may return without touching the bounds, for instance for a right-justified label
    // or an unchanged size. ApplyBounds still has to follow: it widens the right-justified label
    // and replaces the whole text set above by the fitted lines when the ellipsis is on.
    AdjustSize();
    ApplyBounds();
    if (FAnnounced && changed)
        AnnounceNotice(FWidget);
}

void TLabel::SetFocusControl(TWinControl* control)
{
    // The buddy is the widget that really takes the focus, as FocusWidget names it. A null control
    // removes the link.
    FFocusControl = control;
    static_cast<QLabel*>(FWidget.data())->setBuddy(control ? control->FocusWidget() : nullptr);
}

void TLabel::SetAnnounced(bool announced)
{
    FAnnounced = announced;
    MarkNotice(FWidget, announced);
    if (announced)
        FWidget->setAccessibleName(FCaption);
}

void TLabel::SetVisible(bool visible)
{
    // Worked out before the base call, while FVisible still tells the old state. Showing a label
    // that is already shown announces nothing, and neither does hiding it.
    const bool appears = visible && !FVisible;
    TControl::SetVisible(visible);
    // Qt tells a reader that the label is showing; the alert goes with it.
    if (FAnnounced && appears)
        AnnounceNotice(FWidget);
}

void TLabel::SetAutoSize(bool autoSize)
{
    FAutoSize = autoSize;
    AdjustSize();
}

void TLabel::FontChanged()
{
    AdjustSize();
    ApplyBounds();
}

// Sizes the label to its caption on one line. It leaves alone a right-justified label, which
// ApplyBounds widens instead, a word-wrapped one, which has no single line to measure, and one
// aligned by its parent.
void TLabel::AdjustSize()
{
    auto* l = static_cast<QLabel*>(FWidget.data());
    if (!FAutoSize || !l || FAlignment == taRightJustify || l->wordWrap() || GetAlign() != alNone)
        return;
    // From the font's metrics: QLabel's own size hint is still the old one while
    // a change of font is being told.
    const QFontMetrics fm = l->fontMetrics();
    // One pixel is added to the measured text: a caption of 80 pixels gives a width of 81. An
    // empty caption gets width 0 but keeps the height of a line.
    const QSize s(FCaption.isEmpty() ? 0 : fm.horizontalAdvance(FCaption) + 1, fm.height());
    if (s.width() != FWidth || s.height() != FHeight)
        SetBounds(FLeft, FTop, s.width(), s.height());
}

// Leaving right justification lets AdjustSize fit the label to its caption again; changing to it
// makes AdjustSize do nothing, and ApplyBounds then grows the label to the left.
void TLabel::SetAlignment(TAlignment alignment)
{
    FAlignment = alignment;
    static_cast<QLabel*>(FWidget.data())->setAlignment(ToQt(alignment) | ToQt(FLayout));
    AdjustSize();
    ApplyBounds();
}

void TLabel::SetLayout(TTextLayout layout)
{
    FLayout = layout;
    static_cast<QLabel*>(FWidget.data())->setAlignment(ToQt(FAlignment) | ToQt(layout));
}

// A designed width suits the designed font; where the system's font is wider, a
// right-justified label grows to the left so that its text is never cut. The
// design values (GetLeft, GetWidth) stay as set.
void TLabel::ApplyBounds()
{
    // The base places the widget first; the steps below read the size it really got.
    TControl::ApplyBounds();
    if (FWidget && FEndEllipsis)
        ShowFitted();
    if (!FWidget || FAlignment != taRightJustify || GetAlign() != alNone)
        return;
    const int needed = FWidget->fontMetrics().horizontalAdvance(FCaption) + 2;
    const QRect r = FWidget->geometry();
    // The right edge stays where it is. QRect::right() is left + width - 1, so a label at 100 with
    // width 50 has right 149; if the text needs 70, the new left is 149 + 1 - 70 = 80, and 80 to
    // 149 is covered. The widget alone is changed, not FLeft or FWidth.
    if (needed > r.width())
        FWidget->setGeometry(r.right() + 1 - needed, r.top(), needed, r.height());
}

void TLabel::SetWordWrap(bool wrap)
{
    static_cast<QLabel*>(FWidget.data())->setWordWrap(wrap);
}

void TLabel::SetEndEllipsis(bool ellipsis)
{
    FEndEllipsis = ellipsis;
    auto* l = static_cast<QLabel*>(FWidget.data());
    l->setWordWrap(false); // the lines are made here
    // Turning the ellipsis off must put the whole caption back, because the widget holds the
    // shortened lines until then.
    if (ellipsis)
        ShowFitted();
    else
        l->setText(FCaption);
}

// Breaks the caption into lines greedily, word by word. With room for two lines and "one two three
// four five", where "one two" fits but "three four" does not, the first loop stores "one two" and
// stops at "four"; the second loop makes the last line "three four five", which is then elided.
void TLabel::ShowFitted()
{
    auto* l = static_cast<QLabel*>(FWidget.data());
    const QFontMetrics fm = l->fontMetrics();
    const int width = std::max(1, l->width());
    // At least one line is made even when the label is lower than its font: a height of 30 with a
    // spacing of 13 gives 2 lines, a height of 5 still gives 1.
    const int room = std::max(1, l->height() / std::max(1, fm.lineSpacing()));
    // Empty parts are skipped, so a run of spaces shows as a single space.
    const QStringList words = FCaption.split(u' ', Qt::SkipEmptyParts);
    QStringList lines;
    QString line;
    qsizetype next = 0;
    for (; next < words.size(); ++next) {
        const QString longer = line.isEmpty() ? words[next] : line + u' ' + words[next];
        // A word wider than the label is still accepted on an empty line. Without this the loop
        // would store empty lines before it.
        if (line.isEmpty() || fm.horizontalAdvance(longer) <= width) {
            line = longer;
            continue;
        }
        if (lines.size() + 1 == room)
            break; // the last line the height holds: the rest goes into it, elided
        lines << line;
        line = words[next];
    }
    // Runs when the loop above stopped early; otherwise next is already at the end and nothing is
    // added.
    for (; next < words.size(); ++next)
        line += u' ' + words[next];
    lines << line;
    // All lines are elided, not just the last, since a single word too wide for the label can
    // stand on any of them. Lines that fit come back unchanged.
    for (QString& shown : lines)
        shown = fm.elidedText(shown, Qt::ElideRight, width);
    l->setText(lines.join(u'\n'));
}

void TLabel::SetTransparent(bool transparent)
{
    FWidget->setAutoFillBackground(!transparent);
}

// ---- TGroupBox ------------------------------------------------------------

TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner, new QGroupBox)
{
    FWidget->setFocusPolicy(Qt::NoFocus);
    FWidth = 185;
    FHeight = 105;
    ApplyBounds();
}

void TGroupBox::SetCaption(const String& caption)
{
    static_cast<QGroupBox*>(FWidget.data())->setTitle(caption);
}

String TGroupBox::GetCaption() const
{
    return static_cast<QGroupBox*>(FWidget.data())->title();
}

// ---- TPanel ---------------------------------------------------------------

TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner, new TPanelWidget)
{
    FWidget->setFocusPolicy(Qt::NoFocus);
    FWidth = 185;
    FHeight = 41;
    ApplyBounds();
    ApplyFrame();
}

void TPanel::SetCaption(const String& caption)
{
    FCaption = caption;
    static_cast<TPanelWidget*>(FWidget.data())->Caption = caption;
    FWidget->update();
}

void TPanel::SetBevelOuter(TBevelCut bevel)
{
    FBevelOuter = bevel;
    ApplyFrame();
}

void TPanel::SetBevelInner(TBevelCut bevel)
{
    FBevelInner = bevel;
    ApplyFrame();
}

void TPanel::SetBorderStyle(TBorderStyle style)
{
    FBorderStyle = style;
    ApplyFrame();
}

void TPanel::SetAlignment(TAlignment alignment)
{
    static_cast<TPanelWidget*>(FWidget.data())->Align = ToQt(alignment);
    FWidget->update();
}

// Maps two bevels and a border onto one Qt frame. The outer bevel wins and the inner one counts
// when the outer is bvNone. A single border picks the box shape even without a bevel; any bevel
// but bvLowered is shown raised.
void TPanel::ApplyFrame()
{
    auto* f = static_cast<QFrame*>(FWidget.data());
    const TBevelCut bevel = FBevelOuter != bvNone ? FBevelOuter : FBevelInner;
    if (bevel == bvNone && FBorderStyle == bsNone) {
        f->setFrameStyle(QFrame::NoFrame);
        return;
    }
    f->setFrameShape(FBorderStyle == bsSingle ? QFrame::Box : QFrame::Panel);
    f->setFrameShadow(bevel == bvLowered ? QFrame::Sunken : QFrame::Raised);
    f->setLineWidth(1);
}

// ---- TScrollBox -----------------------------------------------------------

namespace {

constexpr int kFocusMargin = 6; // room left round a control scrolled into view

// Scrolls the whole control into view (Qt's ensureWidgetVisible shows only an
// edit's text cursor); of one larger than the view, its top-left part.
void ScrollIntoView(QScrollArea* area, const QWidget* w)
{
    // The control may be nested deep inside the client, so its corner is mapped to client
    // coordinates first.
    const QRect r(w->mapTo(area->widget(), QPoint(0, 0)), w->size());
    const QSize view = area->viewport()->size();
    // Limits the part to show so that it fits the view with a margin on both sides. In a view 200
    // wide, a control 500 wide at x = 0 counts as 188.
    const int width = std::max(0, std::min(r.width(), view.width() - 2 * kFocusMargin));
    const int height = std::max(0, std::min(r.height(), view.height() - 2 * kFocusMargin));
    // ensureVisible takes a centre point and a distance round it. A control 50 wide at x = 300
    // gives centre 325 and distance 31, so 294 to 356 is brought into view, the 6 pixel margin
    // included.
    area->ensureVisible(r.x() + width / 2, r.y() + height / 2, width / 2 + kFocusMargin, height / 2 + kFocusMargin);
}

} // namespace

TScrollBox::TScrollBox(TComponent* AOwner) : TWinControl(AOwner, new QScrollArea)
{
    auto* area = static_cast<QScrollArea*>(FWidget.data());
    area->setFocusPolicy(Qt::NoFocus);
    // The client is sized by UpdateScrollRange; a resizable widget would be fitted to the view by
    // Qt instead.
    area->setWidgetResizable(false);
    FClient = new QWidget;
    // The scroll area takes ownership of the client here, so FClient is not deleted by this class.
    area->setWidget(FClient);
    WatchClient(FClient);
    FWidth = 185;
    FHeight = 41;
    ApplyBounds();
    // The control that gets the focus, by Tab, by code or by a click, is scrolled
    // into view: a box smaller than its contents never hides where the user types.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QWidget* client = FClient;
        // The area is the context object, which ends the connection when it is destroyed. The
        // signal covers the whole application, and its new widget is null when the focus leaves
        // it, hence the test for a descendant of the client.
        QObject::connect(app, &QApplication::focusChanged, area, [area, client](QWidget*, QWidget* now) {
            if (now && client->isAncestorOf(now))
                ScrollIntoView(area, now);
        });
    }
}

QWidget* TScrollBox::ClientWidget() const
{
    return FClient;
}

void TScrollBox::SetBorderStyle(TBorderStyle style)
{
    static_cast<QScrollArea*>(FWidget.data())->setFrameShape(style == bsNone ? QFrame::NoFrame : QFrame::StyledPanel);
}

void TScrollBox::AlignedAreaChanged(const QRect&)
{
    UpdateScrollRange();
}

// Makes the client as large as the furthest right and bottom edges of its children, and at least
// as large as the view. With a view of 183 by 39 and a child reaching to 300 by 20, the client
// becomes 300 by 39 and scrolls sideways.
void TScrollBox::UpdateScrollRange()
{
    auto* area = static_cast<QScrollArea*>(FWidget.data());
    if (!area || !FClient)
        return;
    // The client holds every child; never smaller than the visible area.
    int right = 0, bottom = 0;
    for (TControl* c : FControls) {
        // Hidden and aligned children do not widen the range; the others count with their design
        // bounds.
        if (!c->GetVisible() || c->GetAlign() != alNone)
            continue;
        right = std::max(right, c->GetLeft() + c->GetWidth());
        bottom = std::max(bottom, c->GetTop() + c->GetHeight());
    }
    // This is the view's size as if no scroll bars were shown, so the result does not depend on
    // whether a bar is there at the moment.
    const QSize vp = area->maximumViewportSize();
    const QSize want(std::max(vp.width(), right), std::max(vp.height(), bottom));
    if (FClient->size() != want)
        FClient->resize(want);
}

// ---- TBevel ---------------------------------------------------------------

TBevel::TBevel(TComponent* AOwner) : TControl(AOwner, new TBevelWidget)
{
    FWidget->setFocusPolicy(Qt::NoFocus);
    // Mouse events pass through the bevel to whatever lies beneath it.
    FWidget->setAttribute(Qt::WA_TransparentForMouseEvents);
    FWidth = 50;
    FHeight = 50;
    ApplyBounds();
}

void TBevel::SetShape(TBevelShape shape)
{
    FShape = shape;
    static_cast<TBevelWidget*>(FWidget.data())->Shape = shape;
    FWidget->update();
}

void TBevel::SetStyle(TBevelStyle style)
{
    FStyle = style;
    static_cast<TBevelWidget*>(FWidget.data())->Style = style;
    FWidget->update();
}

// ---- TComboBox ------------------------------------------------------------

TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner, new QComboBox)
{
    auto* cb = static_cast<QComboBox*>(FWidget.data());
    // Matches the initial FStyle, csDropDown. SetStyle returns early for an unchanged style, so it
    // would not do this later.
    cb->setEditable(true);
    // Without this, Enter would add the typed text to the widget's list, which would then differ
    // from FItems.
    cb->setInsertPolicy(QComboBox::NoInsert);
    cb->setFocusPolicy(Qt::StrongFocus);
    FWidth = 145;
    FHeight = 21;
    ApplyBounds();
    // GetItems hands out the list itself, so changes made through it reach the widget by this
    // hook.
    FItems.OnChange = [this] { SyncItems(); };
    // Qt emits activated and textEdited for the user's actions and not for setCurrentIndex or
    // setEditText, which keeps OnChange quiet when code sets the value.
    QObject::connect(cb, &QComboBox::activated, cb, [this](int) {
        if (OnChange)
            Guard([this] { OnChange(this); });
    });
    QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, cb, [this](const QString&) {
        if (OnChange)
            Guard([this] { OnChange(this); });
    });
}

TComboBox::~TComboBox()
{
    // Unhooked first, so that no change to the list during destruction calls back into SyncItems.
    FItems.OnChange = nullptr;
}

QWidget* TComboBox::FocusWidget() const
{
    return FWidget;
}

// Rebuilds the widget's list from FItems. Text in an editable box survives the rebuild, though no
// item is selected any more; a list-style box loses its selection. FSyncing stops a nested call.
void TComboBox::SyncItems()
{
    auto* cb = static_cast<QComboBox*>(FWidget.data());
    if (!cb || FSyncing)
        return;
    FSyncing = true;
    const QSignalBlocker block(cb);
    // Read before clear(), which empties the edit field too.
    const QString text = cb->currentText();
    cb->clear();
    cb->addItems(FItems.ToStringList());
    if (FStyle == csDropDown) {
        // Qt selects the first item when items are added to an empty box, so the selection is
        // removed. The text is put back after that, because a change of index rewrites the edit
        // field.
        cb->setCurrentIndex(-1);
        cb->setEditText(text);
    } else {
        cb->setCurrentIndex(-1);
    }
    FSyncing = false;
}

void TComboBox::SetItemIndex(int index)
{
    auto* cb = static_cast<QComboBox*>(FWidget.data());
    const QSignalBlocker block(cb);
    // An index outside the list selects nothing.
    cb->setCurrentIndex(index >= 0 && index < cb->count() ? index : -1);
    // If the index was -1 already, Qt sees no change and would leave typed text standing, so it is
    // cleared here.
    if (index < 0 && FStyle == csDropDown)
        cb->setEditText(String());
}

int TComboBox::GetItemIndex() const
{
    auto* cb = static_cast<QComboBox*>(FWidget.data());
    if (FStyle == csDropDown) {
        const int i = cb->currentIndex();
        // Typing does not move Qt's current index. After "Red" is picked and edited to "Reds", the
        // index still points to "Red"; the texts differ, so -1 is returned.
        return i >= 0 && cb->itemText(i) == cb->currentText() ? i : -1;
    }
    return cb->currentIndex();
}

// Selects the item that equals the text, with case counting. An editable box shows the text even
// when no item matches; a list-style box then has no selection.
void TComboBox::SetText(const String& text)
{
    auto* cb = static_cast<QComboBox*>(FWidget.data());
    const QSignalBlocker block(cb);
    if (FStyle == csDropDown) {
        // The index comes first, since changing it overwrites the edit field.
        cb->setCurrentIndex(cb->findText(text));
        cb->setEditText(text);
    } else {
        cb->setCurrentIndex(cb->findText(text));
    }
}

String TComboBox::GetText() const
{
    return static_cast<QComboBox*>(FWidget.data())->currentText();
}

void TComboBox::SetStyle(TComboBoxStyle style)
{
    // This return also matters for the signals: running on with csDropDown unchanged would connect
    // textEdited a second time, and OnChange would run twice for one edit.
    if (FStyle == style)
        return;
    FStyle = style;
    auto* cb = static_cast<QComboBox*>(FWidget.data());
    const int index = cb->currentIndex();
    cb->setEditable(style == csDropDown);
    if (style == csDropDown) {
        cb->setInsertPolicy(QComboBox::NoInsert);
        // Going to the list style destroys the line edit along with its connection, so the new one
        // has to be connected afresh.
        QObject::connect(cb->lineEdit(), &QLineEdit::textEdited, cb, [this](const QString&) {
            if (OnChange)
                Guard([this] { OnChange(this); });
        });
    }
    cb->setCurrentIndex(index);
}

void TComboBox::SetDropDownCount(int count)
{
    static_cast<QComboBox*>(FWidget.data())->setMaxVisibleItems(std::max(1, count));
}

// ---- TSpeedButton ---------------------------------------------------------

TSpeedButton::TSpeedButton(TComponent* AOwner) : TControl(AOwner, new QToolButton)
{
    auto* b = static_cast<QToolButton*>(FWidget.data());
    b->setFocusPolicy(Qt::NoFocus);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    FWidth = 23;
    FHeight = 22;
    ApplyBounds();
    QObject::connect(b, &QToolButton::clicked, b, [this] { Guard([this] { Click(); }); });
}

void TSpeedButton::SetCaption(const String& caption)
{
    FCaption = caption;
    auto* b = static_cast<QToolButton*>(FWidget.data());
    b->setText(caption);
    // A caption with a glyph shows both, a caption alone shows as text, and no caption leaves the
    // picture.
    b->setToolButtonStyle(caption.isEmpty() ? Qt::ToolButtonIconOnly
                          : FGlyph.Empty()  ? Qt::ToolButtonTextOnly
                                            : Qt::ToolButtonTextBesideIcon);
    ApplyBounds();
}

int TSpeedButton::CaptionWidth() const
{
    return ButtonCaptionWidth(FWidget);
}

void TSpeedButton::SetGlyph(const TBitmap& glyph)
{
    FGlyph = glyph;
    ApplyGlyph();
    // The button's style depends on whether there is a glyph, so the same caption is set again to
    // choose it anew.
    SetCaption(FCaption);
}

void TSpeedButton::SetNumGlyphs(int count)
{
    FNumGlyphs = std::max(1, count);
    ApplyGlyph();
}

// Builds the icon from slices of the glyph: slice 0 is the normal look and slice 1, when there are
// at least two, the disabled one. With a single image Qt derives the disabled look itself.
void TSpeedButton::ApplyGlyph()
{
    auto* b = static_cast<QToolButton*>(FWidget.data());
    if (FGlyph.Empty()) {
        b->setIcon(QIcon());
        return;
    }
    QIcon icon;
    const QPixmap normal = FGlyph.Slice(0, FNumGlyphs);
    icon.addPixmap(normal, QIcon::Normal);
    if (FNumGlyphs >= 2)
        icon.addPixmap(FGlyph.Slice(1, FNumGlyphs), QIcon::Disabled);
    b->setIcon(icon);
    // The size is that of one slice, not of the whole strip.
    b->setIconSize(normal.size());
}

void TSpeedButton::SetFlat(bool flat)
{
    FFlat = flat;
    static_cast<QToolButton*>(FWidget.data())->setAutoRaise(flat);
}

void TSpeedButton::SetShortCut(const String& shortCut)
{
    FShortCut = shortCut;
    // Created at the first call; later calls just replace the key, so the button never has two
    // shortcuts.
    if (!FShortcut) {
        // A shortcut object rather than an action: a tool button shows a menu arrow
        // for every action added to it. Window context: inside a child window Qt
        // makes it act only while that child holds the focus.
        FShortcut = new QShortcut(FWidget);
        FShortcut->setContext(Qt::WindowShortcut);
        QObject::connect(FShortcut, &QShortcut::activated, FWidget, [this] {
            if (FWidget && FWidget->isEnabled() && FWidget->isVisible())
                Guard([this] { Click(); });
        });
    }
    FShortcut->setKey(QKeySequence(shortCut));
    // The button may have been disabled before the shortcut existed; from here on SetEnabled keeps
    // the two in step.
    FShortcut->setEnabled(FEnabled);
}

void TSpeedButton::SetEnabled(bool enabled)
{
    TControl::SetEnabled(enabled);
    if (FShortcut)
        FShortcut->setEnabled(enabled);
}

void TSpeedButton::SetDown(bool down)
{
    auto* b = static_cast<QToolButton*>(FWidget.data());
    // Qt ignores setChecked on a button that is not checkable, so this must come first. With group
    // index 0, releasing the button also makes it an ordinary one again.
    b->setCheckable(down || FGroupIndex != 0);
    b->setChecked(down);
}

bool TSpeedButton::GetDown() const
{
    return static_cast<QToolButton*>(FWidget.data())->isChecked();
}

void TSpeedButton::SetAllowAllUp(bool) {}

void TSpeedButton::SetGroupIndex(int index)
{
    FGroupIndex = index;
    static_cast<QToolButton*>(FWidget.data())->setCheckable(index != 0);
}

void TSpeedButton::Click()
{
    if (OnClick)
        OnClick(this);
}

void TSpeedButton::SetTabStop(bool tabStop)
{
    FTabStop = tabStop;
    // The focus policy and the parent's tab order change together; without a parent there is no
    // order to update.
    FWidget->setFocusPolicy(tabStop ? Qt::StrongFocus : Qt::NoFocus);
    if (FParent)
        FParent->UpdateTabOrder();
}

bool TSpeedButton::CanFocus() const
{
    return FTabStop && FWidget && FWidget->isVisible() && FWidget->isEnabled();
}

bool TSpeedButton::HandleKey(QKeyEvent* event)
{
    // Space presses a focused tool button already; Enter does here too.
    if (FTabStop && event->type() == QEvent::KeyPress && event->modifiers() == Qt::NoModifier &&
        (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // The key counts as handled even when the button is disabled, so it goes no further.
        if (FWidget->isEnabled())
            Click();
        return true;
    }
    return TControl::HandleKey(event);
}

// ---- TButton --------------------------------------------------------------

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new QPushButton)
{
    auto* b = static_cast<QPushButton*>(FWidget.data());
    // Otherwise Qt would make a push button in a dialog the default one when it gets the focus, in
    // competition with SetDefault.
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::StrongFocus);
    FWidth = 75;
    FHeight = 25;
    ApplyBounds();
    QObject::connect(b, &QPushButton::clicked, b, [this] { Guard([this] { Click(); }); });
}

// Withdraws the button from its form, which would otherwise be left holding a destroyed button as
// its default or cancel button.
TButton::~TButton()
{
    if (FParent)
        if (TForm* f = GetParentForm()) {
            f->SetDefaultButton(this, false);
            f->SetCancelButton(this, false);
        }
}

void TButton::SetCaption(const String& caption)
{
    static_cast<QPushButton*>(FWidget.data())->setText(caption);
}

String TButton::GetCaption() const
{
    return static_cast<QPushButton*>(FWidget.data())->text();
}

void TButton::SetDefault(bool isDefault)
{
    // The wish is kept even while the button has no form; SetParent registers it once there is
    // one.
    FDefault = isDefault;
    static_cast<QPushButton*>(FWidget.data())->setDefault(isDefault);
    if (TForm* f = GetParentForm())
        f->SetDefaultButton(this, isDefault);
}

void TButton::SetCancel(bool isCancel)
{
    FCancel = isCancel;
    if (TForm* f = GetParentForm())
        f->SetCancelButton(this, isCancel);
}

// Moves the default and cancel roles from the old form to the new. The old form must be told
// before the base call, since afterwards GetParentForm finds the new one. FDefault and FCancel are
// not touched on the way, so they can be applied again.
void TButton::SetParent(TWinControl* parent)
{
    if (TForm* old = GetParentForm()) {
        old->SetDefaultButton(this, false);
        old->SetCancelButton(this, false);
    }
    TWinControl::SetParent(parent);
    if (TForm* f = GetParentForm()) {
        if (FDefault)
            f->SetDefaultButton(this, true);
        if (FCancel)
            f->SetCancelButton(this, true);
    }
}

void TButton::Click()
{
    if (OnClick)
        OnClick(this);
    // The result is read after the handler has run, so a handler can keep the form open by setting
    // it to mrNone, or close it with another result.
    if (FModalResult != mrNone)
        if (TForm* f = GetParentForm())
            f->SetModalResult(FModalResult);
}

// ---- TCheckBox ------------------------------------------------------------

TCheckBox::TCheckBox(TComponent* AOwner) : TWinControl(AOwner, new QCheckBox)
{
    auto* b = static_cast<QCheckBox*>(FWidget.data());
    b->setFocusPolicy(Qt::StrongFocus);
    FWidth = 97;
    FHeight = 17;
    ApplyBounds();
    // Qt emits clicked for a press but not for setChecked, so SetChecked from code does not run
    // Click.
    QObject::connect(b, &QCheckBox::clicked, b, [this] { Guard([this] { Click(); }); });
}

int ButtonCaptionWidth(const QWidget* widget)
{
    // The cast gives null for a null widget or one that is not a button, and the width is then 0,
    // as without a text.
    const auto* b = qobject_cast<const QAbstractButton*>(widget);
    return b && !b->text().isEmpty() ? b->sizeHint().width() : 0;
}

int TCheckBox::CaptionWidth() const
{
    return ButtonCaptionWidth(FWidget);
}

void TCheckBox::SetCaption(const String& caption)
{
    static_cast<QCheckBox*>(FWidget.data())->setText(caption);
    // A new text may need another width, so the bounds are applied again.
    ApplyBounds();
}

String TCheckBox::GetCaption() const
{
    return static_cast<QCheckBox*>(FWidget.data())->text();
}

void TCheckBox::SetChecked(bool checked)
{
    static_cast<QCheckBox*>(FWidget.data())->setChecked(checked);
}

bool TCheckBox::GetChecked() const
{
    return static_cast<QCheckBox*>(FWidget.data())->isChecked();
}

// ---- TEdit ----------------------------------------------------------------

TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner, new TFilteredLineEdit([this](Char& c) { return FilterChar(c); }))
{
    auto* e = static_cast<QLineEdit*>(FWidget.data());
    e->setFocusPolicy(Qt::StrongFocus);
    FWidth = 121;
    FHeight = 21;
    ApplyBounds();
    QObject::connect(e, &QLineEdit::textEdited, e, [this](const QString&) {
        if (OnChange)
            Guard([this] { OnChange(this); });
    });
}

// Key-down handling comes first, for paste keys too. When PasteKey takes the key the method ends
// there, because the pasted characters have been filtered one by one; otherwise FinishKey learns
// whether the key was stopped.
bool TEdit::HandleKey(QKeyEvent* event)
{
    const bool passed = RunKeyDown(event);
    // Pasted characters are judged by OnKeyPress alone, as typed ones.
    if (static_cast<TFilteredLineEdit*>(FWidget.data())->PasteKey(event))
        return true;
    return FinishKey(event, !passed);
}

void TEdit::SetText(const String& text)
{
    auto* e = static_cast<QLineEdit*>(FWidget.data());
    // Setting the same text runs no OnChange and leaves the cursor where it is.
    if (e->text() == text)
        return;
    e->setText(text);
    // Qt's textEdited stays silent for setText, so OnChange is called here. Unlike the combo box,
    // the edit thus reports changes made by code, and an exception from the handler reaches the
    // caller, as Guard is not used.
    if (OnChange)
        OnChange(this);
}

String TEdit::GetText() const
{
    return static_cast<QLineEdit*>(FWidget.data())->text();
}

void TEdit::SetMaxLength(int length)
{
    // Zero or a negative length means no limit of its own: Qt's default maximum of 32767 is
    // restored.
    static_cast<QLineEdit*>(FWidget.data())->setMaxLength(length > 0 ? length : 32767);
}

void TEdit::SetReadOnly(bool readOnly)
{
    static_cast<QLineEdit*>(FWidget.data())->setReadOnly(readOnly);
}

bool TEdit::GetReadOnly() const
{
    return static_cast<QLineEdit*>(FWidget.data())->isReadOnly();
}

void TEdit::SelectAll()
{
    static_cast<QLineEdit*>(FWidget.data())->selectAll();
}
