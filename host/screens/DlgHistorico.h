#pragma once
// "Histórico do registro": a read-only list of who changed a record, when (local
// time), from where and how, newest first; below it, the chosen change field by
// field, before and after, the fields it changed first and marked (in bold, and
// in words for a screen reader). The keyboard moves through the list and the
// fields; Esc or Fechar closes it.
#include "host/data/Historico.h"
#include <functional>

struct THistoricoTela {
    String Registro;    // what the record is, atop ("Código 0000000001 - Avaria na entrega")
    QStringList Campos; // the record's columns in the screen's order
    std::function<String(const String& Campo)> Rotulo;                     // how the screen names a column
    std::function<String(const String& Campo, const String& Valor)> Texto; // how a value reads there
};

void MostraHistorico(const THistoricoTela& Tela, const std::vector<TEntradaHistorico>& Entradas);

// One change as the dialog lists its fields: label, before, after, changed.
struct TCampoHistorico {
    String Rotulo;
    String Antes;
    String Depois;
    bool Alterado = false;
};
std::vector<TCampoHistorico> CamposDaEntrada(const THistoricoTela& Tela, const TEntradaHistorico& Entrada);
