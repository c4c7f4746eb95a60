#include "clipboard/manager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>
#include <random>
#include <string>

#include "common/eventually.h"
#include "common/random.h"
#include "common/testing/log_capture.h"
#include "common/testing/scratch_dir.h"
#include "platform/child_process.h"
#include "platform/fs.h"
#include "platform/testing/faulty_env.h"

namespace quorvane::clipboard {
namespace {
namespace fs = std::filesystem;
using platform::ClipboardContent;
using namespace std::chrono_literals;

// The desktop clipboard as the test drives it: Copy() changes the content and runs the
// change handler on the test thread, the way the watch thread would.
struct FakeClipboard {
  std::mutex mu;
  std::optional<ClipboardContent> content;                              // guarded by mu
  // Taken one per Read, ahead of content; once the queue is empty, reads return content again.
  std::deque<Expected<std::optional<ClipboardContent>>> scriptedReads;  // guarded by mu
  std::function<void()> onChange;                                       // guarded by mu
  int reads = 0;                                                        // guarded by mu

  void Copy(ClipboardContent c) {
    std::function<void()> handler;
    {
      std::lock_guard lock(mu);
      content = std::move(c);
      // Copied out and called after unlocking: the handler calls Read, which locks mu again, and a
      // std::mutex must not be locked twice by one thread.
      handler = onChange;
    }
    if (handler) handler();
  }
};

class FakeSource : public platform::ClipboardSource {
 public:
  explicit FakeSource(std::shared_ptr<FakeClipboard> state) : state_(std::move(state)) {}

  Expected<std::optional<ClipboardContent>> Read() override {
    std::lock_guard lock(state_->mu);
    ++state_->reads;
    if (!state_->scriptedReads.empty()) {
      auto next = std::move(state_->scriptedReads.front());
      state_->scriptedReads.pop_front();
      return next;
    }
    return state_->content;
  }

  Expected<std::unique_ptr<platform::ClipboardWatch>> Watch(std::function<void()> onChange) override {
    struct FakeWatch : platform::ClipboardWatch {
      std::shared_ptr<FakeClipboard> state;
      // After the watch is gone, Copy still changes the content but runs no handler, which is how
      // a stopped manager sees nothing.
      ~FakeWatch() override {
        std::lock_guard lock(state->mu);
        state->onChange = nullptr;
      }
    };
    auto watch = std::make_unique<FakeWatch>();
    watch->state = state_;
    std::lock_guard lock(state_->mu);
    state_->onChange = std::move(onChange);
    return watch;
  }

 private:
  std::shared_ptr<FakeClipboard> state_;
};

ClipboardContent text(std::string t, std::string app = "editor", std::string title = "notes.txt") {
  ClipboardContent c;
  c.text = std::move(t);
  c.sourceApp = std::move(app);
  c.sourceTitle = std::move(title);
  return c;
}

ClipboardContent image(std::string png, int w, int h) {
  ClipboardContent c;
  c.png = std::move(png);
  c.imageWidth = w;
  c.imageHeight = h;
  c.sourceApp = "paint";
  return c;
}

// Collects listener calls; waits for the state the test expects.
class Notifications {
 public:
  ChangeListener Listener() {
    return [this](std::vector<Item> items) {
      std::lock_guard lock(mu_);
      last_ = std::move(items);
      ++count_;
      cv_.notify_all();
    };
  }
  // The latest delivered list once `done` holds for it (fails the test after 10 s).
  std::vector<Item> WaitFor(const std::function<bool(const std::vector<Item>&)>& done) {
    std::unique_lock lock(mu_);
    // The check on count_ keeps the initial empty last_ from passing a test for an empty list.
    // Superseded states may never arrive, so the condition has to describe a state that lasts.
    bool ok = cv_.wait_for(lock, 10s, [&] { return count_ > 0 && done(last_); });
    EXPECT_TRUE(ok) << "listener never saw the expected state";
    return last_;
  }
  int Count() {
    std::lock_guard lock(mu_);
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Item> last_;  // guarded by mu_
  int count_ = 0;           // guarded by mu_
};

std::vector<std::string> texts(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i.Text);
  return out;
}

class ManagerTest : public ::testing::Test {
 protected:
  // A started manager on the fake clipboard with a clock the test sets.
  std::unique_ptr<Manager> Make(std::vector<Option> extra = {}) {
    std::vector<Option> options = {
        WithClock([this] { return now_.load(); }),
        WithClipboardSource([this]() -> Expected<std::unique_ptr<platform::ClipboardSource>> {
          return std::make_unique<FakeSource>(clip_);
        }),
        WithBusyPause(0ms), WithChangeListener(notes_.Listener())};
    // Extras come last and so replace a default that sets the same field, as a test with its own
    // listener does.
    for (auto& o : extra) options.push_back(std::move(o));
    auto m = NewManager(std::move(options));
    EXPECT_TRUE(m->Start().has_value());
    return m;
  }

