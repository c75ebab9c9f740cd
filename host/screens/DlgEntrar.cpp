/*
 * Asks for a login and password in a modal dialog and keeps it open until the caller's callback
 * accepts them or the user gives up. The Entrar handler first checks that both boxes are filled,
 * then passes their contents to the callback. The message of an Exception caught there is shown in
 * the dialog for another try, while an empty message closes it as accepted. The result tells the
 * caller which way the dialog ended; the login itself reaches the caller through the callback
 * alone.
 */
#include "host/screens/DlgEntrar.h"
#include "host/services/Settings.h"
#include "platform/app/Application.h"
#include "platform/controls/Accessible.h"
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QWidget* MainWindow()
{
    // A main form that exists but is not visible yet is not taken as the parent; the dialog then
    // stands on its own.
    TForm* main = Application ? Application->GetMainForm() : nullptr;
    return main && main->Widget() && main->Widget()->isVisible() ? main->Widget() : nullptr;
}

// What the server is, for the user who has more than one.
String Servidor()
{
    // The address only informs, so a setting that cannot be read must not stop the sign-in: the
    // empty text makes the dialog leave the row out.
    try {
        return QStringLiteral("%1:%2").arg(WebURL()).arg(WebPort());
    } catch (const Exception&) {
        return String();
    }
}

} // namespace

bool PedeEntrada(const String& Login, const String& Aviso, const TTentaEntrada& Entra)
{
    const TUserWait wait;
    QDialog dialog(MainWindow());
    dialog.setObjectName(QStringLiteral("dlgEntrar"));
    dialog.setWindowTitle(QStringLiteral("Entrar"));
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* layout = new QVBoxLayout(&dialog);

    auto* aviso = new QLabel(
        Aviso.isEmpty() ? QStringLiteral("Informe seu usuário e sua senha para entrar no sistema.") : Aviso, &dialog);
    aviso->setObjectName(QStringLiteral("lblAviso"));
    aviso->setWordWrap(true);
    layout->addWidget(aviso);

    auto* form = new QFormLayout();
    auto* usuario = new QLineEdit(Login, &dialog);
    usuario->setObjectName(QStringLiteral("edtUsuario"));
    usuario->setAccessibleName(QStringLiteral("Usuário"));
    usuario->setMaxLength(128);
    auto* lblUsuario = new QLabel(QStringLiteral("&Usuário:"), &dialog);
    // The buddy ties the label's Alt letter to the box: Alt+U goes to the login, Alt+S to the
    // password.
    lblUsuario->setBuddy(usuario);
    form->addRow(lblUsuario, usuario);
    auto* senha = new QLineEdit(&dialog);
    senha->setObjectName(QStringLiteral("edtSenha"));
    senha->setAccessibleName(QStringLiteral("Senha"));
    senha->setEchoMode(QLineEdit::Password); // never shown, never copied out
    senha->setMaxLength(1024);
    auto* lblSenha = new QLabel(QStringLiteral("&Senha:"), &dialog);
    lblSenha->setBuddy(senha);
    form->addRow(lblSenha, senha);
    const String servidor = Servidor();
    if (!servidor.isEmpty()) {
        auto* lblServidor = new QLabel(servidor, &dialog);
        lblServidor->setObjectName(QStringLiteral("lblServidor"));
        lblServidor->setAccessibleName(QStringLiteral("Servidor: ") + servidor);
        form->addRow(QStringLiteral("Servidor:"), lblServidor);
    }
    layout->addLayout(form);

    // The refusal, where the user looks and as a screen reader's alert.
    auto* erro = new QLabel(&dialog);
    erro->setObjectName(QStringLiteral("lblErro"));
    erro->setWordWrap(true);
    erro->setStyleSheet(QStringLiteral("color: #a00000; font-weight: bold;"));
    // Hidden until the first refusal, so that the layout keeps no room for it.
    erro->hide();
    MarkNotice(erro, true);
    layout->addWidget(erro);

    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* entrar = buttons->addButton(QStringLiteral("&Entrar"), QDialogButtonBox::AcceptRole);
    entrar->setObjectName(QStringLiteral("btnEntrar"));
    QPushButton* cancelar = buttons->addButton(QStringLiteral("&Cancelar"), QDialogButtonBox::RejectRole);
    cancelar->setObjectName(QStringLiteral("btnCancelar"));
    entrar->setDefault(true);
    layout->addWidget(buttons);
    QWidget::setTabOrder(usuario, senha);
    QWidget::setTabOrder(senha, entrar);
    QWidget::setTabOrder(entrar, cancelar);

    // The text and the accessible name are set and the label shown before the announcement, so
    // that a screen reader finds the new message. The focus then goes to the box to correct, its
    // content selected for typing over.
    const auto mostraErro = [&](const String& texto, QLineEdit* campo) {
        erro->setText(texto);
        erro->setAccessibleName(texto);
        erro->show();
        AnnounceNotice(erro);
        // Room for the message: the dialog grows, never shrinks under the user.
        dialog.resize(dialog.width(), std::max(dialog.height(), dialog.sizeHint().height()));
        campo->setFocus();
        campo->selectAll();
    };
    QObject::connect(entrar, &QPushButton::clicked, &dialog, [&] {
        // Spaces around the login are dropped (" ana " becomes "ana"); the password goes as typed,
        // because a space may be part of it.
        const String login = usuario->text().trimmed();
        if (login.isEmpty()) {
            mostraErro(QStringLiteral("Informe o usuário."), usuario);
            return;
        }
        if (senha->text().isEmpty()) {
            mostraErro(QStringLiteral("Informe a senha."), senha);
            return;
        }
        // Copied before the box is cleared, since the callback still needs it.
        String texto = senha->text();
        senha->clear(); // whatever the answer, the next attempt types it again
        // Disabled during the call, so that a second click cannot start another attempt while this
        // one runs.
        entrar->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        String falha;
        try {
            Entra(login, texto);
        } catch (const Exception& E) {
            falha = E.Message();
        }
        texto.fill(QChar(u' '));
        // Qt stacks override cursors, so the one set above needs its own restore.
        QApplication::restoreOverrideCursor();
        entrar->setEnabled(true);
        // An empty text stands for success, so a refusal has to raise with a sentence.
        if (falha.isEmpty()) {
            dialog.accept();
            return;
        }
        mostraErro(falha, senha);
    });
    QObject::connect(cancelar, &QPushButton::clicked, &dialog, &QDialog::reject);

    (Login.isEmpty() ? usuario : senha)->setFocus();
    dialog.adjustSize();
    // At least 400 wide: a natural width of 310 becomes 400, one of 450 stays.
    dialog.resize(std::max(dialog.width(), 400), dialog.height());
    const bool entrou = dialog.exec() == QDialog::Accepted;
    // Cancelling can leave a typed password in the box; after a success it is already empty.
    senha->clear();
    return entrou;
}
