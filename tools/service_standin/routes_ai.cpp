// The AI gateway: POST /api/quorvane/ai with {"messages", "authToken"?, "usageKey",
// "requestType", "clientVersion"}; answers {"success":true,"response":text}.
// Answers are canned but shaped like real ones, so every client path can be tried.

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "standin.h"

namespace quorvane::standin {
namespace {

// One chat turn, with both strings copied out of the request. Views taken from a Message stay good
// as long as the vector that checkRequest returned is alive.
struct Message {
  std::string role;
  std::string content;
};

// The messages of a well-formed request, or why it is not one.
std::expected<std::vector<Message>, std::string> checkRequest(const Json& body) {
  // The checks run in a fixed order and the first failure decides the error text: stray keys, then
  // usageKey, clientVersion, requestType, authToken and finally messages.
  if (!body.is_object()) return std::unexpected("body is not a JSON object");
  for (auto it = body.begin(); it != body.end(); ++it) {
    // A key outside this list fails the request, so a client that starts sending a new field gets
    // a 400 until the field is added here.
    static constexpr std::string_view kKeys[] = {"messages", "authToken", "usageKey", "requestType", "clientVersion"};
    if (std::ranges::find(kKeys, it.key()) == std::end(kKeys)) return std::unexpected("unexpected key " + it.key());
  }
  // Gives a pointer into body when the key holds a non-empty string, else null. A missing key, a
  // number and "" therefore all count as absent.
  auto text = [&](const char* key) -> const Json* {
    auto it = body.find(key);
    return it != body.end() && it->is_string() && !it->get<std::string>().empty() ? &*it : nullptr;
  };
  if (!text("usageKey")) return std::unexpected(std::string("usageKey missing"));
  if (!text("clientVersion")) return std::unexpected(std::string("clientVersion missing"));
  const Json* type = text("requestType");
  if (!type || (*type != "general" && *type != "web")) return std::unexpected(std::string("bad requestType"));
  // Leaving authToken out is fine, but sending it as "", null or a number is an error.
  if (body.contains("authToken") && !text("authToken")) return std::unexpected(std::string("empty authToken"));
  auto messages = body.find("messages");
  if (messages == body.end() || !messages->is_array() || messages->empty()) {
    return std::unexpected(std::string("messages missing"));
  }
  std::vector<Message> out;
  for (const Json& m : *messages) {
    // Two entries plus both names present means exactly role and content. The role may be any
    // string here; only "assistant" has an effect later, in generalAnswer.
    if (!m.is_object() || m.size() != 2 || !m.contains("role") || !m.contains("content") || !m["role"].is_string() ||
        !m["content"].is_string()) {
      return std::unexpected(std::string("malformed message"));
    }
    out.push_back({m["role"], m["content"]});
  }
  return out;
}

// An empty result means either that the prefix is missing or that nothing follows it. Callers test
// for non-empty, so a prompt that is just the bare prefix falls through to the default answer.
std::string_view afterPrefix(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix) ? text.substr(prefix.size()) : std::string_view();
}

// The content after the blank line that ends a clipboard prompt's instruction.
std::string_view promptContent(std::string_view prompt) {
  // The first blank line is the cut, so further blank lines stay part of the content. Without one
  // the content is empty.
  size_t cut = prompt.find("\n\n");
  return cut == std::string_view::npos ? std::string_view() : prompt.substr(cut + 2);
}

// Cuts after '.', '!' or '?' and at line ends, keeping the mark but dropping the newline and
// leading spaces. "One. Two!" gives "One." and then " Two!", stored as "Two!". There is no
// look-ahead, so "3.5" becomes "3." and "5".
std::vector<std::string> sentences(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  for (char c : text) {
    // Skips newlines that follow a finished sentence or another newline, which would otherwise add
    // nothing but work.
    if (c == '\n' && current.empty()) continue;
    if (c != '\n') current += c;
    if (c == '.' || c == '!' || c == '?' || c == '\n') {
      if (size_t start = current.find_first_not_of(' '); start != std::string::npos)
        out.push_back(current.substr(start));
      current.clear();
    }
  }
  // Text after the last mark still counts as a sentence; a remainder of spaces alone is dropped.
  if (size_t start = current.find_first_not_of(' '); start != std::string::npos) out.push_back(current.substr(start));
  return out;
}

// Counts the steps from space to non-space, so runs of spaces and spaces at either end add
// nothing: "  a  b " gives 2.
size_t wordCount(std::string_view text) {
  size_t n = 0;
  bool inWord = false;
  for (char c : text) {
    // isspace is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space && !inWord) ++n;
    inWord = !space;
  }
  return n;
}

// n counts bytes and leaves out the dots: a text of exactly n bytes comes back whole, a longer one
// as n bytes plus three dots.
std::string clip(std::string_view text, size_t n) {
  return text.size() <= n ? std::string(text) : std::string(text.substr(0, n)) + "...";
}

// A plausible answer to the assistant or a clipboard action.
std::string generalAnswer(const std::vector<Message>& messages) {
  // back() needs at least one message, which checkRequest guarantees. The prompt kind is told from
  // the opening words of this last message, so those words must match what the client sends.
  std::string_view last = messages.back().content;
  std::string_view content = promptContent(last);
  if (!afterPrefix(last, "Explain the following content").empty()) {
    return fmt::format("This is a short piece of text ({} words). In plain words it says: \"{}\"", wordCount(content),
                       clip(content, 160));
  }
  if (!afterPrefix(last, "Improve the clarity and tone").empty()) {
    std::string improved(content);
    // Empty content skips both steps, since index 0 and back() need a character; the answer is
    // then empty too. "hello" becomes "Hello." and "Why?" stays as it is.
    if (!improved.empty()) improved[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(improved[0])));
    if (!improved.empty() && improved.back() != '.' && improved.back() != '!' && improved.back() != '?') {
      improved += '.';
    }
    return improved;
  }
  if (!afterPrefix(last, "Summarize the following content").empty()) {
    std::vector<std::string> parts = sentences(content);
    std::string out;
    // The answer has three bullets whatever the length: a fourth sentence is dropped and missing
    // ones are replaced by filler text.
    for (size_t i = 0; i < 3; ++i) {
      out += "- " + (i < parts.size() ? clip(parts[i], 100) : std::string("(nothing more to add)")) + "\n";
    }
    return out;
  }
  if (std::string_view rest = afterPrefix(last, "Translate the following content into "); !rest.empty()) {
    // The language name runs up to ". Respond". If that is not found, find returns npos and the
    // whole remainder of the prompt is taken.
    std::string_view target = rest.substr(0, rest.find(". Respond"));
    return fmt::format("[{}] {}", target, content);
  }
  // Earlier assistant turns in the request stand for earlier exchanges. Nothing is remembered
  // between requests, so the count shows whether the client sent its history.
  size_t earlier = std::ranges::count_if(messages, [](const Message& m) { return m.role == "assistant"; });
  std::string answer = fmt::format("**Stand-in answer:** you asked \"{}\".", last);
  if (earlier > 0) answer += fmt::format(" I remember {} earlier exchange{}.", earlier, earlier == 1 ? "" : "s");
  return answer;
}

