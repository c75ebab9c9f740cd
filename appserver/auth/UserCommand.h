#pragma once
// qvr-appserver user ...: the users' administration from the command line, each
// command all or nothing in one transaction. A password is never echoed nor taken
// from the command line: it is read from the terminal with echo off (typed twice)
// or, for scripts, one line from the file descriptor --password-fd names.
//   user add LOGIN --name NOME --role PERFIL [--password-fd N | --no-password]
//   user passwd LOGIN [--password-fd N]
//   user role LOGIN PERFIL
//   user disable LOGIN | user enable LOGIN
//   user list
#include "appserver/config/ServerSettings.h"
#include "appserver/storage/Storage.h"

#include <QStringList>

// The process's exit code: 0 done, 1 refused (nothing changed), 2 bad arguments.
// args: the subcommand and its arguments (main() answers an empty one and --help).
int RunUserCommand(const QStringList& args, TStorage& storage, const TAuthSettings& settings);
QString UserCommandUsage();
