/*
 * Keeps the catalogue in one SQLite file or in-memory database, with a category, a seller and an
 * item table. Open checks or creates the schema and upgrades older files when it may write. Save
 * writes a generated catalogue in one transaction, and Load reads it back inside one read
 * transaction, leaving out rows that break the item and category rules. An import calls Begin,
 * then CategoryOf, SellerOf and Put for each row, then Commit or Rollback; those calls share the
 * prepared statements, the next free ids and the lookup caches. Load and BackupTo serialise their
 * use of the connection with FMutex.
 */
#include "CatalogueStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Text.h"
#include "ValueRules.h"

namespace {

// "QULT": marks the file as ours, so another program's database is refused by name.
constexpr int kApplicationId = 0x51554C54;
// 2: without the title index format 1 kept, which nothing read: a format 1 file is read as it
// is and loses that index when it is next opened for writing.
constexpr int kSchemaVersion = 2;

// Sibling names are unique, so CategoryOf can find a category by parent and name. Prices are never
// negative and credit stays between 1 and 20.
const char* const kSchema = R"sql(
CREATE TABLE category(
  cid INTEGER PRIMARY KEY,
  parent_cid INTEGER NOT NULL,
  name TEXT NOT NULL,
  sort_order INTEGER NOT NULL,
  UNIQUE(parent_cid, name));
CREATE TABLE seller(
  id INTEGER PRIMARY KEY,
  nick TEXT NOT NULL UNIQUE);
CREATE TABLE item(
  num_iid INTEGER PRIMARY KEY,
  title TEXT NOT NULL,
  nick TEXT NOT NULL,
  price_cents INTEGER NOT NULL CHECK(price_cents >= 0),
  cid INTEGER NOT NULL REFERENCES category(cid),
  seller_id INTEGER NOT NULL REFERENCES seller(id),
  credit INTEGER NOT NULL CHECK(credit BETWEEN 1 AND 20),
  guarantee INTEGER NOT NULL CHECK(guarantee IN (0, 1)),
  location TEXT NOT NULL,
  volume INTEGER NOT NULL,
  commission_cents INTEGER NOT NULL,
  commission_rate_bp INTEGER NOT NULL,
  commission_num INTEGER NOT NULL,
  commission_volume_cents INTEGER NOT NULL,
  pic_url TEXT NOT NULL,
  click_url TEXT NOT NULL,
  shop_click_url TEXT NOT NULL);
)sql";

// SQLite's "database is locked" after the busy wait says nothing an operator can act on.
const char* const kBusy =
    "another program is writing it (another import?); try again once it has finished";

// A null handle means sqlite3_open_v2 could not even allocate a connection. A busy error gets the
// operator-facing text instead of SQLite's.
std::string Message(sqlite3* db) {
    if (!db) return "out of memory";
    return sqlite3_errcode(db) == SQLITE_BUSY ? kBusy : sqlite3_errmsg(db);
}

