// The bridge: every bound method of App by name, with its argument list checked
// before the method runs. Arguments cross as JSON; a null argument stands for the
// type's empty value (the page passes null for an absent list), any other value of
// the wrong type, a wrong number of arguments, and a NUL character in any string of
// an argument, fail the call with a text.

#include <array>
#include <functional>

#include "app/app.h"

namespace quorvane::app {
namespace {

// The JSON kinds a parameter can have. A new kind needs a case in both argName and argMatches;
// without one, argMatches refuses every value but null.
enum class Arg { kString, kBool, kStringList, kObjectList };

// The wording completes the message in App::Call: "argument 2 must be a list of strings".
std::string_view argName(Arg a) {
  switch (a) {
    case Arg::kString:
      return "a string";
    case Arg::kBool:
      return "true or false";
    case Arg::kStringList:
      return "a list of strings";
    case Arg::kObjectList:
      return "a list of objects";
  }
  return "";
}

// Null passes for each kind because str, boolean and strings below turn it into the empty value.
bool argMatches(Arg a, const Json& v) {
  if (v.is_null()) return true;
  switch (a) {
    case Arg::kString:
      return v.is_string();
    case Arg::kBool:
      return v.is_boolean();
    case Arg::kStringList:
      // An empty list passes, since all_of holds on an empty range. A null inside the list does
      // not: [null] is refused, so strings() meets only elements it can convert.
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); });
    case Arg::kObjectList:
      return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_object(); });
  }
  return false;
}

// This and the next two readers count on the checks in App::Call having passed: index i exists and
// the value is null or of the declared kind. With another kind, get would throw.
std::string str(const Json& args, size_t i) { return args[i].is_null() ? std::string() : args[i].get<std::string>(); }
bool boolean(const Json& args, size_t i) { return !args[i].is_null() && args[i].get<bool>(); }
std::vector<std::string> strings(const Json& args, size_t i) {
  return args[i].is_null() ? std::vector<std::string>{} : args[i].get<std::vector<std::string>>();
}

// A method that returns nothing answers {"result": null}, so the page can tell success from
// failure by the key alone.
OrderedJson ok(OrderedJson result = nullptr) { return OrderedJson{{"result", std::move(result)}}; }
OrderedJson failed(const Error& e) { return OrderedJson{{"error", e.Text()}}; }
OrderedJson reply(const Status& st) { return st ? ok() : failed(st.error()); }
template <class T>
OrderedJson reply(const Expected<T>& v) {
  // The explicit conversion picks up the to_json of the value's type, such as the one for
  // FilePreview.
  return v ? ok(OrderedJson(*v)) : failed(v.error());
}

// One row of the table. `args` gives the number and kinds of the parameters, and `run` may read
// only the indices below args.size(), because App::Call checks the list against `args` and nothing
// else.
struct Method {
  std::string_view name;
  std::vector<Arg> args;
  std::function<OrderedJson(App&, const Json&)> run;
};

