#pragma once
// The change feed's statements for each way its engine orders writers.
//
// Serialised writers (SQLite): a version is the feed's largest plus one, read by
// the writer while no other can write.
//
// Writers committing at once (several servers on PostgreSQL): no writer waits
// for another's commit. An entry's version is its transaction's id, shifted left
// by 24 bits, plus its place within the transaction:
//     VERSAO = (pg_current_xact_id() << 24) + n,  n = 1, 2, ... per transaction.
// Each transaction that writes entries also writes one row of CACHE_LOTES with
// the version that ends it, (id << 24) + 2^24 - 1: rows there never move.
//
// A reader takes only entries (and rows of CACHE_LOTES) of transactions older
// than the oldest one still running in its snapshot (the watermark, shifted the
// same way: QVR_FEED_MARCA), and answers with the newest row of CACHE_LOTES
// below it. Transactions of the cluster's other databases never write this feed
// and are left out of the running ones when a read just before the snapshot
// found them running (ids are shared by the whole cluster: without this, a long
// transaction in another database would hold every feed back). Found before the
// snapshot, an id running in it belongs to another database for good; one that
// started later is counted.
//
// Why a client never skips a committed change and its versions never go down:
//  - transaction ids are handed out in increasing order, so a transaction that
//    starts after a snapshot has an id at or above that snapshot's watermark;
//  - every transaction of this database below the watermark has ended, and its
//    commit is visible to the snapshot (the database removes it from the running
//    set only once it committed): the entries below the watermark are all there,
//    whole, in any snapshot taken at or after it;
//  - an entry is written (or moved to a new version, for a key changed again)
//    only by its own transaction, while that transaction runs, hence while every
//    watermark is at most its id; the answered version is below the watermark:
//    no answer before its commit claims a version at or above it;
//  - the watermark never goes down from one read to a later one (one that began
//    after the first answered): a transaction of this database below the first
//    watermark and running at the second read would have been running, and
//    counted, at the first; one of another database left out by the first was
//    still running when the second looked for them, so it is left out again;
//  - rows of CACHE_LOTES never move, so the version answered never goes down
//    either (the newest entry below the watermark would: a key's entry moved on
//    by a transaction still above it leaves the range), and it stays the same
//    while nothing is committed to the feed.
// A client at version V is therefore missing exactly the entries above V, which
// is what "VERSAO > V" below the watermark reads. A transaction left open stops
// the watermark until it ends: the server's own are bounded by the statement
// and lock time-outs.
// The data a key's entry points to is read in the same snapshot as the entry, and
// any later change of the key moves the entry past the watermark with it.
//
// A save's own answer (read inside its transaction) also takes the save's own
// entries. When that transaction is the oldest one running, every older one has
// ended, and the answer's version is the newest of its own entries so far (the
// later ones of the same transaction are above it). Otherwise the client holds
// its own entries with a version below them and is sent them once more later,
// which changes nothing in its copy.
//
// A commit is below the watermark once every older transaction ended, a little
// after it returned: a whole read (GetChanges) first waits, briefly, for the
// transactions running when it came, so that a change acknowledged through one
// server is in the next read through any other.
#include <cstdint>

