/*
 * Answers requests on a local socket with JSON snapshots of the running user interface.
 * StartHostProbe installs a key counter on the application and a socket server; a line reading
 * "state" is answered by State and one reading "controls" by Controls, both of which walk the
 * forms held by Screen. State assembles its reply from the helpers for focus, the modal window and
 * the forms. Snapshots are built anew for each request, and the one thing remembered between
 * requests is the key count. Everything here works on live widgets, so it belongs on the GUI
 * thread.
 */
#include "host/app/HostProbe.h"
#include "host/controls/ShowAvi.h"
#include "platform/app/Application.h"
#include "platform/app/Form.h"
#include "platform/controls/PageControl.h"
#include "platform/controls/StdCtrls.h"
#include "platform/data/DataSet.h"
#include "platform/dbctrls/DBGrid.h"
#include <QApplication>
#include <QCursor>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>

namespace {

// Gives [x, y, width, height] with the corner in global coordinates, so a test can click without
// knowing the parent windows. A 100 by 30 button whose corner is at 420, 310 gives [420, 310, 100,
// 30]. The widget must not be null.
QJsonArray GeometryOf(const QWidget* w)
{
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return {at.x(), at.y(), w->width(), w->height()};
}

// Describes the focused widget from general to specific: the Qt class and object name come first,
// then the control and form that own it, then the contents its type offers. Keys that do not apply
// are left out, and the whole value is null when nothing has the focus.
QJsonValue FocusState()
{
    QWidget* w = QApplication::focusWidget();
    if (!w)
        return QJsonValue::Null;
    QJsonObject o{{QStringLiteral("class"), QString::fromLatin1(w->metaObject()->className())},
                  {QStringLiteral("widget"), w->objectName()}};
    // Qt focuses a widget, while tests know controls by name, so the widget is mapped back to its
    // control. A widget that belongs to no control, such as a button in a plain Qt dialog, has no
    // "control" or "form" key.
    if (TControl* c = TControl::ControlOf(w)) {
        o[QStringLiteral("control")] = c->GetName();
        if (TForm* f = c->GetParentForm())
            o[QStringLiteral("form")] = f->GetName();
    }
    // For a line edit the displayed text is reported together with the selection and the cursor
    // position, which lets a test tell whether typing would replace the text or insert into it.
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
        o[QStringLiteral("text")] = e->displayText();
        o[QStringLiteral("selected")] = e->selectedText();
        o[QStringLiteral("cursor")] = e->cursorPosition();
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        o[QStringLiteral("text")] = b->text();
    return o;
}

// Describes the active modal window, or gives null when there is none. A message box is read
// through its own interface; another dialog is searched for visible buttons, named labels and
// named tables. The form name, preview, tool buttons and list row are then added for both kinds
// where they are found.
QJsonValue ModalState()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal)
        return QJsonValue::Null;
    QJsonObject o{{QStringLiteral("class"), QString::fromLatin1(modal->metaObject()->className())},
                  {QStringLiteral("title"), modal->windowTitle()},
                  {QStringLiteral("geometry"), GeometryOf(modal)},
                  {QStringLiteral("active"), modal->isActiveWindow()}};
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        o[QStringLiteral("text")] = box->text();
        QJsonArray buttons;
        // Button captions are reported as the widgets hold them, so an accelerator's ampersand
        // stays in the text: a caption set as "&Sim" is sent as "&Sim", not "Sim".
        for (QAbstractButton* b : box->buttons())
            buttons.append(b->text());
        o[QStringLiteral("buttons")] = buttons;
        if (QAbstractButton* d = box->defaultButton())
            o[QStringLiteral("default")] = d->text();
    }
    if (!qobject_cast<QMessageBox*>(modal)) { // another dialog: its buttons and texts, as shown
        QJsonArray buttons;
        for (QPushButton* b : modal->findChildren<QPushButton*>())
            if (b->isVisible())
                buttons.append(b->text());
        o[QStringLiteral("buttons")] = buttons;
        QJsonObject labels;
        // Labels are keyed by object name, so a label without one cannot be reported and is
        // skipped, as is a hidden one.
        for (QLabel* l : modal->findChildren<QLabel*>())
            if (l->isVisible() && !l->objectName().isEmpty())
                labels[l->objectName()] = l->text();
        o[QStringLiteral("labels")] = labels;
        QJsonObject tables; // each table's rows as shown
        for (QTableWidget* t : modal->findChildren<QTableWidget*>()) {
            QJsonArray rows;
            // A cell that was never given an item yields an empty string instead of being skipped,
            // so the columns keep their positions: a row of three columns with only the last one
            // filled gives ["", "", "x"].
            for (int r = 0; r < t->rowCount(); ++r) {
                QJsonArray row;
                for (int c = 0; c < t->columnCount(); ++c)
                    row.append(t->item(r, c) ? t->item(r, c)->text() : QString());
                rows.append(row);
            }
            if (!t->objectName().isEmpty())
                tables[t->objectName()] = rows;
        }
        o[QStringLiteral("tables")] = tables;
    }
    if (TForm* f = TForm::FormOfWindow(modal))
        o[QStringLiteral("form")] = f->GetName();
    // A print preview: its pages and zoom; any dialog's tool buttons (the
    // preview's toolbar) with their places, for a click; a list's current row.
    if (auto* preview = modal->findChild<QPrintPreviewWidget*>())
        o[QStringLiteral("preview")] = QJsonObject{{QStringLiteral("pages"), preview->pageCount()},
                                                   {QStringLiteral("page"), preview->currentPage()},
                                                   {QStringLiteral("zoom"), preview->zoomFactor()}};
    // The default action's text is preferred, because a button driven by an action takes its
    // meaning from it. Hidden buttons are left out since their place could not be clicked.
    QJsonArray tools;
    for (QToolButton* b : modal->findChildren<QToolButton*>())
        if (b->isVisible())
            tools.append(
                QJsonObject{{QStringLiteral("text"), b->defaultAction() ? b->defaultAction()->text() : b->text()},
                            {QStringLiteral("geometry"), GeometryOf(b)}});
    o[QStringLiteral("tools")] = tools;
    // Only the first table view found is read. With no current index the loop condition fails at
    // once and "listCurrent" is an empty array, which differs from the key being absent because
    // the dialog has no list.
    if (auto* list = modal->findChild<QTableView*>()) {
        QJsonArray row;
        const QModelIndex current = list->currentIndex();
        for (int c = 0; current.isValid() && c < list->model()->columnCount(); ++c)
            row.append(list->model()->index(current.row(), c).data().toString());
        o[QStringLiteral("listCurrent")] = row;
    }
    return o;
}

