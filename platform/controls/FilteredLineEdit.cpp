#include "platform/controls/FilteredLineEdit.h"
#include "platform/app/Application.h"
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>

TFilteredLineEdit::TFilteredLineEdit(std::function<bool(Char&)> filter) : FFilter(std::move(filter)) {}

void TFilteredLineEdit::InsertFiltered(const String& text)
{
    if (isReadOnly())
        return;
    for (QChar qc : text) {
        Char c = qc.unicode();
        if (c < 32 && c != 8)
            continue; // line breaks and tabs of a pasted text
        if (FFilter && !FFilter(c))
            continue;
        if (c == 8)
            backspace();
        else if (c >= 32)
            insert(QString(QChar(c)));
    }
}

bool TFilteredLineEdit::PasteKey(const QKeyEvent* event)
{
    if (!event->matches(QKeySequence::Paste))
        return false;
    InsertFiltered(QGuiApplication::clipboard()->text());
    return true;
}

void TFilteredLineEdit::GuardedInsert(const String& text)
{
    if (Application)
        Application->RunGuarded([this, text] { InsertFiltered(text); });
}

void TFilteredLineEdit::contextMenuEvent(QContextMenuEvent* e)
{
    QMenu* menu = createStandardContextMenu();
    // The menu's paste is found by what it is connected to, not by a name or a
    // text that differ between Qt versions and languages (Qt 6.4 connects it by
    // the slot's name, later versions by the member).
    for (QAction* a : menu->actions()) {
        const bool byName = QObject::disconnect(a, SIGNAL(triggered()), this, SLOT(paste()));
        const bool byMember = QObject::disconnect(a, &QAction::triggered, this, &QLineEdit::paste);
        if (!byName && !byMember)
            continue;
        QObject::connect(a, &QAction::triggered, this, [this] { GuardedInsert(QGuiApplication::clipboard()->text()); });
    }
    menu->exec(e->globalPos());
    delete menu;
}

void TFilteredLineEdit::dragEnterEvent(QDragEnterEvent* e)
{
    if (isReadOnly() || !e->mimeData()->hasText())
        e->ignore();
    else
        QLineEdit::dragEnterEvent(e);
}

void TFilteredLineEdit::dropEvent(QDropEvent* e)
{
    if (isReadOnly() || !e->mimeData()->hasText()) {
        e->ignore();
        return;
    }
    const String text = e->mimeData()->text();
    // Text moved inside the edit leaves its old place first (in a masked edit
    // the positions stay: it is copied).
    if (e->source() == this && e->dropAction() == Qt::MoveAction && hasSelectedText() && inputMask().isEmpty()) {
        const int at = cursorPositionAt(e->position().toPoint());
        const int start = selectionStart(), length = static_cast<int>(selectedText().size());
        if (at >= start && at <= start + length) {
            e->acceptProposedAction(); // dropped onto itself: nothing moves
            return;
        }
        del();
        setCursorPosition(at > start ? at - length : at);
    } else {
        deselect();
        setCursorPosition(cursorPositionAt(e->position().toPoint()));
    }
    GuardedInsert(text);
    e->acceptProposedAction();
}

void TFilteredLineEdit::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::MiddleButton) {
        const String text = QGuiApplication::clipboard()->text(QClipboard::Selection);
        if (!text.isEmpty())
            GuardedInsert(text);
        e->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(e);
}

void TFilteredLineEdit::inputMethodEvent(QInputMethodEvent* e)
{
    if (!e->commitString().isEmpty()) {
        GuardedInsert(e->commitString());
        e->accept();
        return;
    }
    QLineEdit::inputMethodEvent(e);
}