// A web answer: a confident page for a few well-known subjects, else "unsure".
std::string webAnswer(const std::vector<Message>& messages) {
  std::string_view user = messages.back().content;
  std::string_view query;
  // 7 is the length of "Query: ", and the query ends at the next newline or the end of the text.
  // Without the marker it stays empty, matches no keyword and yields the blank result.
  if (size_t at = user.find("Query: "); at != std::string_view::npos) {
    query = user.substr(at + 7);
    query = query.substr(0, query.find('\n'));
  }
  std::string lower(query);
  // The keywords in kSites are lower case, so the query must be too for "Python" to match.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Site {
    std::string_view keyword, url, title, summary;
  };
  // Keywords match as substrings and the first row that fits wins, so "python on github" gives the
  // Python page. Row order matters when adding one.
  static constexpr Site kSites[] = {
      {"python", "https://docs.python.org/3/", "Python 3 documentation",
       "The official documentation of the Python language and its standard library."},
      {"rust", "https://www.rust-lang.org/", "Rust Programming Language",
       "Home of the Rust language: install, learn and explore its tools."},
      {"cmake", "https://cmake.org/cmake/help/latest/", "CMake Documentation",
       "Reference documentation for the CMake build system."},
      {"github", "https://github.com/", "GitHub", "Where developers host and review code."},
      {"wikipedia", "https://www.wikipedia.org/", "Wikipedia", "The free encyclopedia."},
  };
  // Returned unchanged when no keyword fits: the empty url and zero confidence are how "unsure" is
  // expressed.
  OrderedJson result = {{"url", ""}, {"title", ""}, {"summary", ""}, {"confidence", 0.0}, {"source", ""}};
  for (const Site& site : kSites) {
    if (lower.find(site.keyword) != std::string::npos) {
      std::string_view host = site.url.substr(8);
      result = {{"url", site.url},
                {"title", site.title},
                {"summary", site.summary},
                {"confidence", 0.9},
                {"source", host.substr(0, host.find('/'))}};
      break;
    }
  }
  // The JSON travels as fenced text inside the response string, so the client has to strip the
  // fence before parsing it.
  return "```json\n" + result.dump() + "\n```";
}

}  // namespace

// The handler keeps a reference to standin, which must outlive the server's use of it. Record
// comes before Fault so that requests answered by a fault mode are listed too.
void InstallAIRoutes(httplib::Server& server, Standin& standin) {
  server.Post("/api/quorvane/ai", [&standin](const httplib::Request& req, httplib::Response& res) {
    standin.Record(req);
    if (standin.Fault(res)) return;
    Expected<Json> body = ParseJson(req.body);
    auto messages = body ? checkRequest(*body) : std::unexpected(std::string("body is not JSON"));
    if (!messages) return ReplyJSON(res, 400, {{"success", false}, {"error", "invalid request: " + messages.error()}});
    // checkRequest has already limited requestType to "web" or "general", so the else branch means
    // "general".
    std::string answer = (*body)["requestType"] == "web" ? webAnswer(*messages) : generalAnswer(*messages);
    ReplyJSON(res, 200, {{"success", true}, {"response", answer}});
  });
}

}  // namespace quorvane::standin