  void Copy(ClipboardContent c) {
    // Moves before the capture, so the first copy is stamped 1001 and no two copies share a
    // second; search results are ordered by that time.
    ++now_;
    clip_->Copy(std::move(c));
  }

  ScratchDir tmp_{"qv-clip"};
  const fs::path dir_ = tmp_.Path();
  std::atomic<std::int64_t> now_{1000};
  std::shared_ptr<FakeClipboard> clip_ = std::make_shared<FakeClipboard>();
  Notifications notes_;
};

// An item is the same only if content, application and window title all match. The copies run at
// 1001, 1002 and 1003: the second hello keeps its ID, takes the time 1003 and passes other.
TEST_F(ManagerTest, SameContentFromSameWindowRefreshesAndFromElsewhereAdds) {
  auto m = Make();
  Copy(text("hello"));
  std::string first = m->Items("")[0].ID;
  Copy(text("other"));
  Copy(text("hello"));  // same window: refreshed and moved up
  auto items = m->Items("");
  ASSERT_EQ(texts(items), (std::vector<std::string>{"hello", "other"}));
  EXPECT_EQ(items[0].ID, first);
  EXPECT_EQ(items[0].CreatedAt, now_.load());

  Copy(text("hello", "terminal", "bash"));     // another application: a second item
  Copy(text("hello", "editor", "other.txt"));  // another window of the same one: a third
  items = m->Items("");
  ASSERT_EQ(texts(items), (std::vector<std::string>{"hello", "hello", "hello", "other"}));
  EXPECT_EQ(items[0].SourceTitle, "other.txt");
  EXPECT_EQ(items[1].SourceApp, "terminal");
  EXPECT_EQ(items[0].Type, "text");
  EXPECT_EQ(items[0].MimeType, "text/plain");
  EXPECT_EQ(items[0].Subtypes, std::vector<std::string>{"text"});
  // The listener ends with the complete state.
  EXPECT_EQ(notes_.WaitFor([](auto& l) { return l.size() == 4; }).size(), 4u);
}

TEST_F(ManagerTest, CapturedKindsGiveTypeSubtypesAndMime) {
  auto m = Make();
  ClipboardContent rich = text("bold");
  rich.rtf = "{\\rtf1 \\b bold}";
  Copy(rich);
  ClipboardContent files;
  files.files = {"/home/a/x.txt", "/home/a/y z.pdf"};
  Copy(files);
  Copy(image("\x89PNG-bytes", 3, 2));
  ClipboardContent nothing;
  nothing.sourceApp = "editor";
  Copy(nothing);  // an empty clipboard adds nothing

  auto items = m->Items("");
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Type, "image");
  EXPECT_EQ(items[0].MimeType, "image/png");
  EXPECT_EQ(items[0].ImageData, "data:image/png;base64," + Base64Encode("\x89PNG-bytes"));
  EXPECT_EQ(items[0].ImageWidth, 3);
  EXPECT_EQ(items[1].Type, "files");
  EXPECT_EQ(items[1].MimeType, "application/x-file-list");
  EXPECT_EQ(items[2].Type, "text");
  EXPECT_EQ(items[2].Subtypes, (std::vector<std::string>{"text", "rtf"}));
}

TEST_F(ManagerTest, PinnedItemIsRefreshedInPlace) {
  auto m = Make();
  Copy(text("a"));
  Copy(text("b"));
  Copy(text("c"));
  auto items = m->Items("");
  ASSERT_TRUE(m->Pin(items[2].ID).has_value());  // a
  ASSERT_TRUE(m->Pin(items[1].ID).has_value());  // b, now first among pins
  // A pinned item keeps its place and only takes the new time; unpinned, a would have moved ahead
  // of c.
  Copy(text("a"));
  items = m->Items("");
  ASSERT_EQ(texts(items), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(items[1].Pinned);
  EXPECT_EQ(items[1].CreatedAt, now_.load());
}

TEST_F(ManagerTest, The501stCapturePrunesTheOldestButNeverPins) {
  auto m = Make();
  Copy(text("keep me"));
  ASSERT_TRUE(m->Pin(m->Items("")[0].ID).has_value());
  Copy(text("item 0"));
  std::string oldest = m->Items("item 0")[0].ID;
  // With item 0 this makes 501 unpinned items, one over the default limit of 500, so the last copy
  // drops item 0. The pin does not count towards the limit.
  for (int i = 1; i <= 500; ++i) Copy(text("item " + std::to_string(i)));

  auto items = m->Items("");
  ASSERT_EQ(items.size(), 501u);  // 500 history + 1 pin
  EXPECT_EQ(items.front().Text, "keep me");
  EXPECT_EQ(items.back().Text, "item 1");
  EXPECT_FALSE(m->GetItem(oldest).has_value());
  // Gone from the hash index too: copying it again makes a new item.
  Copy(text("item 0"));
  // Index 0 is the pin, so the newest history item is at 1. The copy above drops item 1 in turn,
  // and the total stays at 501.
  EXPECT_NE(m->Items("")[1].ID, oldest);
  EXPECT_EQ(m->Items("").size(), 501u);
}

// With b, c and d the history is full at 3. Unpinning puts old in front of them, which makes four,
// and b goes as the last in the list. Although old was captured before b, the place in the list
// counts, not the capture time.
TEST_F(ManagerTest, UnpinPutsTheItemOnTopAndMayPushOutTheOldest) {
  auto m = Make({WithMaxHistory(3)});
  Copy(text("old"));
  ASSERT_TRUE(m->Pin(m->Items("")[0].ID).has_value());
  Copy(text("b"));
  Copy(text("c"));
  Copy(text("d"));
  std::string oldID = m->Items("old")[0].ID;
  ASSERT_TRUE(m->Unpin(oldID).has_value());
  EXPECT_EQ(texts(m->Items("")), (std::vector<std::string>{"old", "d", "c"}));
  EXPECT_FALSE(m->Items("")[0].Pinned);
  // Lowering the limit prunes at once.
  m->SetMaxHistory(1);
  EXPECT_EQ(texts(m->Items("")), std::vector<std::string>{"old"});
}

TEST_F(ManagerTest, SearchOrdersMatchesByCaptureTimeAndFindsSubtypes) {
  auto m = Make();
  Copy(text("Report draft"));
  Copy(text("ÄPFEL und Birnen"));
  ClipboardContent files;
  files.files = {"/srv/Reports/q1.xlsx"};
  Copy(files);
  Copy(text("lunch"));
  // Pinning the oldest match makes the two orders differ: the file list from 1003 must still come
  // before this one from 1001 in a search.
  ASSERT_TRUE(m->Pin(m->Items("report draft")[0].ID).has_value());

  // Empty search: pins first. A search: newest first, pinned or not.
  EXPECT_EQ(m->Items("")[0].Text, "Report draft");
  auto found = m->Items("  REPORT ");
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].Type, "files");
  EXPECT_EQ(found[1].Text, "Report draft");
  // Lower-casing has to reach beyond ASCII, as the stored text has a capital Ä.
  EXPECT_EQ(m->Items("äpfel").size(), 1u);
  EXPECT_EQ(m->Items("files").size(), 1u);   // through the subtype
  EXPECT_EQ(m->Items("editor").size(), 3u);  // the source application
  EXPECT_TRUE(m->Items("nowhere").empty());
}

