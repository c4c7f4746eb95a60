#pragma once
// One prepared SQLite statement, finalized when it ends, so that no failure path
// can leave it open (an open statement keeps its connection from closing).
//
// A failure carries the connection's message; its error code stays readable with
// sqlite3_extended_errcode until the connection's next call. A bind that fails
// fails the next Step or Run.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::indexer {

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Prepares the first statement of `sql`. With `rest`, the text after it is left
  // there, and a `sql` of only blanks or comments gives an empty Statement.
  static Expected<Statement> Prepare(sqlite3* db, std::string_view sql, std::string_view* rest = nullptr);

  explicit operator bool() const { return stmt_ != nullptr; }

  // Parameters count from 1. Text is not copied: it must stay as it is until the
  // statement is reset (Run resets it).
  void Bind(int index, std::int64_t value);
  void Bind(int index, std::string_view text);

  // One step: true with a row to read, false once the statement is done.
  Expected<bool> Step();
  // Steps to the end, discarding rows, then resets, also after a failure: ready to
  // be bound and run again.
  Status Run();
  // Back before the first row, with every parameter unbound.
  void Reset();

  // Columns of the current row count from 0.
  std::int64_t Int64(int column) const;
  std::string Text(int column) const;

 private:
  explicit Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Error failure() const;

  sqlite3_stmt* stmt_ = nullptr;
  int bindFailure_ = 0;  // SQLite code of the first failed bind since the last reset
};

// Runs every statement of `sql`, discarding rows.
Status ExecAll(sqlite3* db, std::string_view sql);

// The first column of the first row of `sql`; nullopt when it gives no row.
Expected<std::optional<std::int64_t>> QueryInt64(sqlite3* db, std::string_view sql);

}  // namespace quorvane::indexer
