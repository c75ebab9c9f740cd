#include "host/controls/ShowAvi.h"
#include "platform/app/Application.h"
#include "platform/app/Form.h"
#include <QBackingStore>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStyle>
#include <QVBoxLayout>
#include <QWindow>
#include <chrono>

namespace {

struct TAviState {
    QPointer<QFrame> Panel;
    QPointer<QWidget> Host; // the window the panel lies over
    QLabel* Caption = nullptr;
    bool Visible = false;
    int Kind = 0;
    String Text;
    std::vector<TShowAviRecord> Log;
    // What the window showed under the panel when it was painted, and where.
    QImage Under;
    QRect UnderArea;
    QSize UnderStore;
    QPointer<QWidget> UnderWindow;
    // Where the panel was put for which text and window size: the same show again
    // needs no new layout.
    String PlacedText;
    QSize PlacedHostSize;
    QRect PlacedGeometry;
    // The panel as last rendered, and what its look depended on. Rendering the busy
    // bar and the caption took most of a show; a show that looks the same puts this
    // image on the window instead.
    struct TLook {
        String Text;
        QSize Size;
        qint64 Palette = 0;
        QPointer<QStyle> Style;
        QFont Font;
        qreal Ratio = 0;
        bool Enabled = false;
        bool Active = false;
        bool operator==(const TLook& o) const
        {
            return Style && Style == o.Style && Text == o.Text && Size == o.Size && Palette == o.Palette &&
                   Font == o.Font && Ratio == o.Ratio && Enabled == o.Enabled && Active == o.Active;
        }
    };
    TLook Look;
    QImage Rendered;
    std::function<void(const TShowAviRecord&)> Watcher;
    // A show left to the wait: over which window, since when.
    bool Deferred = false;
    QPointer<QWidget> DeferredHost;
    // The hourglass the panel put up, and the cursor it replaced.
    bool CursorSet = false;
    int CursorBefore = 0;
    std::chrono::steady_clock::time_point DeferredSince;
};

TAviState& State()
{
    static TAviState state;
    return state;
}

QWidget* HostWindow(TForm* window)
{
    if (!window && Application)
        window = Application->GetMainForm();
    if (!window || !TApplication::FormAlive(window))
        return nullptr;
    QWidget* frame = window->FrameWidget();
    return frame ? frame->window() : nullptr;
}

// The panel is a child of the window it covers, so showing it changes neither the
// active window nor the focus: no exit rule and no activation runs for it.
QFrame* PanelFor(QWidget* host)
{
    TAviState& s = State();
    if (s.Panel && s.Host == host)
        return s.Panel;
    delete s.Panel.data();
    auto* panel = new QFrame(host);
    if (!host) {
        panel->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
        panel->setAttribute(Qt::WA_ShowWithoutActivating);
    }
    panel->setObjectName(QStringLiteral("ShowAvi"));
    panel->setFrameShape(QFrame::StyledPanel);
    panel->setFrameShadow(QFrame::Raised);
    panel->setAutoFillBackground(true);
    panel->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(16, 12, 16, 12);
    auto* caption = new QLabel(panel);
    caption->setAlignment(Qt::AlignCenter);
    auto* bar = new QProgressBar(panel);
    bar->setRange(0, 0); // busy
    bar->setTextVisible(false);
    bar->setFixedHeight(12);
    layout->addWidget(caption);
    layout->addWidget(bar);
    s.Panel = panel;
    s.Host = host;
    s.Caption = caption;
    s.PlacedText.clear();
    s.Rendered = QImage();
    return panel;
}

// The panel's image at the device's pixel ratio: the one kept when the panel looks as
// it did, else a new render kept for the next show.
const QImage& PanelImage(QWidget* panel, qreal ratio)
{
    TAviState& s = State();
    TAviState::TLook look;
    look.Text = s.Caption ? s.Caption->text() : String();
    look.Size = panel->size();
    look.Palette = panel->palette().cacheKey();
    look.Style = panel->style();
    look.Font = panel->font();
    look.Ratio = ratio;
    look.Enabled = panel->isEnabled();
    look.Active = panel->isActiveWindow();
    if (s.Rendered.isNull() || !(look == s.Look)) {
        QImage image(look.Size * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        s.Rendered = image;
        s.Look = look;
    }
    return s.Rendered;
}

// Paints area of window (its coordinates) into the window's image and puts just that on
// the screen now. A repaint() would paint every control of the window still waiting
// for its paint (a post's state change leaves many), and everything under the panel.
// Those wait for the event loop, as any update does. under: when given, receives what
// the image held there before. false: left to repaint().
bool PaintNow(QWidget* window, QWidget* source, const QRect& area, QImage* under = nullptr)
{
    QBackingStore* store = window->backingStore();
    QWindow* handle = window->windowHandle();
    if (!store || !handle || area.isEmpty())
        return false;
    if (store->size() != window->size()) {
        // Not on the screen yet: it will be painted whole when it is, so the image
        // may take the window's size now. On the screen, a pending resize is left
        // to the normal path.
        if (window->testAttribute(Qt::WA_Mapped))
            return false;
        store->resize(window->size());
    }
    const QRegion region(area);
    store->beginPaint(region);
    QPaintDevice* device = store->paintDevice();
    if (under) {
        *under = QImage();
        if (device->devType() == QInternal::Image) {
            const auto* image = static_cast<const QImage*>(device);
            const qreal ratio = image->devicePixelRatio();
            *under = image->copy(QRect(area.topLeft() * ratio, area.size() * ratio));
        }
    }
    if (source == window) {
        source->render(device, area.topLeft(), region, QWidget::DrawWindowBackground | QWidget::DrawChildren);
    } else {
        const QImage& image = PanelImage(source, device->devicePixelRatio());
        QPainter painter(device);
        painter.drawImage(area.topLeft(), image);
    }
    store->endPaint();
    store->flush(region, handle);
    return true;
}

// Puts back on the screen what lay under the panel. The controls there that changed
// meanwhile are already waiting for their paint, as the rest of the window is.
bool RestoreNow(QWidget* window, const TAviState& s)
{
    QBackingStore* store = window->backingStore();
    QWindow* handle = window->windowHandle();
    if (!store || !handle || s.Under.isNull() || store->size() != s.UnderStore || store->size() != window->size())
        return false;
    const QRegion region(s.UnderArea);
    store->beginPaint(region);
    {
        QPainter painter(store->paintDevice());
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(s.UnderArea.topLeft(), s.Under);
    }
    store->endPaint();
    store->flush(region, handle);
    return true;
}

} // namespace

String ShowAviCaption(int Kind)
{
    switch (Kind) {
    case aviConectando: return QStringLiteral("Conectando ao servidor...");
    case aviGravando: return QStringLiteral("Gravando dados no servidor...");
    case aviExcluindo: return QStringLiteral("Excluindo dados no servidor...");
    case aviImprimindo: return QStringLiteral("Gerando relatório...");
    case aviProcessando: return QStringLiteral("Processando...");
    case aviCopiando: return QStringLiteral("Copiando arquivos...");
    case aviBuscando: return QStringLiteral("Buscando dados no servidor...");
    default: return QStringLiteral("Aguarde...");
    }
}

namespace {

// The mouse says the program is busy while the panel is on the screen.
void WaitCursorOn(TAviState& s)
{
    if (s.CursorSet || !Screen)
        return;
    s.CursorSet = true;
    s.CursorBefore = Screen->GetCursor();
    if (s.CursorBefore != crHourGlass)
        Screen->SetCursor(crHourGlass);
}

// Back to what it was, unless the screen code set a cursor of its own meanwhile.
void WaitCursorOff(TAviState& s)
{
    if (!s.CursorSet)
        return;
    s.CursorSet = false;
    if (Screen && Screen->GetCursor() == crHourGlass && s.CursorBefore != crHourGlass)
        Screen->SetCursor(s.CursorBefore);
}

// Puts the panel with text over host and on the screen now.
void PaintShow(QWidget* host, const String& text, bool already)
{
    TAviState& s = State();
    WaitCursorOn(s);
    QFrame* panel = PanelFor(host);
    const QSize hostSize = host ? host->size() : QSize();
    if (s.PlacedText.isNull() || text != s.PlacedText || hostSize != s.PlacedHostSize ||
        panel->geometry() != s.PlacedGeometry) {
        s.Caption->setText(text);
        panel->adjustSize();
        QSize size = panel->sizeHint().expandedTo(QSize(300, 70));
        QPoint at;
        if (host)
            at = QPoint((host->width() - size.width()) / 2, (host->height() - size.height()) / 2);
        panel->setGeometry(QRect(at, size));
        s.PlacedText = text;
        s.PlacedHostSize = hostSize;
        s.PlacedGeometry = panel->geometry();
    }
    panel->show();
    panel->raise();
    // The caller blocks right after this: paint now, not on the next event loop pass.
    QWidget* window = panel->window();
    const QRect area(panel->mapTo(window, QPoint()), panel->size());
    // Shown already: the image under it now is the panel itself; keep the first one
    // while the panel stays where it was.
    const bool keep = already && area == s.UnderArea && s.UnderWindow == window;
    QImage under;
    if (PaintNow(window, panel, area, window != panel && !keep ? &under : nullptr)) {
        if (!keep) {
            s.Under = under;
            s.UnderArea = area;
            s.UnderStore = window->backingStore()->size();
            s.UnderWindow = window;
        }
    } else {
        s.Under = QImage();
        panel->repaint();
    }
}

// A wait's pass: the deferred show comes on the screen once the call is slow.
void PaintIfSlow()
{
    TAviState& s = State();
    if (!s.Deferred || std::chrono::steady_clock::now() - s.DeferredSince < std::chrono::milliseconds(kShowAviDelayMs))
        return;
    s.Deferred = false;
    if (s.Visible && Application)
        PaintShow(s.DeferredHost ? s.DeferredHost.data() : HostWindow(nullptr), s.Text, false);
}

// Records a show; true when the panel is on the screen already.
bool RecordShow(int Kind, const String& text)
{
    TAviState& s = State();
    const bool already = s.Visible && s.Panel && s.Panel->isVisible();
    s.Visible = true;
    s.Kind = Kind;
    s.Text = text;
    s.Log.push_back({Kind, text, true});
    if (s.Watcher)
        s.Watcher(s.Log.back());
    return already;
}

} // namespace

void ActiveShowAvi(TForm* Window, int Kind, const String& Text)
{
    const String text = Text.isEmpty() ? ShowAviCaption(Kind) : Text;
    const bool already = RecordShow(Kind, text);
    State().Deferred = false;
    if (Application)
        PaintShow(HostWindow(Window), text, already);
}

void ActiveShowAviSeDemorar(TForm* Window, int Kind, const String& Text)
{
    TAviState& s = State();
    const String text = Text.isEmpty() ? ShowAviCaption(Kind) : Text;
    const bool already = RecordShow(Kind, text);
    if (!Application)
        return;
    if (already) { // on the screen already: it shows the new text at once
        s.Deferred = false;
        PaintShow(HostWindow(Window), text, true);
        return;
    }
    static const bool passSet = (TApplication::SetWaitPass(PaintIfSlow), true);
    (void)passSet;
    s.Deferred = true;
    s.DeferredHost = HostWindow(Window);
    s.DeferredSince = std::chrono::steady_clock::now();
}

void DeactiveShowAvi()
{
    TAviState& s = State();
    if (!s.Visible)
        return;
    s.Visible = false;
    s.Log.push_back({s.Kind, s.Text, false});
    s.Text.clear();
    if (s.Deferred) { // never painted
        s.Deferred = false;
        return;
    }
    WaitCursorOff(s);
    if (s.Panel) {
        // Only what lay under the panel: a repaint of the whole window here cost
        // every call several milliseconds.
        const QRect area = s.Panel->geometry();
        s.Panel->hide();
        if (s.Host && s.Host->isVisible() &&
            !(area == s.UnderArea && s.UnderWindow == s.Host && RestoreNow(s.Host, s)) &&
            !PaintNow(s.Host, s.Host, area))
            s.Host->repaint(area);
        s.Under = QImage();
    }
}

const std::vector<TShowAviRecord>& ShowAviLog()
{
    return State().Log;
}
void ClearShowAviLog()
{
    State().Log.clear();
}
void SetShowAviWatcher(std::function<void(const TShowAviRecord&)> watcher)
{
    State().Watcher = std::move(watcher);
}
bool IsShowAviVisible()
{
    return State().Visible;
}
String ShowAviText()
{
    return State().Text;
}