// Builds one form's entry in two stages: first the window itself, then a single pass over the
// components it owns, sorted by type into datasets, page controls and grids. Each of the three
// maps is keyed by component name and is present even when empty, so a reader need not test for
// it.
QJsonObject FormState(TForm* form)
{
    QJsonObject o{{QStringLiteral("name"), form->GetName()}, {QStringLiteral("caption"), form->GetCaption()}};
    if (QWidget* frame = form->FrameWidget()) {
        o[QStringLiteral("visible")] = frame->isVisible();
        o[QStringLiteral("geometry")] = GeometryOf(frame);
        // Only a form shown inside the workspace has a subwindow as its frame, so "minimized" and
        // "maximized" are absent for other forms.
        if (auto* sub = qobject_cast<QMdiSubWindow*>(frame)) {
            o[QStringLiteral("minimized")] = sub->isMinimized();
            o[QStringLiteral("maximized")] = sub->isMaximized();
        }
    }
    // The viewport is measured, not the whole area, so the rectangle leaves out the space taken by
    // scroll bars.
    if (QMdiArea* area = form->MDIArea()) // the workspace: its area on the display, its scroll bars
        o[QStringLiteral("workspace")] = QJsonObject{
            {QStringLiteral("geometry"), GeometryOf(area->viewport())},
            {QStringLiteral("scrollBars"),
             QJsonArray{area->horizontalScrollBar()->isVisible(), area->verticalScrollBar()->isVisible()}}};
    QJsonObject datasets;
    QJsonObject pages;
    QJsonObject grids;
    for (int i = 0; i < form->GetComponentCount(); ++i) {
        TComponent* c = form->GetComponent(i);
        if (auto* ds = dynamic_cast<TDataSet*>(c)) {
            QJsonObject current; // the current record's values as the fields read them
            // Fields are read only from an open dataset that has a record; otherwise "current"
            // stays an empty object. This check has to come before the field loop, which reads
            // values from the current record.
            if (ds->GetActive() && !ds->IsEmpty())
                for (int f = 0; f < ds->GetFieldCount(); ++f)
                    current[ds->GetField(f)->GetFieldName()] = ds->GetField(f)->GetAsString();
            // Only a client dataset counts pending changes, so the cast may give null. Another
            // kind of dataset, or a closed one, reports 0.
            auto* cds = dynamic_cast<TClientDataSet*>(ds);
            datasets[ds->GetName()] = QJsonObject{
                {QStringLiteral("state"), int(ds->GetState())},
                {QStringLiteral("records"), ds->GetRecordCount()},
                {QStringLiteral("recno"), ds->GetRecNo()},
                {QStringLiteral("changes"), cds && cds->GetActive() ? cds->GetChangeCount() : 0},
                {QStringLiteral("current"), current}};
        } else if (auto* pgc = dynamic_cast<TCustomPageControl*>(c)) {
            // A page control may have no active page, which is reported as an empty name.
            TTabSheet* page = pgc->GetActivePage();
            pages[pgc->GetName()] = page ? page->GetName() : QString();
        } else if (auto* grid = dynamic_cast<TDBGrid*>(c)) {
            // The grid's order and the first rows it shows in it.
            QJsonArray first;
            // At most five rows are sent, which keeps the reply short yet shows the sort order: a
            // grid of 3 rows sends 3, one of 200 sends 5.
            for (int r = 0; r < std::min(grid->GetRowCount(), 5); ++r) {
                QJsonArray row;
                for (int col = 0; col < grid->GetVisibleColumnCount(); ++col)
                    row.append(grid->GetCellText(r, col));
                first.append(row);
            }
            QJsonArray titles; // each column title's place on the display, for a click
            if (auto* view = qobject_cast<QTableView*>(grid->Widget())) {
                QHeaderView* header = view->horizontalHeader();
                for (int col = 0; col < grid->GetVisibleColumnCount(); ++col) {
                    // The section position is relative to the header's viewport and so follows
                    // horizontal scrolling; mapping it to global gives the point to click. With
                    // the header at x 300 and a section at 120, the title starts at 420. A column
                    // scrolled out to the left gets a position before the header's own edge.
                    const QPoint at = header->mapToGlobal(QPoint(header->sectionViewportPosition(col), 0));
                    titles.append(QJsonArray{at.x(), at.y(), header->sectionSize(col), header->height()});
                }
            }
            grids[grid->GetName()] = QJsonObject{{QStringLiteral("sortColumn"), grid->GetSortColumn()},
                                                 {QStringLiteral("titles"), titles},
                                                 {QStringLiteral("descending"), grid->GetSortDescending()},
                                                 {QStringLiteral("selectedRow"), grid->GetSelectedRow()},
                                                 {QStringLiteral("first"), first}};
        }
    }
    o[QStringLiteral("grids")] = grids;
    o[QStringLiteral("datasets")] = datasets;
    o[QStringLiteral("pages")] = pages;
    return o;
}

