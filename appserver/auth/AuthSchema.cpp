/*
 * Creates the tables for users, sessions, failed sign-ins and the audit trail, and the triggers
 * that keep audit rows unchanged. Ensure runs at each start, so the scripts must tolerate finding
 * their objects in place. Tables reports the names separately, and start-up uses them to stamp the
 * database before Ensure is called.
 */
#include "appserver/auth/AuthSchema.h"

namespace AuthSchema {

namespace {

// One script serves both kinds of database. IF NOT EXISTS leaves an existing table exactly as it
// is, so a column added here does not reach databases already created. The CHECK on PERFIL limits
// roles to the three listed, and a new role needs that constraint changed too. IX_AUDITORIA_CHAVE
// fits the trail's queries: TABELA and CHAVE are matched for equality, and ID then gives the
// newest first without a sort.
const char* const kTables = "CREATE TABLE IF NOT EXISTS USUARIO ("
                            "  LOGIN TEXT NOT NULL PRIMARY KEY,"
                            "  NOME TEXT NOT NULL,"
                            "  PERFIL TEXT NOT NULL CHECK (PERFIL IN ('consulta', 'cadastro', 'admin')),"
                            "  ATIVO INTEGER NOT NULL,"
                            "  SENHA TEXT NOT NULL,"
                            "  CRIADO TEXT NOT NULL,"
                            "  ALTERADO TEXT NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS SESSAO ("
                            "  HASH TEXT NOT NULL PRIMARY KEY,"
                            "  LOGIN TEXT NOT NULL,"
                            "  ENDERECO TEXT NOT NULL,"
                            "  CRIADA INTEGER NOT NULL,"
                            "  USADA INTEGER NOT NULL,"
                            "  EXPIRA INTEGER NOT NULL);"
                            "CREATE INDEX IF NOT EXISTS IX_SESSAO_LOGIN ON SESSAO (LOGIN);"
                            "CREATE TABLE IF NOT EXISTS ENTRADA_FALHA ("
                            "  CHAVE TEXT NOT NULL PRIMARY KEY,"
                            "  FALHAS INTEGER NOT NULL,"
                            "  DESDE INTEGER NOT NULL,"
                            "  BLOQUEIO INTEGER NOT NULL);"
                            "CREATE TABLE IF NOT EXISTS AUDITORIA ("
                            "  ID INTEGER PRIMARY KEY AUTOINCREMENT,"
                            "  QUANDO TEXT NOT NULL,"
                            "  LOGIN TEXT NOT NULL,"
                            "  NOME TEXT NOT NULL,"
                            "  ENDERECO TEXT NOT NULL,"
                            "  OPERACAO TEXT NOT NULL,"
                            "  TABELA TEXT NOT NULL,"
                            "  CHAVE TEXT NOT NULL,"
                            "  ANTES TEXT NOT NULL,"
                            "  DEPOIS TEXT NOT NULL);"
                            "CREATE INDEX IF NOT EXISTS IX_AUDITORIA_CHAVE ON AUDITORIA (TABELA, CHAVE, ID);";

// The audit rows stay as written: the database refuses an UPDATE or DELETE of them,
// whoever sends it.
const char* const kSqliteGuard = "CREATE TRIGGER IF NOT EXISTS AUDITORIA_SEM_ALTERACAO BEFORE UPDATE ON AUDITORIA "
                                 "BEGIN SELECT RAISE(ABORT, 'AUDITORIA não pode ser alterada'); END;"
                                 "CREATE TRIGGER IF NOT EXISTS AUDITORIA_SEM_EXCLUSAO BEFORE DELETE ON AUDITORIA "
                                 "BEGIN SELECT RAISE(ABORT, 'AUDITORIA não pode ser alterada'); END;";

// Servers starting together may both try: the second finds the objects there.
const char* const kPostgresGuard = "DO $$ BEGIN "
                                   "CREATE FUNCTION qvr_auditoria_fixa() RETURNS trigger LANGUAGE plpgsql AS "
                                   "'BEGIN RAISE EXCEPTION ''AUDITORIA não pode ser alterada''; END'; "
                                   "EXCEPTION WHEN duplicate_function OR unique_violation THEN NULL; END $$;"
                                   "DO $$ BEGIN "
                                   "CREATE TRIGGER auditoria_sem_alteracao BEFORE UPDATE OR DELETE ON AUDITORIA "
                                   "FOR EACH ROW EXECUTE FUNCTION qvr_auditoria_fixa(); "
                                   "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;"
                                   "DO $$ BEGIN "
                                   "CREATE TRIGGER auditoria_sem_truncate BEFORE TRUNCATE ON AUDITORIA "
                                   "FOR EACH STATEMENT EXECUTE FUNCTION qvr_auditoria_fixa(); "
                                   "EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;";

} // namespace

// The postgres flag must match the session's database, because each guard script is written in one
// database's own trigger syntax.
void Ensure(TStorageSession& session, bool postgres)
{
    session.ExecuteScript(kTables);
    // Comes second because the triggers need AUDITORIA to exist. INSERT is not guarded, so new
    // audit rows still go in. PostgreSQL needs a separate trigger for TRUNCATE, which fires no row
    // triggers. Each DO block swallows its own duplicate error, so an existing function does not
    // keep the triggers from being created; it also means that an edited function body does not
    // replace the one in place.
    session.ExecuteScript(postgres ? kPostgresGuard : kSqliteGuard);
}

// Must list the same tables as kTables; nothing derives one from the other, so a table added there
// has to be added here by hand.
QStringList Tables()
{
    return {QStringLiteral("USUARIO"), QStringLiteral("SESSAO"), QStringLiteral("ENTRADA_FALHA"),
            QStringLiteral("AUDITORIA")};
}

} // namespace AuthSchema
