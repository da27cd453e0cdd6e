#pragma once
// The catalogue database: one SQLite file (or an in-memory database) holding the categories
// and the items.

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "Catalogue.h"

class CatalogueStore {
public:
    enum class Mode { ReadOnly, ReadWrite, CreateNew };
    // ":memory:" opens a private in-memory database. Null (with a one-line reason) for a file
    // that is missing, unreadable, not a database or not a catalogue.
    static std::unique_ptr<CatalogueStore> Open(const std::string& path, Mode mode,
                                                std::string& error);
    ~CatalogueStore();
    CatalogueStore(const CatalogueStore&) = delete;
    CatalogueStore& operator=(const CatalogueStore&) = delete;

    // Writes a whole generated catalogue into an empty store, in one transaction.
    bool Save(const Catalogue& catalogue, std::string& error);
    // Everything stored, ready to be served.
    // stop set (by another thread) ends a load under way with an error.
    bool Load(Catalogue& catalogue, std::string& error,
              const std::atomic<bool>* stop = nullptr) const;

    // The writing side of an import: rows go in one by one inside a transaction that Commit
    // makes durable and Rollback (or destruction without Commit) undoes entirely.
    bool Begin(std::string& error);
    // The category path's cid, created as needed; parts from the top level down.
    int CategoryOf(const std::vector<std::string>& path, std::string& error);
    // The seller of that nick, created as needed.
    int SellerOf(const std::string& nick, std::string& error);
    // Adds the item or replaces the stored one with the same num_iid (then sets *replaced).
    bool Put(const Item& item, std::string& error, bool* replaced = nullptr);
    bool Commit(std::string& error);
    void Rollback();
    // Gives back the pages earlier imports freed, so importing a feed again does not grow the
    // file.
    bool Compact(std::string& error);
    // A copy of the committed state into a new file, by SQLite's online backup: an import or a
    // server may use the catalogue meanwhile. Written beside copy and renamed into place, so
    // copy is whole or absent; false with the reason (copy already there, no room).
    bool BackupTo(const std::string& copy, std::string& error) const;

private:
    CatalogueStore(sqlite3* db, std::string path);
    // The file and SQLite's reason for the last failure.
    std::string Why() const;
    bool Exec(const char* sql, std::string& error) const;
    bool CreateSchema(std::string& error);
    bool CheckSchema(std::string& error) const;
    // A file of an older format brought to this one (opened for writing only).
    bool Upgrade(std::string& error);

    sqlite3* FDb = nullptr;
    std::string FPath;
    bool FInTransaction = false;
    // The next free ids while importing, and what has been looked up already.
    int FNextCid = 0, FNextSeller = 0;
    std::unordered_map<std::string, int> FCategoryIds, FSellerIds;
    struct Statements;
    std::unique_ptr<Statements> FStatements;
    // One connection serves every server thread's title lookups.
    mutable std::mutex FMutex;
};