const std::vector<Method>& methods() {
  using A = Arg;
  // Built once, on the first call, and shared by App::Call and BoundMethodNames. Where a method
  // returns void, the lambda uses the comma operator: the method runs first, then ok() makes the
  // reply. The kinds in a row must agree with the readers in its lambda, as the compiler can't
  // check one against the other.
  static const std::vector<Method> kMethods = {
      {"SearchFiles", {A::kString}, [](App& a, const Json& x) { return ok(a.SearchFilesAnswer(str(x, 0))); }},
      {"GetIcons", {A::kStringList}, [](App& a, const Json& x) { return ok(a.GetIcons(strings(x, 0))); }},
      {"GetInstantResults", {A::kString}, [](App& a, const Json& x) { return ok(a.GetInstantResults(str(x, 0))); }},
      {"GetIndexStatus", {}, [](App& a, const Json&) { return ok(a.GetIndexStatus()); }},
      {"AskAI", {A::kString}, [](App& a, const Json& x) { return reply(a.AskAI(str(x, 0))); }},
      {"ClearAIHistory", {}, [](App& a, const Json&) { return a.ClearAIHistory(), ok(); }},
      {"RunClipboardAI",
       {A::kString, A::kString},
       [](App& a, const Json& x) { return reply(a.RunClipboardAI(str(x, 0), str(x, 1))); }},
      {"ResolveWebQuery",
       {A::kString, A::kBool},
       [](App& a, const Json& x) { return ok(OrderedJson(a.ResolveWebQuery(str(x, 0), boolean(x, 1)))); }},
      {"GetUserLocale", {}, [](App& a, const Json&) { return ok(a.GetUserLocale()); }},
      {"GetClipboardItems", {A::kString}, [](App& a, const Json& x) { return ok(a.GetClipboardItems(str(x, 0))); }},
      {"PinClipboardItem", {A::kString}, [](App& a, const Json& x) { return reply(a.PinClipboardItem(str(x, 0))); }},
      {"UnpinClipboardItem",
       {A::kString},
       [](App& a, const Json& x) { return reply(a.UnpinClipboardItem(str(x, 0))); }},
      {"DeleteClipboardItem",
       {A::kString},
       [](App& a, const Json& x) { return reply(a.DeleteClipboardItem(str(x, 0))); }},
      {"ClearClipboardHistory", {}, [](App& a, const Json&) { return a.ClearClipboardHistory(), ok(); }},
      {"ReorderPinnedClipboard",
       {A::kStringList},
       [](App& a, const Json& x) { return a.ReorderPinnedClipboard(strings(x, 0)), ok(); }},
      {"RecordLaunch", {A::kString}, [](App& a, const Json& x) { return reply(a.RecordLaunch(str(x, 0))); }},
      {"LaunchCommand",
       {A::kString, A::kStringList},
       [](App& a, const Json& x) { return reply(a.LaunchCommand(str(x, 0), strings(x, 1))); }},
      {"RunAsAdministrator",
       {A::kString},
       [](App& a, const Json& x) { return reply(a.RunAsAdministrator(str(x, 0))); }},
      {"ShowFileProperties",
       {A::kString},
       [](App& a, const Json& x) { return reply(a.ShowFileProperties(str(x, 0))); }},
      {"CheckQuickActionAvailability",
       {A::kObjectList},
       [](App& a, const Json& x) {
         // A null argument becomes an empty array here, as there is no reader for object lists;
         // the method is given an array either way.
         return reply(a.CheckQuickActionAvailability(x[0].is_null() ? Json::array() : x[0]));
       }},
      {"GetApplications", {}, [](App& a, const Json&) { return ok(a.GetApplications()); }},
      {"LaunchApplication",
       {A::kString, A::kString},
       [](App& a, const Json& x) { return reply(a.LaunchApplication(str(x, 0), str(x, 1))); }},
      {"GetFilePreview", {A::kString}, [](App& a, const Json& x) { return reply(a.GetFilePreview(str(x, 0))); }},
      {"BeginLogin", {}, [](App& a, const Json&) { return reply(a.BeginLogin()); }},
      {"GetAuthStatus", {}, [](App& a, const Json&) { return ok(OrderedJson(a.GetAuthStatus())); }},
      {"RefreshAuth", {}, [](App& a, const Json&) { return reply(a.RefreshAuth()); }},
      {"Logout", {}, [](App& a, const Json&) { return a.Logout(), ok(); }},
      {"GetUpdateStatus", {}, [](App& a, const Json&) { return ok(OrderedJson(a.GetUpdateStatus())); }},
      {"ToggleWindow", {}, [](App& a, const Json&) { return a.ToggleWindow(), ok(); }},
      {"IsVisible", {}, [](App& a, const Json&) { return ok(a.IsVisible()); }},
      {"SetVisible", {A::kBool}, [](App& a, const Json& x) { return a.SetVisible(boolean(x, 0)), ok(); }},
      {"TakeNotices", {}, [](App& a, const Json&) { return ok(OrderedJson(a.TakeNotices())); }},
  };
  return kMethods;
}

}  // namespace

// An unknown name gives nullopt, which the caller can tell from a known method that failed, whose
// reply is {"error": text}. The checks run from the outside in: name, list, number of arguments,
// then kind and NUL for each argument in turn, so the first wrong argument is the one reported.
std::optional<OrderedJson> App::Call(std::string_view name, const Json& args) {
  // Comes before the lookup, so a call that is refused counts as activity too.
  idleMemory_.Touch(IdleRelease::Clock::now());
  const auto& all = methods();
  auto it = std::find_if(all.begin(), all.end(), [&](const Method& m) { return m.name == name; });
  if (it == all.end()) return std::nullopt;
  // A named object, because `list` is a reference and must stay valid until the method has run.
  // Both choices are const lvalues, so the caller's arguments are not copied.
  const Json noArgs = Json::array();
  const Json& list = args.is_null() ? noArgs : args;
  if (!list.is_array()) return failed(Error(fmt::format("{}: arguments must be a list", name)));
  // Null in place of the whole list counts as no arguments: SearchFiles called that way fails with
  // "expected 1 argument, got 0".
  if (list.size() != it->args.size()) {
    return failed(Error(fmt::format("{}: expected {} argument{}, got {}", name, it->args.size(),
                                    it->args.size() == 1 ? "" : "s", list.size())));
  }
  // Messages count from 1: for LaunchCommand with a good path and a NUL inside its list, i = 0
  // passes and i = 1 reports "argument 2".
  for (size_t i = 0; i < list.size(); ++i) {
    if (!argMatches(it->args[i], list[i])) {
      return failed(Error(fmt::format("{}: argument {} must be {}", name, i + 1, argName(it->args[i]))));
    }
    // The operating system reads a path or a command only up to a NUL: the block
    // lists and checks would have seen one file and the open another.
    if (ContainsNulCharacter(list[i])) {
      return failed(Error(fmt::format("{}: argument {} holds a NUL character", name, i + 1)));
    }
  }
  try {
    return it->run(*this, list);
  } catch (const std::exception& e) {
    // A library exception must not take the launcher down; the page sees the text.
    return failed(Error(fmt::format("{}: internal error: {}", name, e.what())));
  }
}

// The names the page may call, in the order of the table (for tests and docs).
std::vector<std::string_view> BoundMethodNames() {
  // The views point at the literals in the static table, so they stay valid after the vector is
  // gone.
  std::vector<std::string_view> out;
  for (const Method& m : methods()) out.push_back(m.name);
  return out;
}

}  // namespace quorvane::app
