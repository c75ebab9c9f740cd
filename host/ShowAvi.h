#pragma once
// The wait indicator shown over a window while a blocking server call runs. It is
// painted before the call starts (the calling thread blocks right after), and it
// keeps a record of every show and hide for the tests.
#include "platform/Variant.h"
#include <vector>

class TForm;

// Kinds of animation.
enum TShowAvi : int {
    aviConectando = 0,  // connecting to the server
    aviGravando = 1,    // saving data on the server
    aviExcluindo = 2,   // deleting on the server
    aviImprimindo = 3,  // producing a report
    aviProcessando = 4, // a long local task
    aviCopiando = 5,    // copying files
    aviBuscando = 6     // fetching data from the server
};

// Shows the indicator over Window (the main window when null) with Text, or with
// the kind's own caption when Text is empty ("Conectando ao servidor...",
// "Gravando dados no servidor...", "Buscando dados no servidor..."). A second show
// while one is up replaces its kind and text.
void ActiveShowAvi(TForm* Window, int Kind, const String& Text = String());
// Hides the indicator; does nothing when none is shown.
void DeactiveShowAvi();

// The caption a kind shows when no text is given.
String ShowAviCaption(int Kind);

struct TShowAviRecord {
    int Kind = 0;
    String Text;   // what was shown (for a hide: what was hidden)
    bool Shown = false; // true for a show, false for a hide
};
// Every show and every hide that hid something, oldest first.
const std::vector<TShowAviRecord>& ShowAviLog();
void ClearShowAviLog();
bool IsShowAviVisible();
// The text shown now ("" when hidden).
String ShowAviText();
