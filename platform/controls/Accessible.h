#pragma once
// What a screen reader is told about the platform's controls where Qt's own
// accessibility says too little or the wrong thing: a message window exposes its
// message, a tab says "focused" only while its bar has the focus and tells which
// tab cannot be chosen, a notice label is an alert announced when it appears or
// changes (without taking the focus). Installed once, with the application.
class QWidget;

void InstallAccessibility();

// Layer internals: marks a label as a notice (see TLabel::SetAnnounced), and tells
// the screen reader about it now when it is shown.
void MarkNotice(QWidget* label, bool notice);
void AnnounceNotice(QWidget* label);
