/*
 * Puts SQLite's prepare, bind, step and finalize calls behind a move-only owner of one statement
 * handle, with two helpers that run SQL text through it. A bind error is held in the object until
 * the next Step turns it into a failure, so callers can bind several values and check once. Other
 * SQLite failures take their text from the connection at once, because a later call on it may
 * replace the message.
 */
#include "indexer/sqlite_statement.h"

#include <sqlite3.h>

#include <utility>

namespace quorvane::indexer {

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), bindFailure_(std::exchange(other.bindFailure_, 0)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // Empties other, installs its handle here and finalizes the one held before, so no handle is
    // ever owned twice.
    sqlite3_finalize(std::exchange(stmt_, std::exchange(other.stmt_, nullptr)));
    bindFailure_ = std::exchange(other.bindFailure_, 0);
  }
  return *this;
}

Expected<Statement> Statement::Prepare(sqlite3* db, std::string_view sql, std::string_view* rest) {
  if (db == nullptr) return Fail("database is closed");
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &raw, &tail) != SQLITE_OK) {
    return Fail(sqlite3_errmsg(db));
  }
  Statement stmt(raw);
  if (rest != nullptr) {
    *rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  } else if (raw == nullptr) {
    return Fail("no statement to prepare");
  }
  return stmt;
}

void Statement::Bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK && bindFailure_ == 0) bindFailure_ = rc;
}

void Statement::Bind(int index, std::string_view text) {
  const int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK && bindFailure_ == 0) bindFailure_ = rc;
}

Error Statement::failure() const { return Error(sqlite3_errmsg(sqlite3_db_handle(stmt_))); }

Expected<bool> Statement::Step() {
  // The stored code is put into words by sqlite3_errstr, since a later bind may have replaced the
  // connection's message.
  if (bindFailure_ != 0) return Fail("failed to bind a parameter", Error(sqlite3_errstr(bindFailure_)));
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Fail(failure());
}

Status Statement::Run() {
  Expected<bool> row;
  while ((row = Step()) && *row) {
  }
  // Taken before the reset, which leaves the connection's error as it is.
  Status result = row ? Status() : Fail(row.error());
  Reset();
  return result;
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bindFailure_ = 0;
}

std::int64_t Statement::Int64(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::Text(int column) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The byte count is asked for after the text, whose fetch may convert the value; using it also
  // keeps embedded zero bytes.
  return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Status ExecAll(sqlite3* db, std::string_view sql) {
  while (!sql.empty()) {
    // Each pass shortens sql to the unparsed rest: "SELECT 1; SELECT 2;" becomes " SELECT 2;" and
    // then empty, which ends the loop.
    auto stmt = Statement::Prepare(db, sql, &sql);
    if (!stmt) return Fail(stmt.error());
    if (!*stmt) break;  // only blanks or comments left
    if (auto st = stmt->Run(); !st) return st;
  }
  return {};
}

Expected<std::optional<std::int64_t>> QueryInt64(sqlite3* db, std::string_view sql) {
  auto stmt = Statement::Prepare(db, sql);
  if (!stmt) return Fail(stmt.error());
  auto row = stmt->Step();
  if (!row) return Fail(row.error());
  // No row is a success holding nullopt, while a NULL in the first column reads as 0.
  if (!*row) return std::optional<std::int64_t>();
  return stmt->Int64(0);
}

}  // namespace quorvane::indexer
