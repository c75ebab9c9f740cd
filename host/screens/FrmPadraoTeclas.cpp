// The base screen's keyboard: moving between the list and the form, opening a
// record from the list, the next and the previous record from either tab, and
// the screen code label kept clear of the toolbar's buttons.
#include "host/screens/FrmPadrao.h"
#include "platform/app/Application.h"
#include <QKeySequence>
#include <QShortcut>
#include <QWidget>
#include <algorithm>

namespace {

constexpr int kCodTelaGap = 2;    // at least, between the last toolbar button and the screen code
constexpr int kCodTelaMargin = 4; // at least, between the screen code and the toolbar's right edge

} // namespace

void TfrmPadrao::CriaAtalhos()
{
    // Held by the screen's own window: they act while this screen is the active
    // child window, from any of its controls.
    const auto atalho = [this](const QList<QKeySequence>& keys, std::function<void()> acao) {
        auto* shortcut = new QShortcut(ClientWidget());
        shortcut->setKeys(keys);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, shortcut, [acao = std::move(acao)] {
            if (Application)
                Application->RunGuarded(acao);
        });
    };
    atalho({QKeySequence(QStringLiteral("Ctrl+Tab")), QKeySequence(QStringLiteral("Ctrl+PgDown"))},
           [this] { MudaPagina(true); });
    atalho({QKeySequence(QStringLiteral("Ctrl+Shift+Tab")), QKeySequence(QStringLiteral("Ctrl+PgUp"))},
           [this] { MudaPagina(false); });
    atalho({QKeySequence(QStringLiteral("Ctrl+Down"))}, [this] { MudaRegistro(nbNext); });
    atalho({QKeySequence(QStringLiteral("Ctrl+Up"))}, [this] { MudaRegistro(nbPrior); });
    dbnPadrao->SetButtonHint(nbPrior, QStringLiteral("Anterior (Ctrl+↑)"));
    dbnPadrao->SetButtonHint(nbNext, QStringLiteral("Próximo (Ctrl+↓)"));
    // A screen reader reads each command's key with its button, in words.
    const std::pair<TNavigateBtn, const char*> descricoes[] = {
        {nbFirst, "Vai ao primeiro registro"},
        {nbPrior, "Registro anterior (Ctrl+Seta para cima)"},
        {nbNext, "Próximo registro (Ctrl+Seta para baixo)"},
        {nbLast, "Vai ao último registro"},
        {nbInsert, "Incluir registro (Ctrl+N)"},
        {nbDelete, "Excluir registro (Ctrl+Delete)"},
        {nbEdit, "Alterar registro (Ctrl+E)"},
        {nbPost, "Gravar alterações (Ctrl+S)"},
        {nbCancel, "Cancelar alterações (Esc)"},
        {nbRefresh, "Atualizar a lista (F5)"},
    };
    for (const auto& [botao, texto] : descricoes)
        dbnPadrao->SetButtonDescription(botao, QString::fromUtf8(texto));

    // Enter or a double click on a row of the list opens the form on that record.
    dbgPadrao->OnKeyPress = [this](TObject*, Char& Key) {
        if (Key == VK_RETURN) {
            Key = 0;
            AbreFormulario();
        }
    };
    dbgPadrao->OnDblClick = [this](TObject*) { AbreFormulario(); };

    OnResize = [this](TObject*) { SeparaCodigoTela(); };
}

void TfrmPadrao::MudaPagina(bool Proxima)
{
    // A disabled tab (the list while a record is edited) is not chosen.
    if (pgcPadrao->SelectNextPage(Proxima))
        FocaPagina();
}

void TfrmPadrao::AbreFormulario()
{
    TDataSet* ds = DataSetPadrao();
    if (!ds || ds->GetState() != dsBrowse || ds->IsEmpty() || !tshFormulario->GetEnabled())
        return;
    pgcPadrao->SetActivePage(tshFormulario);
    FocaPagina();
}

void TfrmPadrao::FocaPagina()
{
    if (TWinControl* control = DefaultFocusControl())
        control->SetFocus();
}

void TfrmPadrao::MudaRegistro(TNavigateBtn Botao)
{
    // As the navigator's own button: refused while a record is edited.
    if (dbnPadrao->GetButtonEnabled(Botao))
        dbnPadrao->BtnClick(Botao);
}

void TfrmPadrao::SeparaCodigoTela()
{
    // The label follows the window's right edge, whole inside the toolbar; in a
    // window too narrow for both it stops after "Sair" and the panel cuts it off,
    // rather than run into the button.
    QWidget* label = lblCodTela->Widget();
    QWidget* last = sbtSair->Widget();
    QWidget* bar = panMenu->Widget();
    if (!label || !last || !bar)
        return;
    const int inside = std::min(label->x(), bar->width() - label->width() - kCodTelaMargin);
    const int left = std::max(inside, last->geometry().right() + 1 + kCodTelaGap);
    if (label->x() != left)
        label->move(left, label->y());
}