TEST_F(ManagerTest, ReorderPinsKeepsOnlyPinnedIdsAndLosesNoPin) {
  auto m = Make();
  for (const char* t : {"p1", "p2", "p3", "h1"}) Copy(text(t));
  std::map<std::string, std::string> id;
  for (const Item& i : m->Items("")) id[i.Text] = i.ID;
  // A new pin goes to the front, so pinning p1, p2, p3 leaves them as p3, p2, p1.
  for (const char* t : {"p1", "p2", "p3"}) ASSERT_TRUE(m->Pin(id[t]).has_value());
  auto pins = [&] {
    std::vector<std::string> out;
    for (const Item& i : m->Items("")) {
      if (i.Pinned) out.push_back(i.Text);
    }
    return out;
  };
  ASSERT_EQ(pins(), (std::vector<std::string>{"p3", "p2", "p1"}));

  // The rows run on one manager and build on each other. Row two starts from p1, p2, p3: it takes
  // p2, skips the unknown, the unpinned and the repeated ID, and lets p1 and p3 follow.
  struct Case {
    std::vector<std::string> ids;
    std::vector<std::string> want;
  } cases[] = {
      {{id["p1"], id["p2"], id["p3"]}, {"p1", "p2", "p3"}},
      {{id["p2"], "unknown", id["h1"], id["p2"]}, {"p2", "p1", "p3"}},  // unnamed pins follow in order
      {{"unknown", id["h1"]}, {"p2", "p1", "p3"}},                      // nothing valid: unchanged
      {{}, {"p2", "p1", "p3"}},
  };
  for (const Case& c : cases) {
    m->ReorderPins(c.ids);
    EXPECT_EQ(pins(), c.want);
  }
}

