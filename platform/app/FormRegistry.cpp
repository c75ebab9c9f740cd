// The forms alive, in the order they were made.
#include "platform/app/FormRegistry.h"
#include "platform/app/Application.h"
#include <algorithm>

std::vector<TForm*>& Forms()
{
    // Built on the first call, so the list exists however early a form registers.
    static std::vector<TForm*> forms;
    return forms;
}

bool TApplication::FormAlive(const TForm* form)
{
    // Compares addresses and never dereferences form, so a pointer to a form already destroyed may
    // be asked about.
    const auto& f = Forms();
    return std::find(f.begin(), f.end(), form) != f.end();
}

void TApplication::RegisterForm(TForm* form)
{
    Forms().push_back(form);
}

void TApplication::UnregisterForm(TForm* form)
{
    auto& f = Forms();
    f.erase(std::remove(f.begin(), f.end(), form), f.end());
    if (Application && Application->FMainForm == form)
        Application->FMainForm = nullptr;
}
