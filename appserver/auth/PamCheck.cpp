/*
 * Checks one login and password in a single PAM transaction: start, authenticate, check the
 * account, end. PAM asks for both through Converse, which finds them behind the conversation's
 * data pointer.
 */
#include "appserver/auth/PamCheck.h"

#include <security/pam_appl.h>

#include <cstdlib>
#include <cstring>

namespace {

// Answers PAM's prompts: the password where it asks without echo, the login where
// it asks with echo; what it only tells is not shown anywhere.
int Converse(int count, const struct pam_message** messages, struct pam_response** responses, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG)
        return PAM_CONV_ERR;
    const auto* answers = static_cast<const QByteArray*>(data); // [0] login, [1] password
    // Zeroed, so messages that ask nothing keep a null answer. PAM releases the array and its
    // strings with free, hence calloc and strdup.
    auto* out = static_cast<pam_response*>(std::calloc(static_cast<std::size_t>(count), sizeof(pam_response)));
    if (!out)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON) {
            out[i].resp = strdup(answers[style == PAM_PROMPT_ECHO_OFF ? 1 : 0].constData());
            if (!out[i].resp) {
                // PAM takes over the answers only on success; on failure those already made must
                // be freed here.
                for (int j = 0; j < i; ++j)
                    std::free(out[j].resp);
                std::free(out);
                return PAM_BUF_ERR;
            }
        }
    }
    *responses = out;
    return PAM_SUCCESS;
}

} // namespace

bool PamAuthenticate(const QString& service, const QString& dir, const QByteArray& login, const QByteArray& password,
                     QString& why)
{
    // Must outlive the handle, since Converse reads it during the calls below; the order matches
    // its indexes.
    const QByteArray answers[2] = {login, password};
    const pam_conv conversation{Converse, const_cast<QByteArray*>(answers)};
    pam_handle_t* handle = nullptr;
    const QByteArray serviceName = service.toUtf8();
    const QByteArray folder = dir.toLocal8Bit();
    int rc = dir.isEmpty() ? pam_start(serviceName.constData(), login.constData(), &conversation, &handle)
                           : pam_start_confdir(serviceName.constData(), login.constData(), &conversation,
                                               folder.constData(), &handle);
    // No handle was made, so there is nothing to end.
    if (rc != PAM_SUCCESS) {
        why = QStringLiteral("pam_start falhou (%1)").arg(rc);
        return false;
    }
    rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    // A right password may still belong to an expired or barred account, which this call refuses.
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (rc != PAM_SUCCESS)
        why = QString::fromUtf8(pam_strerror(handle, rc));
    pam_end(handle, rc);
    return rc == PAM_SUCCESS;
}