TEST_F(ManagerTest, UnknownIdsFailAndClearDropsPinsToo) {
  auto m = Make();
  Copy(text("a"));
  Copy(text("b"));
  for (auto op : {&Manager::Pin, &Manager::Unpin, &Manager::Delete}) {
    auto st = (m.get()->*op)("no-such-id");
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().Text(), "item not found");
  }
  // One letter is enough to search: neither a nor b occurs in editor, notes.txt or text, the
  // values of the other filled fields.
  std::string a = m->Items("a")[0].ID;
  ASSERT_TRUE(m->Pin(a).has_value());
  ASSERT_TRUE(m->Delete(m->Items("b")[0].ID).has_value());
  EXPECT_EQ(texts(m->Items("")), std::vector<std::string>{"a"});
  Copy(text("b"));  // deleted content comes back as a new item
  EXPECT_EQ(m->Items("").size(), 2u);
  m->Clear();
  EXPECT_TRUE(m->Items("").empty());
  EXPECT_TRUE(notes_.WaitFor([](auto& l) { return l.empty(); }).empty());
}

TEST_F(ManagerTest, ListenerGetsCopiesAndMayCallBack) {
  std::unique_ptr<Manager> m;
  std::atomic<size_t> seenFromInside{0};
  Notifications outer;
  auto inner = outer.Listener();
  // The fake clipboard is empty at Start, so no call comes before m has been assigned.
  m = Make({WithChangeListener([&](std::vector<Item> items) {
    seenFromInside = m->Items("").size();  // would deadlock if called under the lock
    items.clear();                         // a copy: the manager keeps its items
    // Signals last, so that seenFromInside is set by the time WaitFor returns.
    inner({});
  })});
  Copy(text("one"));
  outer.WaitFor([](auto&) { return true; });
  EXPECT_EQ(seenFromInside.load(), 1u);
  EXPECT_EQ(m->Items("").size(), 1u);
}

TEST_F(ManagerTest, BusyClipboardIsRetriedFiveTimes) {
  std::vector<std::string> logged;
  auto m = Make({WithLogger([&](std::string_view l) { logged.emplace_back(l); })});
  auto busy = [] { return Expected<std::optional<ClipboardContent>>(Fail(platform::ErrClipboardBusy)); };
  {
    std::lock_guard lock(clip_->mu);
    for (int i = 0; i < 4; ++i) clip_->scriptedReads.push_back(busy());
    // Start has already read the clipboard once.
    clip_->reads = 0;
  }
  Copy(text("after four busy reads"));
  EXPECT_EQ(m->Items("").size(), 1u);
  {
    std::lock_guard lock(clip_->mu);
    EXPECT_EQ(clip_->reads, 5);
    for (int i = 0; i < 5; ++i) clip_->scriptedReads.push_back(busy());
    // Would be the sixth read. The capture gives up after five, so the entry stays queued and its
    // text does not appear in the log.
    clip_->scriptedReads.push_back(Fail("never read"));
  }
  Copy(text("lost"));
  EXPECT_EQ(m->Items("").size(), 1u);
  // One entry in all: the capture that succeeded on its fifth read logged nothing, and the failed
  // one logged once, not per attempt.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "clipboard capture failed: clipboard busy");
  {
    std::lock_guard lock(clip_->mu);
    clip_->scriptedReads.clear();
    clip_->scriptedReads.push_back(Fail("cannot convert"));  // not busy: no retry
    clip_->reads = 0;
  }
  Copy(text("x"));
  std::lock_guard lock(clip_->mu);
  EXPECT_EQ(clip_->reads, 1);
}

TEST_F(ManagerTest, StartTakesCurrentContentAndFailureLeavesHistoryUsable) {
  clip_->content = text("there before start");
  auto m = Make();
  EXPECT_EQ(texts(m->Items("")), std::vector<std::string>{"there before start"});
  EXPECT_TRUE(m->Start().has_value());  // already running: nothing happens
  EXPECT_EQ(m->Items("").size(), 1u);
  m->Stop();
  Copy(text("after stop"));
  EXPECT_EQ(m->Items("").size(), 1u);
  m->Stop();

  auto offline = NewManager({WithClipboardSource([]() -> Expected<std::unique_ptr<platform::ClipboardSource>> {
    return Fail("no X display: DISPLAY is not set");
  })});
  auto st = offline->Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "no X display: DISPLAY is not set");
  // Fails because there is no such item, not because the capture is down.
  EXPECT_FALSE(offline->Pin("x").has_value());
  EXPECT_TRUE(offline->Load(dir_).has_value());
}

