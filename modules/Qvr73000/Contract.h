#pragma once
// What the tiers of module Qvr73000 share, defined once: the server's remote data
// module and its methods, the tables behind it with their columns in order (sizes
// in characters), which of them the host's local copy keeps, the record the
// screen's dataset holds, and what the report reads. The server module, the
// server's schema, the screens, the host's local copy and the report take every
// name and size from here.
#include "platform/codec/TableShape.h"

#include <array>
#include <string_view>

namespace Qvr73000 {

// ---------------------------------------------------------------- the remote data module

inline constexpr std::string_view kServerName = "Qvr73000.rdmMotivoDev";
namespace Method {
inline constexpr std::string_view GetMotivoDev = "GetMotivoDev"; // () -> envelope with the record packet
inline constexpr std::string_view SetMotivoDev = "SetMotivoDev"; // (delta) -> envelope
inline constexpr std::string_view GetLotePed = "GetLotePed";     // (code | kAllLots) -> bare lot packet
} // namespace Method
// GetLotePed's argument for every lot.
inline constexpr std::string_view kAllLots = "T";

// ---------------------------------------------------------------- LOTENVITOL: the dispatch lots

namespace Lote {
enum : int { CDLOTENVITOL, NMLOTENVITOL };
inline constexpr std::array<TColumnShape, 2> kColumns{{
    {"CDLOTENVITOL", 10},
    {"NMLOTENVITOL", 30},
}};
} // namespace Lote
inline constexpr TTableShape kLotEnvItol{"LOTENVITOL", Lote::kColumns, 1, true, false};

// ---------------------------------------------------------------- MOTIVODEV: the return reasons

namespace MotivoDev {
enum : int {
    CDMOTIVODEV,
    NMMOTIVODEV,
    IDSENHAAUTDEV,
    IDGERAOCORATE,
    IDGERAPEDOL,
    CDLOTEENVPEDPRI,
    CDLOTEENVPEDSEG,
    DSHORALIMPRI,
    DSHORALIMSEG,
};
inline constexpr std::array<TColumnShape, 9> kColumns{{
    {"CDMOTIVODEV", 10},
    {"NMMOTIVODEV", 150},
    {"IDSENHAAUTDEV", 1},
    {"IDGERAOCORATE", 1},
    {"IDGERAPEDOL", 1},
    {"CDLOTEENVPEDPRI", Lote::kColumns[Lote::CDLOTENVITOL].Size},
    {"CDLOTEENVPEDSEG", Lote::kColumns[Lote::CDLOTENVITOL].Size},
    {"DSHORALIMPRI", 4}, // HHMM, without the colon
    {"DSHORALIMSEG", 4},
}};
} // namespace MotivoDev
inline constexpr TTableShape kMotivoDev{"MOTIVODEV", MotivoDev::kColumns, 1, true, true};

// Every table of the module; a local copy's refresh takes them in this order.
inline constexpr std::array<const TTableShape*, 2> kTables{&kMotivoDev, &kLotEnvItol};

// ---------------------------------------------------------------- the record

// The record as GetMotivoDev sends it, the screen's dataset holds it and
// SetMotivoDev's delta carries it: MOTIVODEV's own columns, then the names of its
// two lots, read from LOTENVITOL and never written.
namespace Registro {
inline constexpr int kOwnColumns = static_cast<int>(MotivoDev::kColumns.size());
enum : int { NMLOTENVITOLPRI = kOwnColumns, NMLOTENVITOLSEG };
} // namespace Registro
inline constexpr std::array<TColumnShape, 11> kRegistro{{
    MotivoDev::kColumns[0],
    MotivoDev::kColumns[1],
    MotivoDev::kColumns[2],
    MotivoDev::kColumns[3],
    MotivoDev::kColumns[4],
    MotivoDev::kColumns[5],
    MotivoDev::kColumns[6],
    MotivoDev::kColumns[7],
    MotivoDev::kColumns[8],
    {"NMLOTENVITOLPRI", Lote::kColumns[Lote::NMLOTENVITOL].Size},
    {"NMLOTENVITOLSEG", Lote::kColumns[Lote::NMLOTENVITOL].Size},
}};

// One lot reference of the record: where its lot code, hour limit and lot name are.
struct TLotReference {
    int Codigo;
    int Hora;
    int Nome;
};
inline constexpr TLotReference kLotePri{MotivoDev::CDLOTEENVPEDPRI, MotivoDev::DSHORALIMPRI, Registro::NMLOTENVITOLPRI};
inline constexpr TLotReference kLoteSeg{MotivoDev::CDLOTEENVPEDSEG, MotivoDev::DSHORALIMSEG, Registro::NMLOTENVITOLSEG};
inline constexpr std::array<TLotReference, 2> kLotes{kLotePri, kLoteSeg};

// ---------------------------------------------------------------- the report

// The report "Qvr730" reads the local copy of these tables: every reason with
// its own columns and, for each lot reference, the lot's name.
inline constexpr std::string_view kCodigoRelatorio = "Qvr730";
inline constexpr std::array<const TTableShape*, 2> kTabelasRelatorio{&kMotivoDev, &kLotEnvItol};

// ---------------------------------------------------------------- checks

constexpr bool SameColumn(const TColumnShape& a, const TColumnShape& b)
{
    return a.Name == b.Name && a.Size == b.Size && a.Type == b.Type;
}
static_assert(
    [] {
        for (int i = 0; i < Registro::kOwnColumns; ++i)
            if (!SameColumn(kRegistro[static_cast<std::size_t>(i)], MotivoDev::kColumns[static_cast<std::size_t>(i)]))
                return false;
        return true;
    }(),
    "the record starts with MOTIVODEV's own columns, in order");

} // namespace Qvr73000
