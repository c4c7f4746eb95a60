/*
 * Failures are tallied in one map, keyed by store and innermost error text and guarded by mu_.
 * Failed adds to a tally, Saved erases all of a store's tallies, and Summarize keeps them but
 * marks their counts as logged. Log lines and the sink call wait until the lock is released, so a
 * sink may call back into the object.
 */
#include "common/save_failures.h"

#include <vector>

#include "common/log.h"

namespace quorvane {
namespace {

const Error& innermost(const Error& error) {
  const Error* e = &error;
  while (e->Cause() != nullptr) e = e->Cause();
  return *e;
}

}  // namespace

std::string SaveFailureNotice(const SaveFailure& failure) {
  if (failure.error.empty()) return "Could not save the " + failure.store + ".";
  return "Could not save the " + failure.store + ": " + failure.error;
}

void SaveFailures::SetSink(Sink sink) {
  MutexLock lock(mu_);
  sink_ = std::move(sink);
}

bool SaveFailures::Failed(std::string_view store, const Error& error, std::size_t count) {
  Sink sink;
  {
    MutexLock lock(mu_);
    Tally& tally = causes_[Cause(store, innermost(error).Text())];
    tally.count += count;
    // The sum equals this call's count only if the tally was zero: a first call with 2 compares 2
    // > 2 and goes on, a later one with 1 compares 3 > 1 and stops.
    if (tally.count > count) return false;
    sink = sink_;
  }
  if (sink) sink(SaveFailure{std::string(store), error.Text()});
  return true;
}

bool SaveFailures::Report(std::string_view store, const Status& result, std::size_t count) {
  if (result) {
    Saved(store);
    return false;
  }
  return Failed(store, result.error(), count);
}

void SaveFailures::Saved(std::string_view store) {
  std::vector<std::pair<std::string, std::size_t>> repeated;
  {
    MutexLock lock(mu_);
    // The empty text sorts before any other, so the search lands on the store's first cause.
    for (auto it = causes_.lower_bound(Cause(store, "")); it != causes_.end() && it->first.first == store;) {
      if (it->second.count > 1 && it->second.count > it->second.logged) {
        repeated.emplace_back(it->first.second, it->second.count);
      }
      it = causes_.erase(it);
    }
  }
  for (const auto& [cause, count] : repeated) {
    log::Printf("The {} saved again after {} failed saves: {}", store, count, cause);
  }
}

bool SaveFailures::Failing(std::string_view store) const {
  MutexLock lock(mu_);
  auto it = causes_.lower_bound(Cause(store, ""));
  return it != causes_.end() && it->first.first == store;
}

void SaveFailures::Summarize() {
  std::vector<std::pair<Cause, std::size_t>> repeated;
  {
    MutexLock lock(mu_);
    for (auto& [cause, tally] : causes_) {
      if (tally.count > 1 && tally.count > tally.logged) repeated.emplace_back(cause, tally.count);
      // A count of 1 is marked too; one more failure makes it 2 > 1 and due.
      tally.logged = tally.count;
    }
  }
  for (const auto& [cause, count] : repeated) {
    log::Printf("⚠ {} failed saves of the {}: {}", count, cause.first, cause.second);
  }
}

SaveFailures& ProcessSaveFailures() {
  static SaveFailures failures;
  return failures;
}

}  // namespace quorvane