TEST(ItemJson, KeysAndOmissions) {
  Item full;
  full.ID = "0b6b7c5e-6d2c-4c1e-9d1e-2f0a2b7d9e11";
  full.Type = "text";
  full.Subtypes = {"text", "rtf"};
  full.Text = "hi";
  full.RTF = "{\\rtf1 hi}";
  full.ImageData = "data:image/png;base64,AA==";
  full.ImageWidth = 1;
  full.ImageHeight = 2;
  full.Files = {"/a"};
  full.MimeType = "text/plain";
  full.SourceApp = "gedit";
  full.SourceTitle = "t";
  full.CreatedAt = 1700000000;
  full.Pinned = true;
  full.Hash = "never written";
  // OrderedJson keeps the insertion order, so the comparison as a string checks the order of the
  // keys as well; Hash must not show up.
  EXPECT_EQ(DumpCompact(OrderedJson(full)),
            R"({"id":"0b6b7c5e-6d2c-4c1e-9d1e-2f0a2b7d9e11","type":"text","subtypes":["text","rtf"],"text":"hi",)"
            R"("rtf":"{\\rtf1 hi}","imageData":"data:image/png;base64,AA==","imageWidth":1,"imageHeight":2,)"
            R"("files":["/a"],"mimeType":"text/plain","sourceApp":"gedit","sourceTitle":"t","createdAt":1700000000,)"
            R"("pinned":true})");
  // Only the four keys that are written regardless of their value remain: id, type, createdAt and
  // pinned.
  Item bare;
  bare.ID = "x";
  bare.Type = "text";
  EXPECT_EQ(DumpCompact(OrderedJson(bare)), R"({"id":"x","type":"text","createdAt":0,"pinned":false})");
}

TEST(ItemHash, ItemAndSnapshotOfTheSameContentAgree) {
  // The length is given because a plain literal would end at the NUL: one byte, PNG, the NUL and
  // data make 1 + 3 + 1 + 4 = 9.
  auto snap = SnapshotFromContent(image(std::string("\x89PNG\0data", 9), 4, 4), 1);
  ASSERT_TRUE(snap.has_value());
  Item item;
  // Text, RTF and files stay empty as in the snapshot, so all five hashed parts are equal.
  item.ImageData = encodeImage(snap->ImageData);
  item.MimeType = "image/png";
  EXPECT_EQ(computeItemHash(item), snap->Hash);
  EXPECT_EQ(snap->Hash.size(), 64u);
  // The source does not enter the hash; each part does, with its boundary.
  auto a = SnapshotFromContent(text("ab", "x"), 1);
  auto b = SnapshotFromContent(text("ab", "y"), 1);
  EXPECT_EQ(a->Hash, b->Hash);
  // Joined without a separator, text a with RTF b would read like text ab; the NUL between the
  // parts keeps the two apart.
  ClipboardContent shifted = text("a");
  shifted.rtf = "b";
  EXPECT_NE(SnapshotFromContent(shifted, 1)->Hash, a->Hash);
  EXPECT_EQ(dedupeStrings({" text", "rtf", "text ", "", "rtf"}), (std::vector<std::string>{"text", "rtf"}));
  EXPECT_EQ(dedupeStrings({" one "}), std::vector<std::string>{" one "});
}

TEST_F(ManagerTest, FileRoundTripKeepsItemsAndImageIdentity) {
  auto m = Make();
  Copy(text("plain"));
  Copy(image("\x89PNG image bytes", 640, 480));
  Copy(text("pin me"));
  ASSERT_TRUE(m->Pin(m->Items("pin me")[0].ID).has_value());
  ASSERT_TRUE(m->Save(dir_).has_value());
  auto before = m->Items("");
  m.reset();

  auto raw = ParseJson(platform::ReadFile(dir_ / "clipboard_history.json").value()).value();
  EXPECT_EQ(raw["version"], 1);
  EXPECT_EQ(raw["history"].size(), 2u);
  EXPECT_EQ(raw["pinned"].size(), 1u);
  // Load therefore has to compute the hashes again, and the image copied at the end is recognised
  // through the computed one.
  EXPECT_FALSE(raw["history"][0].contains("hash"));

  auto again = Make();  // the fake clipboard still holds "pin me": refreshed, not added
  // Replaces everything, including the item Start has just made from the clipboard under a new ID.
  ASSERT_TRUE(again->Load(dir_).has_value());
  auto after = again->Items("");
  ASSERT_EQ(after, before);  // including the recomputed hashes
  // After a restart the same image refreshes the stored item.
  Copy(image("\x89PNG image bytes", 640, 480));
  after = again->Items("");
  ASSERT_EQ(after.size(), 3u);
  EXPECT_EQ(after[1].ID, before[1].ID);
  EXPECT_EQ(after[1].CreatedAt, now_.load());
}

