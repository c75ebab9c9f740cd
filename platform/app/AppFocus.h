#pragma once
// Where the keyboard focus is and goes: a press's target, window shortcuts, and
// giving the focus back after a message or a failure.
class QKeyEvent;
class QWidget;

// The widget a mouse press would give the focus to, or nullptr. The frame of a
// child window takes the focus only to hand it back to the control of the child
// that had it: a press that gets that far (a toolbar button, the form's own
// background) moves the focus to no other control.
QWidget* ClickFocusTarget(QWidget* w);

// True when a window-level shortcut of the focused widget's window takes this key
// (a menu's or a toolbar's action, a toolbar button's shortcut). Then no control's
// own binding may take it first (the line edit's Ctrl+E, Ctrl+Del and so on).
bool WindowShortcutTakes(QWidget* focus, const QKeyEvent* ke);

// The widget that holds, or gets back once its window is active again, the
// keyboard focus: while a message closes, the window manager may not yet have
// given the main window back its activation.
QWidget* CurrentFocus();

// A control the user can type into or move in: visible, enabled, focusable.
bool Usable(const QWidget* w);

void ActivateAndFocus(QWidget* where);
