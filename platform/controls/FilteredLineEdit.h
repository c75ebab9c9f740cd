#pragma once
// Layer internal: the line edit of the edits (TEdit, TDBEdit). Text that arrives
// other than by typing (pasted by key, from the context menu or with the middle
// button, dropped, composed by an input method) is inserted character by
// character through the owner's character filter (OnKeyPress), as if typed.
#include "platform/core/Variant.h"
#include <QLineEdit>
#include <functional>

class QKeyEvent;

class TFilteredLineEdit : public QLineEdit {
public:
    // Filter: the owner's character filter; false (or the character set to 0)
    // drops it. Guard runs code from the widget's own events under the
    // application's exception guard.
    explicit TFilteredLineEdit(std::function<bool(Char&)> filter);

    // Inserts text at the cursor as typed: each character through the filter,
    // line breaks and tabs left out. Nothing in a read-only edit.
    void InsertFiltered(const String& text);
    // A paste key (Ctrl+V, Shift+Insert): the clipboard is inserted through the
    // filter and true is returned; any other key gives false.
    bool PasteKey(const QKeyEvent* event);

protected:
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dropEvent(QDropEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void inputMethodEvent(QInputMethodEvent* e) override;

private:
    void GuardedInsert(const String& text);
    std::function<bool(Char&)> FFilter;
};