TEST_F(ManagerTest, UnreadableFilesLeaveTheStateAloneAndAreKeptAside) {
  auto m = Make();
  Copy(text("in memory"));
  fs::path file = dir_ / "clipboard_history.json";
  fs::path aside = dir_ / "clipboard_history.json.unreadable";
  for (auto folder : {fs::path()}) {
    EXPECT_EQ(m->Save(folder).error().Text(), "config directory required");
    EXPECT_EQ(m->Load(folder).error().Text(), "config directory required");
  }
  EXPECT_TRUE(m->Load(dir_).has_value());  // missing file: nothing changes
  struct Case {
    const char* content;
    const char* errorStart;
  } cases[] = {
      {"{\"history\": [", "invalid JSON"},
      {"[1, 2]", "invalid clipboard history"},
  };
  for (const Case& c : cases) {
    std::ofstream(file, std::ios::trunc) << c.content;
    auto st = m->Load(dir_);
    ASSERT_FALSE(st.has_value()) << c.content;
    EXPECT_TRUE(st.error().Text().starts_with(c.errorStart)) << st.error().Text();
    EXPECT_EQ(texts(m->Items("")), std::vector<std::string>{"in memory"});
    EXPECT_FALSE(fs::exists(file)) << c.content;
    EXPECT_EQ(platform::ReadFile(aside).value(), c.content);
  }
  // The next save writes a new file and leaves the unreadable one alone.
  ASSERT_TRUE(m->Save(dir_).has_value());
  EXPECT_EQ(platform::ReadFile(aside).value(), "[1, 2]");
  fs::remove(aside);

  fs::remove(file);
  fs::create_directory(file);  // unreadable as a file
  EXPECT_FALSE(m->Load(dir_).has_value());
  EXPECT_EQ(m->Items("").size(), 1u);
  EXPECT_TRUE(fs::is_directory(aside));
}

TEST_F(ManagerTest, AnUnreadableFileThatCannotBeMovedAsideIsNeverWrittenOver) {
  auto m = Make();
  Copy(text("in memory"));
  fs::path file = dir_ / "clipboard_history.json";
  // A folder with something in it cannot be renamed over.
  fs::create_directories(dir_ / "clipboard_history.json.unreadable" / "taken");
  std::ofstream(file) << "{not json";
  EXPECT_FALSE(m->Load(dir_).has_value());
  EXPECT_FALSE(m->Save(dir_).has_value());
  EXPECT_EQ(platform::ReadFile(file).value(), "{not json");
}

// The outcomes of the debounced saves, as the save callback saw them.
class SaveResults {
 public:
  void Add(Status result) {
    std::lock_guard lock(mu_);
    results_.push_back(std::move(result));
  }
  // The outcome of save number `n` (from 1), once it has run.
  Status Wait(std::size_t n) {
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mu_);
      return results_.size() >= n;
    })) << "save "
        << n << " never ran";
    std::lock_guard lock(mu_);
    return results_.size() >= n ? results_[n - 1] : Fail("no save");
  }

 private:
  std::mutex mu_;
  std::vector<Status> results_;  // guarded by mu_
};

TEST_F(ManagerTest, AFullDiskOrAFailedSyncKeepsTheSavedHistoryAndTheNextSaveCatchesUp) {
  using Fault = platform::FaultyEnv::Fault;
  const fs::path file = dir_ / "clipboard_history.json";
  const fs::path temporary = dir_ / "clipboard_history.json.tmp";
  for (const auto& c : platform::kDiskFaults) {
    SCOPED_TRACE(c.says);
    fs::remove(file);
    platform::FaultyEnv env(dir_);
    SaveResults saves;
    auto m = Make({WithEnv(env), WithSaveDelay(1ms)});
    m->Clear();  // of what the clipboard held at Start
    m->SetSaveCallback([&saves, raw = m.get(), this] { saves.Add(raw->Save(dir_)); });

    Copy(text("saved first"));
    m->TriggerDebouncedSave();
    ASSERT_TRUE(saves.Wait(1));
    const std::string before = platform::ReadFile(file).value();

    env.Fail(c.fault);
    for (std::size_t n : {2, 3}) {
      Copy(text("copy " + std::to_string(n)));
      m->TriggerDebouncedSave();
      Status failed = saves.Wait(n);
      ASSERT_FALSE(failed);
      EXPECT_NE(failed.error().Text().find(c.says), std::string::npos) << failed.error().Text();
      EXPECT_EQ(platform::ReadFile(file).value(), before);
      EXPECT_FALSE(fs::exists(temporary));
    }
    // The history lives on in memory, and once the disk takes writes again the
    // next save holds all of it.
    EXPECT_EQ(texts(m->Items("")), (std::vector<std::string>{"copy 3", "copy 2", "saved first"}));
    env.Fail(Fault::kNone);
    Copy(text("after"));
    m->TriggerDebouncedSave();
    ASSERT_TRUE(saves.Wait(4));
    auto reloaded = NewManager({WithEnv(env)});
    ASSERT_TRUE(reloaded->Load(dir_));
    EXPECT_EQ(texts(reloaded->Items("")), (std::vector<std::string>{"after", "copy 3", "copy 2", "saved first"}));
  }
}

