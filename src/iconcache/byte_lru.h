#pragma once
// A map from text keys to values that holds at most a budget of bytes, dropping the
// least recently used entries first. Not thread-safe: its owner guards it.

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvane::iconcache {

template <class Value>
class ByteLru {
 public:
  // What an entry costs beyond its key and value bytes: its list node, its map
  // node and bucket, and the strings' own headers.
  static constexpr std::size_t kEntryOverhead = 128;

  explicit ByteLru(std::size_t budget) : budget_(budget) {}

  // The value under `key`, which becomes the most recently used; nullptr when absent.
  const Value* Find(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->value;
  }

  // Stores `value` under `key` as the most recently used, charging `valueBytes` plus
  // the key and the overhead, then drops the least recently used entries until the
  // budget holds. An entry that alone exceeds the budget is not stored.
  void Put(std::string key, Value value, std::size_t valueBytes) {
    const std::size_t cost = key.size() + valueBytes + kEntryOverhead;
    erase(key);
    if (cost > budget_) return;
    order_.push_front(Entry{std::move(key), std::move(value), cost});
    index_.emplace(order_.front().key, order_.begin());
    bytes_ += cost;
    while (bytes_ > budget_) erase(order_.back().key);
  }

  std::size_t Bytes() const { return bytes_; }
  std::size_t Size() const { return order_.size(); }

 private:
  struct Entry {
    std::string key;
    Value value;
    std::size_t cost;
  };

  void erase(std::string_view key) {
    auto it = index_.find(key);
    if (it == index_.end()) return;
    auto entry = it->second;
    index_.erase(it);
    bytes_ -= entry->cost;
    order_.erase(entry);
  }

  const std::size_t budget_;
  std::size_t bytes_ = 0;
  std::list<Entry> order_;  // most recently used first
  // Keys are views of the entries' own keys: list nodes never move.
  std::unordered_map<std::string_view, typename std::list<Entry>::iterator> index_;
};

}  // namespace quorvane::iconcache
