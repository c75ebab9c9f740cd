#pragma once
// The wait indicator shown over a window while a blocking server call runs. It is
// painted before the call starts (the calling thread blocks right after), and it
// keeps a record of every show and hide for the tests.
#include "platform/core/Variant.h"
#include <functional>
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
// The same for a call that mostly answers at once (a save, a delete): the
// indicator comes on the screen only once the call has waited kShowAviDelayMs, from
// the wait's own passes; hidden sooner, nothing was painted. The log and the state
// (IsShowAviVisible, ShowAviText) follow it as they follow a show.
void ActiveShowAviSeDemorar(TForm* Window, int Kind, const String& Text = String());
constexpr int kShowAviDelayMs = 150;
// Hides the indicator; does nothing when none is shown.
void DeactiveShowAvi();

// The caption a kind shows when no text is given.
String ShowAviCaption(int Kind);

struct TShowAviRecord {
    int Kind = 0;
    String Text;        // what was shown (for a hide: what was hidden)
    bool Shown = false; // true for a show, false for a hide
};
// Every show and every hide that hid something, oldest first.
const std::vector<TShowAviRecord>& ShowAviLog();
// Called with every show as it is recorded, before anything is painted and before
// the call it stands for goes out (tests act on the server there); none when empty.
void SetShowAviWatcher(std::function<void(const TShowAviRecord&)> watcher);
void ClearShowAviLog();
bool IsShowAviVisible();
// The text shown now ("" when hidden).
String ShowAviText();