// Keys the host took: a press that reached one of its windows, or a shortcut that
// acted on a press (Qt then delivers no press). The probe answers on the event
// loop, so once the count went up by the N keys a test sent, each of them has
// been handled, or is showing the modal window its handling opened.
int KeysHandled = 0;

// Watches events for the whole application and raises KeysHandled without consuming anything. It
// is a child of the object given to StartHostProbe and goes away with it.
class TKeyCounter : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Shortcut) {
            // A shortcut's press is counted here because no key press follows it. For Ctrl+F4 the
            // Ctrl press is ignored below and the shortcut adds 1.
            ++KeysHandled;
        } else if (event->type() == QEvent::KeyPress && watched->isWindowType()) {
            // Qt hands a press to the native window object first and then to the focused widget
            // and perhaps its parents, all of which pass through this filter. Only window objects
            // answer true to isWindowType, so one press is counted once however far it travels.
            const auto* ke = static_cast<const QKeyEvent*>(event);
            switch (ke->key()) {
            case Qt::Key_Shift:
            case Qt::Key_Control:
            case Qt::Key_Alt:
            case Qt::Key_Meta:
            case Qt::Key_AltGr: break;
            default:
                // Repeats of a held key are not counted, nor are modifiers pressed on their own:
                // sending Shift+Tab adds 1, not 2.
                if (!ke->isAutoRepeat())
                    ++KeysHandled;
            }
        }
        // Returning false lets the event go on to its receiver, so the host behaves the same with
        // the counter installed.
        return false;
    }
};