TEST_F(ManagerTest, LoadSkipsOnlyTheDamagedItems) {
  // Three good items and a pinned one beside one damaged entry; each case damages
  // the file differently.
  struct Case {
    const char* damage;
    const char* history;
    const char* pinned;
  } cases[] = {
      {"createdAt as text", R"([{"id":"bad","type":"text","text":"x","createdAt":"yesterday"},)", "["},
      {"text as a number", R"([{"id":"bad","type":"text","text":5},)", "["},
      {"fractional time", R"([{"id":"bad","type":"text","createdAt":1.5},)", "["},
      {"an item that is no object", R"(["text",)", "["},
      {"a pinned item with a list for its text", "[", R"([{"id":"bad","text":["x"]},)"},
  };
  const std::string good = R"({"id":"a","type":"text","text":"one","createdAt":3},)"
                           R"({"id":"b","type":"text","text":"two","createdAt":2},)"
                           R"({"id":"c","type":"text","text":"three","createdAt":1}])";
  const std::string pin = R"({"id":"p","type":"text","text":"kept","createdAt":9,"pinned":true}])";
  for (const Case& c : cases) {
    LogCapture logs;
    std::string fileText = std::string("{\"history\":") + c.history + good + ",\"pinned\":" + c.pinned + pin + "}";
    ASSERT_TRUE(platform::WriteFileAtomic(dir_ / "clipboard_history.json", fileText).has_value());
    auto m = NewManager();
    ASSERT_TRUE(m->Load(dir_).has_value()) << c.damage;
    EXPECT_EQ(texts(m->Items("")), (std::vector<std::string>{"kept", "one", "two", "three"})) << c.damage;
    EXPECT_TRUE(m->Items("kept")[0].Pinned);
    EXPECT_EQ(logs.Lines(), std::vector<std::string>{"Warning: skipped 1 unreadable entry of clipboard history"})
        << c.damage;
    EXPECT_FALSE(fs::exists(dir_ / "clipboard_history.json.unreadable"));
  }

  // A list that is not a list costs that list only.
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ / "clipboard_history.json",
                                        R"({"history": {"id": "x"}, "pinned": [{"id": "p", "text": "kept"}]})")
                  .has_value());
  auto m = NewManager();
  ASSERT_TRUE(m->Load(dir_).has_value());
  EXPECT_EQ(texts(m->Items("")), std::vector<std::string>{"kept"});
}

// The list an entry stands in decides whether it is pinned, not its flag: h0 says true but stays
// in the history, p says false but is pinned.
TEST_F(ManagerTest, LoadSkipsBadEntriesTrustsListsAndPrunesThenSaves) {
  OrderedJson state;
  state["history"] = OrderedJson::array();
  for (int i = 0; i < 600; ++i) {
    state["history"].push_back({{"id", "h" + std::to_string(i)},
                                {"type", "text"},
                                {"text", "t" + std::to_string(i)},
                                {"createdAt", 600 - i},
                                {"pinned", i == 0}});
  }
  // A null entry is skipped without an error. Of the pinned list below, p alone survives: the
  // second entry has an empty ID and h1 is already in the history.
  state["history"].push_back(nullptr);
  state["pinned"] = {nullptr,
                     {{"id", ""}, {"type", "text"}},
                     {{"id", "h1"}, {"type", "text"}},
                     {{"id", "p"}, {"type", "text"}, {"text", "pinned one"}, {"pinned", false}}};
  ASSERT_TRUE(platform::WriteFileAtomic(dir_ / "clipboard_history.json", DumpIndented(state)).has_value());

  std::atomic<int> saves{0};
  auto m = Make({WithSaveDelay(10ms)});
  // Set before Load, because a trigger without a callback is lost.
  m->SetSaveCallback([&] {
    EXPECT_TRUE(m->Save(dir_).has_value());
    ++saves;
  });
  int before = notes_.Count();
  ASSERT_TRUE(m->Load(dir_).has_value());
  auto items = m->Items("");
  ASSERT_EQ(items.size(), 501u);
  EXPECT_EQ(items[0].Text, "pinned one");
  EXPECT_TRUE(items[0].Pinned);
  EXPECT_FALSE(items[1].Pinned);  // listed in history, so not pinned
  EXPECT_EQ(items[1].ID, "h0");
  EXPECT_EQ(items.back().ID, "h499");
  EXPECT_EQ(notes_.Count(), before);

  // The pruned file is written back soon.
  ASSERT_TRUE(Eventually([&] { return saves > 0; }));
  auto raw = ParseJson(platform::ReadFile(dir_ / "clipboard_history.json").value()).value();
  EXPECT_EQ(raw["history"].size(), 500u);
  EXPECT_EQ(raw["pinned"].size(), 1u);
}

