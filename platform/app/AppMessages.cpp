// Message windows: their buttons, where they show and where the focus goes after.
#include "platform/app/AppFocus.h"
#include "platform/app/Application.h"
#include <QApplication>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>

namespace {

// A message window centred on the window it is over once it has its final size:
// Qt widens a long message's window only as it shows it.
class TMessageWindow : public QMessageBox {
public:
    TMessageWindow(Icon icon, const QString& caption, const QString& text, QWidget* over)
        : QMessageBox(icon, caption, text, NoButton, over), FOver(over)
    {
    }

protected:
    void showEvent(QShowEvent* e) override
    {
        QMessageBox::showEvent(e); // lays the message out
        if (FOver)
            CentreWindow(this, FOver->window()->frameGeometry(), FOver->window());
    }

private:
    QPointer<QWidget> FOver;
};

} // namespace

int TApplication::MessageBox(const String& text, const String& caption, TMsgDlgType type, int buttons,
                             int defaultAnswer)
{
    std::vector<TMessageButton> choices;
    switch (buttons) {
    case mbYesNo: // Alt+S and Alt+N answer, as the letters underlined say
        choices = {{QStringLiteral("&Sim"), mrYes}, {QStringLiteral("&Não"), mrNo}};
        break;
    case mbYesNoCancel:
        choices = {
            {QStringLiteral("&Sim"), mrYes}, {QStringLiteral("&Não"), mrNo}, {QStringLiteral("Cancelar"), mrCancel}};
        break;
    case mbOKCancel: choices = {{QStringLiteral("OK"), mrOk}, {QStringLiteral("Cancelar"), mrCancel}}; break;
    default: choices = {{QStringLiteral("OK"), mrOk}}; break;
    }
    TMessageRequest rq{text, caption.isEmpty() ? FTitle : caption, type, buttons, defaultAnswer, {}};
    const int answer = ShowMessageBox(rq, choices);
    return answer == mrNone ? (buttons == mbOK ? mrOk : mrCancel) : answer;
}

int TApplication::MessageBox(const String& text, const String& caption, TMsgDlgType type,
                             const std::vector<TMessageButton>& choices, int defaultAnswer)
{
    TMessageRequest rq{text, caption.isEmpty() ? FTitle : caption, type, -1, defaultAnswer, choices};
    const int answer = ShowMessageBox(rq, choices);
    return answer == mrNone ? mrCancel : answer;
}

int TApplication::ShowMessageBox(const TMessageRequest& rq, const std::vector<TMessageButton>& choices)
{
    struct TDepth {
        int& d;
        explicit TDepth(int& v) : d(v) { ++d; }
        ~TDepth() { --d; }
    } depth(FMessageDepth);
    // Whatever the user does once the message is gone is another action.
    struct TAfterMessage {
        quint64& n;
        ~TAfterMessage() { ++n; }
    } after{FUserActions};
    if (FMessageSink)
        return FMessageSink(rq);
    QPointer<QWidget> before = CurrentFocus();

    QMessageBox::Icon icon = QMessageBox::Information;
    switch (rq.Type) {
    case mtWarning: icon = QMessageBox::Warning; break;
    case mtError: icon = QMessageBox::Critical; break;
    case mtConfirmation: icon = QMessageBox::Question; break;
    case mtInformation: icon = QMessageBox::Information; break;
    case mtCustom: icon = QMessageBox::NoIcon; break;
    }
    // Over the window the user works in (Qt centres a message on its parent).
    QWidget* over = QApplication::activeModalWidget();
    if (!over)
        over = QApplication::activeWindow();
    if (!over && FMainForm)
        over = FMainForm->Window();
    TMessageWindow box(icon, rq.Caption, rq.Text, over);
    std::vector<std::pair<QPushButton*, int>> map;
    for (const TMessageButton& choice : choices) {
        // Buttons of its own stand in the order given (Qt orders its roles itself);
        // Esc gives the cancel answer.
        const QMessageBox::ButtonRole role = rq.Buttons < 0              ? QMessageBox::ActionRole
                                             : choice.Result == mrCancel ? QMessageBox::RejectRole
                                             : choice.Result == mrNo     ? QMessageBox::NoRole
                                             : choice.Result == mrYes    ? QMessageBox::YesRole
                                                                         : QMessageBox::AcceptRole;
        map.emplace_back(box.addButton(choice.Caption, role), choice.Result);
        if (rq.Buttons < 0 && choice.Result == mrCancel)
            box.setEscapeButton(map.back().first);
    }
    QPushButton* preferred = map.front().first;
    for (auto& [button, result] : map)
        if (result == rq.Default)
            preferred = button;
    box.setDefaultButton(preferred);
    {
        const TUserWait wait;
        box.exec();
    }
    // Qt hands the focus back once the window manager activates the window again;
    // until then no key would reach the screen.
    if (Usable(before))
        ActivateAndFocus(before);
    for (auto& [button, result] : map)
        if (box.clickedButton() == button)
            return result;
    return mrNone;
}

int ShowMessage(const String& text)
{
    return Application ? Application->MessageBox(text, Application->GetTitle(), mtInformation, mbOK) : mrOk;
}
