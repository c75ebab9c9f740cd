// The exception guard: a failure in screen code shown to the user, the focus kept.
#include "platform/app/AppFocus.h"
#include "platform/app/Application.h"
#include <QLineEdit>

namespace {

String UnexpectedError()
{
    return QStringLiteral("Erro inesperado no programa: a operação não foi concluída. Tente de novo; se o erro "
                          "continuar, feche e abra o programa e informe o suporte.");
}

} // namespace

void TApplication::ShowException(const std::exception& e)
{
    if (dynamic_cast<const EAbort*>(&e))
        return;
    const auto* ex = dynamic_cast<const Exception*>(&e);
    // Only the program's own exceptions carry a text for the user; any other
    // (the standard library's, in English) is logged and told in plain words.
    if (!ex)
        LogDetail(QStringLiteral("Erro inesperado"), QString::fromUtf8(e.what()));
    MessageBox(ex ? ex->Message() : UnexpectedError(), FTitle, mtError, mbOK);
}

void TApplication::HandleException()
{
    try {
        throw;
    } catch (const EAbort&) {
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        LogDetail(QStringLiteral("Erro inesperado"), QStringLiteral("exceção sem tipo conhecido"));
        ShowException(Exception(UnexpectedError()));
    }
    // The operation that failed is over, and so is any busy cursor it had set.
    if (Screen)
        Screen->SetCursor(crDefault);
}

bool TApplication::RunGuarded(const std::function<void()>& code)
{
    try {
        ++FGuardDepth;
        code();
        --FGuardDepth;
        return true;
    } catch (...) {
        --FGuardDepth;
        ShowFailure();
        return false;
    }
}

void TApplication::ShowFailure()
{
    QPointer<QWidget> where = CurrentFocus();
    HandleException();
    if (!where)
        return;
    ActivateAndFocus(where);
    if (where == FCodeFocus)
        if (auto* edit = qobject_cast<QLineEdit*>(where.data()))
            edit->selectAll();
}
