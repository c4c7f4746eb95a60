/*
 * Runs the statement wrapper against a real in-memory SQLite database and checks ownership, error
 * reporting and reuse after failures. The fixture opens a fresh connection before each test and
 * fills table t with ids 1 to 3, which the expected counts and constraint failures rely on. Two
 * tests loop over small case tables; the ownership one also calls SetUp itself, because it closes
 * one connection per case.
 */
#include "indexer/sqlite_statement.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <optional>

namespace quorvane::indexer {
namespace {

struct Closer {
  // Unlike sqlite3_close, this accepts a connection that still has open statements, so it cannot
  // reveal a leaked one; the finalization test closes by hand for that reason.
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

class StatementTest : public ::testing::Test {
 public:
  void SetUp() override {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
    db_.reset(raw);
    ASSERT_TRUE(ExecAll(db(),
                        "CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                        "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');")
                    .has_value());
  }

  sqlite3* db() { return db_.get(); }

  Statement prepare(const char* sql) {
    auto stmt = Statement::Prepare(db(), sql);
    EXPECT_TRUE(stmt.has_value()) << stmt.error().Text();
    return stmt ? std::move(*stmt) : Statement();
  }

  // A failed query and one without a row both become nullopt, so comparing with 3 fails in either
  // case.
  std::optional<std::int64_t> count() { return QueryInt64(db(), "SELECT COUNT(*) FROM t").value_or(std::nullopt); }

  std::unique_ptr<sqlite3, Closer> db_;
};

// A statement left open keeps its connection from closing (SQLITE_BUSY): however a
// statement ends, the connection closes after it.
TEST_F(StatementTest, EveryStatementIsFinalizedWhenItEnds) {
  struct Case {
    const char* name;
    std::function<void(StatementTest&)> use;
  };
  const Case cases[] = {
      {"left between rows",
       [](StatementTest& t) {
         Statement s = t.prepare("SELECT id FROM t");
         ASSERT_EQ(s.Step(), true);
       }},
      {"moved into another",
       [](StatementTest& t) {
         Statement s = t.prepare("SELECT id FROM t");
         ASSERT_EQ(s.Step(), true);
         Statement moved = std::move(s);
         EXPECT_FALSE(s);
         // The position moves with the handle: this step reaches the second of the three rows.
         ASSERT_EQ(moved.Step(), true);
       }},
      {"replaced by another",
       [](StatementTest& t) {
         Statement s = t.prepare("SELECT id FROM t");
         ASSERT_EQ(s.Step(), true);
         // The old statement is still between rows here, so the assignment has to finalize it or
         // the close after the case would return SQLITE_BUSY.
         s = t.prepare("SELECT name FROM t");
         ASSERT_EQ(s.Step(), true);
       }},
      {"failed",
       [](StatementTest& t) {
         Statement s = t.prepare("INSERT INTO t VALUES (1, 'again')");
         ASSERT_FALSE(s.Run().has_value());
       }},
      {"several statements run", [](StatementTest& t) { ASSERT_TRUE(ExecAll(t.db(), "SELECT 1; SELECT 2;")); }},
      {"several statements, one failing",
       [](StatementTest& t) { ASSERT_FALSE(ExecAll(t.db(), "SELECT 1; SELECT nothing FROM t; SELECT 2;")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first pass replaces the connection the framework's own SetUp call opened; later passes
    // need a new one because the previous case released theirs.
    SetUp();
    c.use(*this);
    // Releasing it keeps Closer from closing the same connection again.
    EXPECT_EQ(sqlite3_close(db_.release()), SQLITE_OK);
  }
}

TEST_F(StatementTest, RunLeavesTheStatementReadyForTheNextRowAfterAFailure) {
  Statement insert = prepare("INSERT INTO t (id, name) VALUES (?, ?)");
  insert.Bind(1, std::int64_t{2});
  insert.Bind(2, "taken");
  auto failed = insert.Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "UNIQUE constraint failed: t.id");
  EXPECT_EQ(sqlite3_extended_errcode(db()), SQLITE_CONSTRAINT_PRIMARYKEY) << "the code stays for the caller";

  for (std::int64_t id : {4, 5}) {
    // Bound without a copy, so it has to outlive Run, which resets the statement.
    const std::string name = "n" + std::to_string(id);
    insert.Bind(1, id);
    insert.Bind(2, name);
    ASSERT_TRUE(insert.Run().has_value()) << id;
  }
  Statement names = prepare("SELECT name FROM t WHERE id >= 4 ORDER BY id");
  EXPECT_EQ(names.Step(), true);
  EXPECT_EQ(names.Text(0), "n4");
  EXPECT_EQ(names.Step(), true);
  EXPECT_EQ(names.Text(0), "n5");
  EXPECT_EQ(names.Step(), false);
}

// Parameters are unbound by each run: one left out is NULL, not the last row's value.
TEST_F(StatementTest, ABindThatFailedFailsTheRunAndNothingLingersIntoTheNext) {
  Statement insert = prepare("INSERT INTO t (id, name) VALUES (?1, ?2)");
  insert.Bind(1, std::int64_t{7});
  insert.Bind(2, "seven");
  // The statement has two parameters, so this bind fails and Run stops before SQLite takes a step;
  // that is why the count stays 3.
  insert.Bind(3, "no such parameter");
  auto failed = insert.Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "failed to bind a parameter: column index out of range");
  EXPECT_EQ(count(), 3);

  // Were "seven" still bound, row 8 would be stored and the count would be 4.
  insert.Bind(1, std::int64_t{8});  // no name this time
  failed = insert.Run();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "NOT NULL constraint failed: t.name");
  EXPECT_EQ(count(), 3);
}

TEST_F(StatementTest, PreparingAndQueryingReportWhatWentWrong) {
  struct Case {
    const char* sql;
    // Here nullopt stands for a query without rows; where error is set, this field is not
    // compared.
    std::optional<std::int64_t> value;  // of QueryInt64
    const char* error;                  // or its failure
  };
  const Case cases[] = {
      {"SELECT MAX(id) FROM t", 3, nullptr},
      {"SELECT id FROM t WHERE id > 3", std::nullopt, nullptr},
      {"SELECT id FROM nowhere", std::nullopt, "no such table: nowhere"},
      {"", std::nullopt, "no statement to prepare"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    auto got = QueryInt64(db(), c.sql);
    if (c.error != nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.error);
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, c.value);
    }
  }
  EXPECT_EQ(QueryInt64(nullptr, "SELECT 1").error().Text(), "database is closed");
  // With only a comment to parse, Prepare gives an empty statement and ExecAll ends in success,
  // whereas QueryInt64 reports the empty text above as a failure.
  EXPECT_TRUE(ExecAll(db(), "  -- only a comment\n").has_value());
}

}  // namespace
}  // namespace quorvane::indexer