TEST_F(ManagerTest, DebouncedSaveRunsOnceAfterABurst) {
  std::atomic<int> saves{0};
  auto m = Make({WithSaveDelay(300ms)});
  m->TriggerDebouncedSave();  // no callback yet: nothing
  m->SetSaveCallback([&] { ++saves; });
  for (int i = 0; i < 5; ++i) m->TriggerDebouncedSave();
  ASSERT_TRUE(Eventually([&] { return saves > 0; }));
  // A trigger after that save is due later than anything the burst could still
  // owe, so a second save of the burst would come first and make this a third.
  m->TriggerDebouncedSave();
  ASSERT_TRUE(Eventually([&] { return saves >= 2; }));
  EXPECT_EQ(saves.load(), 2);
}

TEST_F(ManagerTest, ChangesThatNeverPauseAreStillSavedWithinTheMaxDelay) {
  // The quiet time alone would never come: each change comes before it.
  auto m = Make({WithSaveDelay(1h), WithSaveMaxDelay(50ms)});
  std::mutex mu;
  std::condition_variable saved;
  int saves = 0;  // guarded by mu
  m->SetSaveCallback([&] {
    std::lock_guard lock(mu);
    ++saves;
    saved.notify_all();
  });
  for (int round = 1; round <= 2; ++round) {
    std::unique_lock lock(mu);
    const auto giveUp = std::chrono::steady_clock::now() + 30s;
    while (saves < round && std::chrono::steady_clock::now() < giveUp) {
      lock.unlock();
      m->TriggerDebouncedSave();
      lock.lock();
      saved.wait_for(lock, 5ms, [&] { return saves >= round; });
    }
    // Each save opens a new window: the changes after it are saved again.
    ASSERT_GE(saves, round) << "a steady stream of changes put the save off";
  }
}

// Killing a process at an arbitrary moment needs a copy of it to kill: fork exists on
// POSIX systems only, so these crash-recovery runs are theirs.
#if defined(__linux__)
// A process killed at any moment of its debounced saves leaves a file that loads and
// holds every item of the last save it completed.
TEST_F(ManagerTest, KilledDuringSavesNeverLeavesABrokenOrShorterFile) {
  fs::path report = dir_ / "completed";
  // Whole lines only: the child may be half-way through writing the last one.
  auto completedSaves = [&] {
    std::vector<size_t> counts;
    std::ifstream in(report);
    for (std::string line; std::getline(in, line) && !in.eof();) counts.push_back(std::stoul(line));
    return counts;
  };
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  size_t mustHave = 0;  // items a completed save is known to have written
  for (int round = 0; round < 12; ++round) {
    auto child = platform::ForkedChild::Start([&] {
      auto clip = std::make_shared<FakeClipboard>();
      std::unique_ptr<Manager> m;
      m = NewManager({WithMaxHistory(1000000), WithSaveDelay(1ms),
                      WithClipboardSource([clip]() -> Expected<std::unique_ptr<platform::ClipboardSource>> {
                        return std::make_unique<FakeSource>(clip);
                      }),
                      WithChangeListener([&m](std::vector<Item>) { m->TriggerDebouncedSave(); })});
      if (!m->Load(dir_)) return 2;
      std::ofstream out(report, std::ios::app);
      m->SetSaveCallback([&] {
        size_t n = m->Items("").size();  // all of these are in the file once Save returns
        if (m->Save(dir_)) out << n << std::endl;
      });
      if (!m->Start()) return 3;
      for (int i = 0;; ++i) {
        clip->Copy(text(fmt::format("round {} item {} {}", round, i, std::string(200, 'x'))));
        std::this_thread::sleep_for(200us);
      }
    });
    ASSERT_TRUE(child.has_value()) << child.error().Text();
    // The kill lands after this round's first completed save plus a random number of
    // further ones, so it can hit any point of a save however slow the machine is.
    const size_t killAfter = completedSaves().size() + 1 + std::uniform_int_distribution<size_t>(0, 3)(rng);
    ASSERT_TRUE(Eventually([&] { return completedSaves().size() >= killAfter; })) << "round " << round;
    child->Kill();
    EXPECT_EQ(child->Wait(), -1);

    for (size_t n : completedSaves()) mustHave = std::max(mustHave, n);
    auto check = NewManager({WithMaxHistory(1000000)});
    auto st = check->Load(dir_);
    ASSERT_TRUE(st.has_value()) << "round " << round << ": " << st.error().Text();
    EXPECT_GE(check->Items("").size(), mustHave) << "round " << round;
  }
  EXPECT_GT(mustHave, 0u);
}
#endif

}  // namespace
}  // namespace quorvane::clipboard
