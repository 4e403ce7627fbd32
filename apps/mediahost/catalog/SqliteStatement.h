#ifndef VRX_APPS_MEDIAHOST_SQLITESTATEMENT_H
#define VRX_APPS_MEDIAHOST_SQLITESTATEMENT_H

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace mediahost {

// One prepared SQLite statement, finalised with its owner. Values are bound
// by position (1-based), never pasted into the SQL text.
class SqliteStatement {
  public:
    SqliteStatement(sqlite3* db, const std::string& sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool Ok() const { return stmt_ != nullptr; }

    SqliteStatement& Bind(int index, const std::string& value);
    SqliteStatement& Bind(int index, int64_t value);

    // True while a row is available; false at the end or on an error
    // (Failed() tells which).
    bool Step();
    bool Failed() const { return failed_; }
    // Runs a statement that returns no rows; true on success.
    bool Run();
    void Reset();

    int64_t Int(int column) const;
    std::string Text(int column) const;

  private:
    sqlite3_stmt* stmt_ = nullptr;
    bool failed_ = false;
};

// Runs SQL text without parameters (schema, transactions).
bool SqliteExec(sqlite3* db, const char* sql);

}  // namespace mediahost

#endif