// Gathers the whole reply in one call on the event loop, so its parts describe the same moment.
// Compact JSON holds no line breaks, and the newline added at the end is therefore what marks the
// end of the reply for the client.
QByteArray State()
{
    QJsonArray forms;
    for (int i = 0; i < Screen->GetFormCount(); ++i)
        forms.append(FormState(Screen->GetForm(i)));
    TForm* active = Screen->GetActiveForm();
    const QCursor* cursor = QApplication::overrideCursor();
    // What the main window's status bar says (live updates paused, for one).
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    const auto* window = main ? qobject_cast<QMainWindow*>(main->Widget()) : nullptr;
    const QString status = window && window->statusBar() ? window->statusBar()->currentMessage() : QString();
    QJsonObject statusLabels; // the status bar's named fields (the user signed in)
    // A named label that is hidden is reported as an empty text instead of being dropped, so a
    // test can tell a hidden field from one that does not exist.
    if (window && window->statusBar())
        for (QLabel* l : window->statusBar()->findChildren<QLabel*>())
            if (!l->objectName().isEmpty())
                statusLabels[l->objectName()] = l->isVisible() ? l->text() : QString();
    const QJsonObject o{
        {QStringLiteral("activeForm"), active ? QJsonValue(active->GetName()) : QJsonValue::Null},
        {QStringLiteral("activeWindow"), QApplication::activeWindow() != nullptr},
        {QStringLiteral("focus"), FocusState()},
        {QStringLiteral("modal"), ModalState()},
        {QStringLiteral("popup"),
         QApplication::activePopupWidget()
             ? QJsonValue(QString::fromLatin1(QApplication::activePopupWidget()->metaObject()->className()))
             : QJsonValue::Null},
        {QStringLiteral("screenCursor"), Screen->GetCursor()},
        {QStringLiteral("overrideCursor"), cursor ? QJsonValue(int(cursor->shape())) : QJsonValue::Null},
        {QStringLiteral("busy"), IsShowAviVisible()},
        {QStringLiteral("keys"), KeysHandled},
        {QStringLiteral("statusBar"), status},
        {QStringLiteral("statusLabels"), statusLabels},
        {QStringLiteral("appIcon"), !QApplication::windowIcon().availableSizes().isEmpty()},
        {QStringLiteral("forms"), forms},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

// Where each shown control of each form is on the display, with the caption it
// shows: what a test needs to click a control or read a caption back.
QByteArray Controls()
{
    QJsonObject forms;
    for (int i = 0; i < Screen->GetFormCount(); ++i) {
        TForm* form = Screen->GetForm(i);
        QJsonObject controls;
        for (int c = 0; c < form->GetComponentCount(); ++c) {
            // Components that are not controls, such as datasets and menus, fail the cast and
            // leave the widget null. The null test must stay first in the condition below, since
            // the later tests use both pointers.
            auto* control = dynamic_cast<TControl*>(form->GetComponent(c));
            QWidget* w = control ? control->Widget() : nullptr;
            if (!w || !w->isVisible() || control->GetName().isEmpty())
                continue;
            QJsonObject o{{QStringLiteral("geometry"), GeometryOf(w)}, {QStringLiteral("enabled"), w->isEnabled()}};
            // A label's caption is taken from the control, while a button's is taken from its Qt
            // widget; other controls get only their place and whether they are enabled.
            if (auto* label = dynamic_cast<TLabel*>(control))
                o[QStringLiteral("text")] = label->GetCaption();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                o[QStringLiteral("text")] = button->text();
            controls[control->GetName()] = o;
        }
        forms[form->GetName()] = controls;
    }
    return QJsonDocument(forms).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

void StartHostProbe(QObject* parent)
{
    const QString path = qEnvironmentVariable("QVR_HOST_PROBE");
    if (path.isEmpty())
        return;
    QCoreApplication::instance()->installEventFilter(new TKeyCounter(parent));
    auto* server = new QLocalServer(parent);
    // A socket file left behind by a run that ended abruptly would make listen fail with the
    // address in use, so it is removed first.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        qWarning("QVR_HOST_PROBE: %s", qPrintable(server->errorString()));
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        // One signal may stand for several waiting clients, so the queue is emptied each time.
        // Each socket deletes itself once it disconnects.
        while (QLocalSocket* socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                // Data may arrive in pieces or hold several requests. A partial line stays
                // buffered until its newline comes, and the loop answers the complete ones in
                // order. Trimming removes the line ending before the comparison.
                while (socket->canReadLine()) {
                    const QByteArray request = socket->readLine().trimmed();
                    socket->write(request == "state"      ? State()
                                  : request == "controls" ? Controls()
                                                          : QByteArray("{\"error\":\"pedido desconhecido\"}\n"));
                }
            });
        }
    });
}