namespace FeedSql {

inline constexpr const char* kSerialSchema =
    "CREATE TABLE IF NOT EXISTS CACHE_CHANGES ("
    "  VERSAO INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  TABELA TEXT NOT NULL,"
    "  CHAVE TEXT NOT NULL);"
    // One entry per key: a change moves the key's entry to a new version.
    "CREATE UNIQUE INDEX IF NOT EXISTS UX_CACHE_CHANGES_CHAVE ON CACHE_CHANGES (TABELA, CHAVE);"
    "DROP INDEX IF EXISTS IX_CACHE_CHANGES_CHAVE;";

// A feed made by an earlier release (versions from a counter under a lock) is
// replaced, and the floor moved past every version it gave out: each client then
// gets its tables whole once.
inline constexpr const char* kPgSchema =
    "DO $$ BEGIN"
    " IF EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
    "   AND table_name = 'cache_controle' AND column_name = 'versaominima' AND data_type = 'integer') THEN"
    "  ALTER TABLE CACHE_CONTROLE ALTER COLUMN VERSAOMINIMA TYPE BIGINT;"
    " END IF;"
    " IF EXISTS (SELECT 1 FROM information_schema.columns WHERE table_schema = current_schema()"
    "   AND table_name = 'cache_changes' AND column_name = 'versao' AND is_identity = 'YES') THEN"
    "  DROP TABLE CACHE_CHANGES;"
    "  UPDATE CACHE_CONTROLE SET VERSAOMINIMA = pg_current_xact_id()::text::bigint << 24 WHERE ID = 1;"
    " END IF;"
    " END $$;"
    "CREATE TABLE IF NOT EXISTS CACHE_CHANGES ("
    "  TABELA TEXT NOT NULL,"
    "  CHAVE TEXT NOT NULL,"
    "  VERSAO BIGINT NOT NULL,"
    "  PRIMARY KEY (TABELA, CHAVE));"
    // Every read of the feed is a range of versions on this index.
    "CREATE INDEX IF NOT EXISTS IX_CACHE_CHANGES_VERSAO ON CACHE_CHANGES (VERSAO);"
    "CREATE TABLE IF NOT EXISTS CACHE_LOTES (VERSAO BIGINT PRIMARY KEY);"
    // The ids of the transactions running in the cluster's other databases, read
    // afresh: they never write this feed. Read before a snapshot, they may be
    // left out of its running ones (the proof: the comment at the top).
    "CREATE OR REPLACE FUNCTION QVR_FEED_OUTROS() RETURNS text AS $f$"
    " BEGIN"
    "  PERFORM pg_stat_clear_snapshot();"
    "  RETURN (SELECT COALESCE(string_agg(backend_xid::text, ','), '') FROM pg_stat_activity"
    "   WHERE backend_xid IS NOT NULL AND datname IS DISTINCT FROM current_database());"
    " END $f$ LANGUAGE plpgsql VOLATILE;"
    // The watermark: the oldest transaction running in the statement's snapshot
    // (the reading one included), but for those qvr.feed_outros names; shifted.
    // PL/pgSQL keeps its statement parsed and planned for the session, where a
    // SQL function would be parsed again by every plan that inlines it (every
    // custom plan of the statements below: most of a feed read's cost).
    "CREATE OR REPLACE FUNCTION QVR_FEED_MARCA() RETURNS bigint AS $f$"
    " BEGIN RETURN LEAST((SELECT MIN(x::text::bigint) FROM pg_snapshot_xip(pg_current_snapshot()) x"
    "   WHERE NOT ((x::text::bigint & 4294967295)::text"
    "    = ANY (string_to_array(COALESCE(current_setting('qvr.feed_outros', true), ''), ',')))),"
    "  pg_current_xact_id_if_assigned()::text::bigint, pg_snapshot_xmax(pg_current_snapshot())::text::bigint) << 24;"
    " END $f$ LANGUAGE plpgsql STABLE;"
    // Until every transaction of this database running now has ended, or for at
    // most limit_ms; the other databases' then stand for the reads that follow.
    "CREATE OR REPLACE FUNCTION QVR_FEED_WAIT(limit_ms integer) RETURNS void AS $f$"
    " DECLARE since timestamptz := clock_timestamp(); target bigint;"
    " BEGIN"
    "  PERFORM set_config('qvr.feed_outros', QVR_FEED_OUTROS(), false);"
    "  target := pg_snapshot_xmax(pg_current_snapshot())::text::bigint << 24;"
    "  WHILE QVR_FEED_MARCA() < target AND clock_timestamp() - since < limit_ms * interval '1 millisecond' LOOP"
    "   PERFORM pg_sleep(0.0002);"
    "  END LOOP;"
    " END $f$ LANGUAGE plpgsql;";

// The transaction's id shifted, plus the entry's place in it (a setting local to
// the transaction counts them; room for 16 million entries in one transaction).
#define QVR_FEED_OWN_VERSION                                                                                           \
    "(pg_current_xact_id()::text::bigint << 24) + set_config('qvr.feed_ordem', (COALESCE(NULLIF("                      \
    "current_setting('qvr.feed_ordem', true), ''), '0')::bigint + 1)::text, true)::bigint"
// Versions below this are of ended transactions only.
#define QVR_FEED_WATERMARK "QVR_FEED_MARCA()"
// The first version the reading transaction's own entries may take.
#define QVR_FEED_OWN_FIRST "(pg_current_xact_id_if_assigned()::text::bigint << 24)"

inline constexpr const char* kPgRecord =
    "WITH LOTE AS (INSERT INTO CACHE_LOTES (VERSAO) VALUES ((pg_current_xact_id()::text::bigint << 24) + 16777215)"
    " ON CONFLICT DO NOTHING)"
    " INSERT INTO CACHE_CHANGES (TABELA, CHAVE, VERSAO) VALUES (?, ?, " QVR_FEED_OWN_VERSION
    ") ON CONFLICT (TABELA, CHAVE) DO UPDATE SET VERSAO = excluded.VERSAO";

// The version a reader answers with: the newest end of a transaction below the
// watermark or, inside the oldest transaction running, its own newest entry.
inline constexpr const char* kPgNewest =
    "SELECT COALESCE(CASE WHEN " QVR_FEED_WATERMARK " = " QVR_FEED_OWN_FIRST " THEN"
    " (SELECT MAX(VERSAO) FROM CACHE_CHANGES WHERE VERSAO >= " QVR_FEED_OWN_FIRST " AND VERSAO < " QVR_FEED_OWN_FIRST
    " + 16777216) END, (SELECT MAX(VERSAO) FROM CACHE_LOTES WHERE VERSAO < " QVR_FEED_WATERMARK "), 0)";
inline constexpr const char* kSerialNewest = "SELECT MAX(VERSAO) FROM CACHE_CHANGES";

// Before a whole read: the transactions running now end first (briefly).
inline constexpr const char* kPgWaitForEarlier = "SELECT QVR_FEED_WAIT(50)";
// Before the reads of a version, outside their snapshot: the other databases'
// transactions, for the session or for the transaction.
inline constexpr const char* kPgOthersForSession = "SELECT set_config('qvr.feed_outros', QVR_FEED_OUTROS(), false)";
inline constexpr const char* kPgOthersForTransaction = "SELECT set_config('qvr.feed_outros', QVR_FEED_OUTROS(), true)";

// What a table's changed rows take beyond "VERSAO > ?": below the watermark, or
// the reading transaction's own.
inline constexpr const char* kPgChangedBound = " AND (c.VERSAO < " QVR_FEED_WATERMARK
                                               " OR c.VERSAO >> 24 = pg_current_xact_id_if_assigned()::text::bigint)";

// Pruning: one server's turn at a time, the version below which entries go (the
// retention's count of the newest kept), a bounded number of them per transaction.
inline constexpr const char* kPgPruneTurn = "SELECT pg_try_advisory_xact_lock(7300073001)::int";
inline constexpr const char* kPgPruneFloor = "SELECT VERSAO FROM CACHE_CHANGES WHERE VERSAO < " QVR_FEED_WATERMARK
                                             " ORDER BY VERSAO DESC OFFSET ? LIMIT 1";
// A range of the index, not a join (which a planner takes to a scan of the feed).
inline constexpr const char* kPgPrune = "DELETE FROM CACHE_CHANGES WHERE VERSAO <= LEAST(?, (SELECT VERSAO FROM"
                                        " CACHE_CHANGES ORDER BY VERSAO OFFSET ? LIMIT 1))";
// The transactions' ends below the floor (the newest stays: it is above it).
inline constexpr const char* kPgPruneLots = "DELETE FROM CACHE_LOTES WHERE VERSAO < ?";

#undef QVR_FEED_OWN_VERSION
#undef QVR_FEED_WATERMARK
#undef QVR_FEED_OWN_FIRST

} // namespace FeedSql