// A prepared statement that finalises itself.
class Statement {
public:
    // If preparation fails, FStmt stays null and operator bool reports it; callers check that
    // before stepping.
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v3(db, sql, -1, 0, &FStmt, nullptr); }
    ~Statement() { sqlite3_finalize(FStmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    explicit operator bool() const { return FStmt != nullptr; }
    sqlite3_stmt* operator*() const { return FStmt; }
    Statement& Bind(int at, int64_t v) {
        sqlite3_bind_int64(FStmt, at, v);
        return *this;
    }
    Statement& Bind(int at, const std::string& v) {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound string need not outlive
        // the step.
        sqlite3_bind_text(FStmt, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error; a finished statement is reset for the next use.
    int Step() {
        int rc = sqlite3_step(FStmt);
        // Callers that read a row call Step once more to reach SQLITE_DONE, which resets the
        // statement and clears its bindings for the next use.
        if (rc != SQLITE_ROW) {
            sqlite3_reset(FStmt);
            sqlite3_clear_bindings(FStmt);
        }
        return rc;
    }
    int64_t Int(int column) const { return sqlite3_column_int64(FStmt, column); }
    std::string Str(int column) const {
        // The length comes from sqlite3_column_bytes after the text call, so embedded zero bytes
        // are kept. A NULL column yields an empty string.
        const unsigned char* text = sqlite3_column_text(FStmt, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(FStmt, column)))
                    : std::string();
    }

private:
    sqlite3_stmt* FStmt = nullptr;
};

}  // namespace

// The import's statements are prepared once, on the first Begin, and are reused by every later
// transaction on this connection.
struct CatalogueStore::Statements {
    explicit Statements(sqlite3* db)
        : stored(db, "SELECT 1 FROM item WHERE num_iid = ?"),
          put(db,
              "INSERT OR REPLACE INTO item(num_iid, title, nick, price_cents, cid, seller_id, "
              "credit, guarantee, location, volume, commission_cents, commission_rate_bp, "
              "commission_num, commission_volume_cents, pic_url, click_url, shop_click_url) "
              "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
          findCategory(db, "SELECT cid FROM category WHERE parent_cid = ? AND name = ?"),
          addCategory(db,
                      "INSERT INTO category(cid, parent_cid, name, sort_order) VALUES(?, ?, ?, "
                      "(SELECT count(*) + 1 FROM category WHERE parent_cid = ?))"),
          addCategoryOrdered(
              db, "INSERT INTO category(cid, parent_cid, name, sort_order) VALUES(?, ?, ?, ?)"),
          findSeller(db, "SELECT id FROM seller WHERE nick = ?"),
          addSeller(db, "INSERT INTO seller(id, nick) VALUES(?, ?)") {}
    // True only when all seven statements prepared. One failure makes Begin refuse the whole set.
    bool Ready() const {
        return stored && put && findCategory && addCategory && addCategoryOrdered && findSeller &&
               addSeller;
    }
    Statement stored, put, findCategory, addCategory, addCategoryOrdered, findSeller, addSeller;
};

std::unique_ptr<CatalogueStore> CatalogueStore::Open(const std::string& path, Mode mode,
                                                     std::string& error) {
    // ":memory:" skips every file check, since there is no file to stat.
    bool memory = path == ":memory:";
    struct stat st {};
    bool exists = !memory && ::stat(path.c_str(), &st) == 0;
    if (mode == Mode::CreateNew && exists) return error = path + " already exists", nullptr;
    // Checking the file up front gives an errno-based reason, for example a missing file or no
    // read permission, instead of SQLite's generic one.
    if (mode == Mode::ReadOnly && !memory) {
        if (!exists) return error = "cannot open " + path + ": " + std::strerror(errno), nullptr;
        if (!S_ISREG(st.st_mode)) return error = path + " is not a file", nullptr;
        if (::access(path.c_str(), R_OK) != 0)
            return error = "cannot read " + path + ": " + std::strerror(errno), nullptr;
    }
    int flags = mode == Mode::ReadOnly && !memory ? SQLITE_OPEN_READONLY
                                                  : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    // NOMUTEX drops SQLite's own locking of the connection. FMutex guards the paths that can run
    // on several threads.
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<CatalogueStore> store(new CatalogueStore(db, path));
    if (rc != SQLITE_OK) return error = "cannot open " + path + ": " + Message(db), nullptr;
    // Waits up to 5000 ms for another connection's lock before a call fails with SQLITE_BUSY.
    sqlite3_busy_timeout(db, 5000);
    // An import is one transaction: the rollback journal keeps the file as it was until the
    // commit, and a crash before it leaves nothing half written.
    // SQLite opens a file it may not write read-only without a word; an import would then fail
    // at its first row, blaming the feed.
    if (mode != Mode::ReadOnly && !memory && sqlite3_db_readonly(db, "main") == 1)
        return error = path + " is read-only: an import needs to write it", nullptr;
    if (mode != Mode::ReadOnly) {
        std::string ignored;
        // A negative cache_size is in KiB, so this asks for a 256 MiB page cache. Failures are
        // ignored, because these only tune speed.
        store->Exec("PRAGMA synchronous = NORMAL; PRAGMA cache_size = -262144", ignored);
    }
    std::string why;
    // An empty file counts as fresh, so a file created beforehand by touch gets the schema.
    bool fresh = memory || !exists || st.st_size == 0;
    // An empty file opened read-only is not created; CheckSchema then refuses it, because its
    // application_id is not ours.
    bool create = fresh && (memory || mode != Mode::ReadOnly);
    bool ok = create ? store->CreateSchema(why) : store->CheckSchema(why);
    // Only writers upgrade. A reader accepts format 1 as it stands, and CheckSchema allows it.
    if (ok && !create && mode != Mode::ReadOnly) ok = store->Upgrade(why);
    if (!ok) return error = path + ": " + why, nullptr;
    return store;
}

// The connection is owned from here on, so a failed open still releases it in the destructor.
CatalogueStore::CatalogueStore(sqlite3* db, std::string path) : FDb(db), FPath(std::move(path)) {}

std::string CatalogueStore::Why() const { return FPath + ": " + Message(FDb); }

CatalogueStore::~CatalogueStore() {
    // Destroying the store during an import undoes everything written since Begin.
    Rollback();
    // The prepared statements are finalised before the connection they belong to is closed.
    FStatements.reset();
    sqlite3_close_v2(FDb);
}

bool CatalogueStore::Exec(const char* sql, std::string& error) const {
    char* message = nullptr;
    const int rc = sqlite3_exec(FDb, sql, nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return true;
    // SQLite's own message is used unless the failure is a busy lock, which gets the plainer kBusy
    // text through Message.
    error = message && rc != SQLITE_BUSY ? message : Message(FDb);
    sqlite3_free(message);
    return false;
}

bool CatalogueStore::CreateSchema(std::string& error) {
    std::string pragmas = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                          "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    return Exec("BEGIN", error) && Exec(kSchema, error) && Exec(pragmas.c_str(), error) &&
           Exec("COMMIT", error);
}

bool CatalogueStore::Upgrade(std::string& error) {
    // Format 1's title index, dropped in one transaction with the format's number; its pages
    // are given back by the next compaction.
    Statement version(FDb, "PRAGMA user_version");
    if (!version || version.Step() != SQLITE_ROW) return error = Message(FDb), false;
    const int64_t v = version.Int(0);
    version.Step();
    if (v == kSchemaVersion) return true;
    // BEGIN IMMEDIATE takes the write lock before the drop. The version number changes in the same
    // commit as the dropped index.
    const std::string upgrade =
        "BEGIN IMMEDIATE; DROP TABLE IF EXISTS item_title; PRAGMA user_version = " +
        std::to_string(kSchemaVersion) + "; COMMIT";
    if (Exec(upgrade.c_str(), error)) return true;
    // sqlite3_exec stops at the first failing statement and may leave the transaction open, so it
    // is rolled back here.
    std::string ignored;
    Exec("ROLLBACK", ignored);
    return false;
}

bool CatalogueStore::CheckSchema(std::string& error) const {
    // Reading the header is what tells a damaged or foreign file apart.
    Statement id(FDb, "PRAGMA application_id");
    if (!id || id.Step() != SQLITE_ROW) return error = Message(FDb), false;
    int64_t app = id.Int(0);
    id.Step();
    if (app != kApplicationId) return error = "not a Quellot catalogue", false;
    Statement version(FDb, "PRAGMA user_version");
    if (!version || version.Step() != SQLITE_ROW) return error = Message(FDb), false;
    int64_t v = version.Int(0);
    version.Step();
    // Format 1 is accepted here because it is readable as it is; Open upgrades it only for
    // writers.
    if (v != kSchemaVersion && v != 1)
        return error = "catalogue format " + std::to_string(v) + " is not one of the supported 1 " +
                       "and " + std::to_string(kSchemaVersion),
               false;
    // The probe fails if the category table is missing, which catches a file that has the right
    // header but not our tables.
    Statement probe(FDb, "SELECT count(*) FROM category");
    if (!probe || probe.Step() != SQLITE_ROW) return error = Message(FDb), false;
    probe.Step();
    return true;
}

bool CatalogueStore::Begin(std::string& error) {
    // Calling Begin again inside a transaction does nothing, so a caller can call it before each
    // batch.
    if (FInTransaction) return true;
    if (!FStatements) {
        FStatements = std::make_unique<Statements>(FDb);
        if (!FStatements->Ready()) {
            error = Why();
            FStatements.reset();
            return false;
        }
    }
    // IMMEDIATE takes the write lock now, so a competing import fails here with kBusy rather than
    // at some later row.
    if (!Exec("BEGIN IMMEDIATE", error)) return error = FPath + ": " + error, false;
    FInTransaction = true;
    // The next ids are read after the lock is held, so no other writer can take them meanwhile. An
    // empty category table starts at cid 1 and an empty seller table at id 0; with max(cid) 12,
    // the next category is 13.
    Statement next(FDb,
                   "SELECT (SELECT ifnull(max(cid), 0) + 1 FROM category), "
                   "(SELECT ifnull(max(id), -1) + 1 FROM seller)");
    if (!next || next.Step() != SQLITE_ROW) return error = Why(), Rollback(), false;
    FNextCid = static_cast<int>(next.Int(0));
    FNextSeller = static_cast<int>(next.Int(1));
    next.Step();
    // Both caches start empty for each transaction and are filled only with rows this transaction
    // found or made.
    FCategoryIds.clear();
    FSellerIds.clear();
    return true;
}

void CatalogueStore::Rollback() {
    // Does nothing outside a transaction, so the destructor and failure paths may call it
    // unconditionally.
    if (!FInTransaction) return;
    std::string ignored;
    Exec("ROLLBACK", ignored);
    FInTransaction = false;
    // Ids cached during the undone transaction may no longer exist, so they are dropped.
    FCategoryIds.clear();
    FSellerIds.clear();
}

bool CatalogueStore::Commit(std::string& error) {
    // A failed COMMIT leaves the transaction open, so it is rolled back and the store returns to
    // the idle state.
    if (!Exec("COMMIT", error)) return error = FPath + ": " + error, Rollback(), false;
    FInTransaction = false;
    return true;
}

bool CatalogueStore::Compact(std::string& error) {
    // VACUUM cannot run inside a transaction, so this is called between imports and never after
    // Begin.
    if (!Exec("VACUUM", error)) return error = FPath + ": " + error, false;
    return true;
}

bool CatalogueStore::BackupTo(const std::string& copy, std::string& error) const {
    // An existing copy is never overwritten; the caller must remove it first.
    if (access(copy.c_str(), F_OK) == 0) return error = copy + " is there already", false;
    const std::string part = copy + ".part";
    // A .part file left by an earlier interrupted backup is discarded before the new one is
    // written.
    std::remove(part.c_str());
    sqlite3* dest = nullptr;
    if (sqlite3_open_v2(part.c_str(), &dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        error = "cannot write " + part;
        sqlite3_close(dest);
        return false;
    }
    int rc = SQLITE_ERROR;
    {
        // Holding FMutex keeps Load and other backups off the shared connection while pages are
        // copied.
        std::lock_guard lock(FMutex);
        if (sqlite3_backup* b = sqlite3_backup_init(dest, "main", FDb, "main")) {
            // Pages in steps, so a writer that commits meanwhile only costs a restart of it.
            do {
                rc = sqlite3_backup_step(b, 1024);
                // A busy or locked source is retried after a 50 ms sleep. The loop ends on
                // SQLITE_DONE or on any other error.
                if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
            } while (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(b);
        }
    }
    // dest is still open at this point, so its message describes the failure.
    if (rc != SQLITE_DONE) error = copy + ": " + sqlite3_errmsg(dest);
    sqlite3_close(dest);
    // The rename happens only after a complete copy, so copy is never seen half written.
    if (rc == SQLITE_DONE && std::rename(part.c_str(), copy.c_str()) != 0) {
        error = "cannot rename " + part + " to " + copy;
        rc = SQLITE_ERROR;
    }
    if (rc != SQLITE_DONE) std::remove(part.c_str());
    return rc == SQLITE_DONE;
}

int CatalogueStore::CategoryOf(const std::vector<std::string>& path, std::string& error) {
    // The walk starts at the top level (parent 0). An empty path returns 0 without touching the
    // database.
    int parent = 0;
    std::string key;
    for (const std::string& name : path) {
        // The key is every name so far, each followed by a 0x1F separator. For {"a","b"}, the
        // levels are keyed "a\x1F" and "a\x1F" "b\x1F", so one name under two parents gets two
        // entries.
        key += name;
        key += '\x1F';
        auto known = FCategoryIds.find(key);
        if (known != FCategoryIds.end()) {
            parent = known->second;
            continue;
        }
        Statement& find = FStatements->findCategory;
        find.Bind(1, parent).Bind(2, name);
        int cid = 0;
        if (find.Step() == SQLITE_ROW) {
            cid = static_cast<int>(find.Int(0));
            find.Step();
        } else {
            // The cid is consumed before the insert. addCategory places the new category after its
            // existing siblings, as their count plus one.
            cid = FNextCid++;
            Statement& add = FStatements->addCategory;
            if (add.Bind(1, cid).Bind(2, parent).Bind(3, name).Bind(4, parent).Step() !=
                SQLITE_DONE)
                return error = Why(), 0;
        }
        FCategoryIds.emplace(key, cid);
        // The found or created cid becomes the parent for the next name; after the last name it is
        // the result.
        parent = cid;
    }
    return parent;
}

int CatalogueStore::SellerOf(const std::string& nick, std::string& error) {
    auto known = FSellerIds.find(nick);
    // A cached id skips the database. A failure returns -1, because 0 is a valid seller id.
    if (known != FSellerIds.end()) return known->second;
    Statement& find = FStatements->findSeller;
    int id = 0;
    if (find.Bind(1, nick).Step() == SQLITE_ROW) {
        id = static_cast<int>(find.Int(0));
        find.Step();
    } else {
        // Ids come from the counter Begin set, one past the largest stored id.
        id = FNextSeller++;
        if (FStatements->addSeller.Bind(1, id).Bind(2, nick).Step() != SQLITE_DONE)
            return error = Why(), -1;
    }
    FSellerIds.emplace(nick, id);
    return id;
}

bool CatalogueStore::Put(const Item& it, std::string& error, bool* replaced) {
    Statements& s = *FStatements;
    if (replaced) *replaced = false;
    // The existence probe only feeds *replaced. INSERT OR REPLACE below overwrites every column of
    // an existing row either way.
    if (s.stored.Bind(1, it.num_iid).Step() == SQLITE_ROW) {
        s.stored.Step();
        if (replaced) *replaced = true;
    }
    s.put.Bind(1, it.num_iid)
        .Bind(2, it.title)
        .Bind(3, it.nick)
        .Bind(4, it.priceCents)
        .Bind(5, it.cid)
        .Bind(6, it.sellerId)
        .Bind(7, it.credit)
        .Bind(8, it.guarantee ? 1 : 0)
        .Bind(9, it.location)
        .Bind(10, it.volume)
        .Bind(11, it.commissionCents)
        .Bind(12, it.commissionRateBp)
        .Bind(13, it.commissionNum)
        .Bind(14, it.commissionVolumeCents)
        .Bind(15, it.picUrl)
        .Bind(16, it.clickUrl)
        .Bind(17, it.shopClickUrl);
    if (s.put.Step() != SQLITE_DONE) return error = Why(), false;
    return true;
}

bool CatalogueStore::Save(const Catalogue& catalogue, std::string& error) {
    if (!Begin(error)) return false;
    // Every failure path undoes the whole save, so the store stays empty when Save fails.
    auto fail = [&] { return Rollback(), false; };
    for (const Category& c : catalogue.Categories()) {
        // The generated cids and sort orders are stored as they are, unlike CategoryOf, which
        // numbers new categories itself.
        Statement& add = FStatements->addCategoryOrdered;
        if (add.Bind(1, c.cid).Bind(2, c.parent_cid).Bind(3, c.name).Bind(4, c.sort_order).Step() !=
            SQLITE_DONE)
            return error = Why(), fail();
    }
    std::vector<bool> sellerSeen;
    for (const Item& it : catalogue.Items()) {
        // sellerSeen is indexed by seller id and grows as larger ids appear. Each seller is
        // inserted once, with the nick of its first item.
        if (it.sellerId >= static_cast<int>(sellerSeen.size()))
            sellerSeen.resize(static_cast<size_t>(it.sellerId) + 1);
        if (!sellerSeen[static_cast<size_t>(it.sellerId)]) {
            sellerSeen[static_cast<size_t>(it.sellerId)] = true;
            if (FStatements->addSeller.Bind(1, it.sellerId).Bind(2, it.nick).Step() != SQLITE_DONE)
                return error = Why(), fail();
        }
        if (!Put(it, error)) return fail();
    }
    return Commit(error);
}

bool CatalogueStore::Load(Catalogue& catalogue, std::string& error,
                          const std::atomic<bool>* stop) const {
    std::lock_guard lock(FMutex);
    // One read transaction: categories and items from the same committed state, whatever an
    // import does to the file meanwhile.
    if (!Exec("BEGIN", error)) return error = FPath + ": " + error, false;
    // The read transaction is committed on every return path below, including errors and a stop.
    struct EndRead {
        const CatalogueStore* store;
        ~EndRead() {
            std::string ignored;
            store->Exec("COMMIT", ignored);
        }
    } endRead{this};
    // The target is reset first, so a failed load leaves an empty catalogue rather than a mixture
    // of old and new data.
    catalogue = Catalogue();
    // Categories are added in cid order before any item, as Catalogue's building order requires.
    Statement cats(FDb, "SELECT cid, parent_cid, name, sort_order FROM category ORDER BY cid");
    if (!cats) return error = Why(), false;
    int rc;
    std::string why;
    // A row another program wrote against the rules an import keeps is left out and counted.
    while ((rc = cats.Step()) == SQLITE_ROW) {
        std::string name = cats.Str(2);
        if (CategoryNameKeepsRules(name, why))
            catalogue.AddCategory(static_cast<int>(cats.Int(0)), static_cast<int>(cats.Int(1)),
                                  std::move(name), static_cast<int>(cats.Int(3)));
        else
            catalogue.LeaveOutCategory(static_cast<int>(cats.Int(0)), why);
    }
    if (rc != SQLITE_DONE) return error = Why(), false;
    // Items come in num_iid order, which Finish checks.
    Statement items(FDb,
                    "SELECT num_iid, title, nick, price_cents, cid, seller_id, credit, guarantee, "
                    "location, volume, commission_cents, commission_rate_bp, commission_num, "
                    "commission_volume_cents, pic_url, click_url, shop_click_url FROM item "
                    "ORDER BY num_iid");
    if (!items) return error = Why(), false;
    for (int64_t row = 0; (rc = items.Step()) == SQLITE_ROW; ++row) {
        // The stop flag is checked every 4096 rows, starting with the first row, so an atomic load
        // is not paid on every row.
        if (stop && row % 4096 == 0 && stop->load()) return error = "stopped", false;
        Item it;
        it.num_iid = items.Int(0);
        it.title = items.Str(1);
        it.nick = items.Str(2);
        it.priceCents = items.Int(3);
        it.cid = static_cast<int>(items.Int(4));
        it.sellerId = static_cast<int>(items.Int(5));
        it.credit = static_cast<int>(items.Int(6));
        it.guarantee = items.Int(7) != 0;
        it.location = items.Str(8);
        it.volume = items.Int(9);
        it.commissionCents = items.Int(10);
        it.commissionRateBp = items.Int(11);
        it.commissionNum = items.Int(12);
        it.commissionVolumeCents = items.Int(13);
        it.picUrl = items.Str(14);
        it.clickUrl = items.Str(15);
        it.shopClickUrl = items.Str(16);
        // A row that breaks the rules is counted with its reason rather than failing the whole
        // load.
        if (ItemKeepsRules(it, why))
            catalogue.AddItem(std::move(it));
        else
            catalogue.LeaveOutItem(it.num_iid, why);
    }
    if (rc != SQLITE_DONE) return error = Why(), false;
    // Finish links the category tree and drops items whose category did not make it in.
    return catalogue.Finish(error);
}
