#pragma once
// What the search benchmarks share: the query set of a typing session and the
// process's resident memory.

#include <fstream>
#include <string>
#include <string_view>

namespace quorvane::bench {

struct Query {
  const char* label;
  const char* text;
};

inline const Query kQueries[] = {
    {"common_token", "config"},
    {"rare_token", "puppeteer"},
    {"no_match", "zzqxv"},
    {"two_tokens", "invoice 2023"},
    {"prefix", "micro"},
    {"ext_and_token", ".pdf invoice"},
    {"ext_alone", ".png"},
    {"size_filter", "size:>1mb report"},
    {"mod_filter", "mod:week"},
    {"path_filter", "in:appdata cache"},
    {"path_filter_alone", "in:users/appdata"},
    {"exact", "exact:yes readme"},
    {"fuzzy_misspelling", "reciept"},
    {"acronym", "wua"},
    {"one_letter", "a"},
    {"exclusion", "report -.pdf nofolder"},
    // Answered only once accents are forgiven, and only once a typo is.
    {"accents_only", "zurich"},
    {"typo_only", "reprot"},
};

// A memory figure of this process from /proc/self/status ("VmRSS:", "RssAnon:",
// "RssFile:"), in bytes.
inline double StatusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == field) {
      double kb = 0;
      status >> kb;
      return kb * 1024;
    }
    status.ignore(1 << 16, '\n');
  }
  return 0;
}

// Resident set size of this process.
inline double ResidentBytes() { return StatusBytes("VmRSS:"); }

}  // namespace quorvane::bench
