#include "log/log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/platform.h"

namespace {

// Counts how often it is formatted, to show that suppressed calls format nothing.
struct Counted {
  int* count;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
  auto format(const Counted& c, fmt::format_context& ctx) const {
    ++*c.count;
    return fmt::formatter<std::string_view>::format("counted", ctx);
  }
};

namespace orvel::log {
namespace {

const std::string kEsc = "\x1b[";

struct KindCase {
  const char* name;
  std::function<void(const std::string&)> call;
  Level threshold;
  std::string plain;   // the line for message "x", colour off
  std::string colour;  // the same with colour on
};

std::vector<KindCase> Kinds() {
  return {
      {"Trace", [](const std::string& m) { Trace(m); }, 7, "x\r\n",
       kEsc + "90mx" + kEsc + "0m\r\n"},
      {"Debug", [](const std::string& m) { Debug(m); }, 6, "x\r\n",
       kEsc + "90mx" + kEsc + "0m\r\n"},
      {"SQL", [](const std::string& m) { SQL(m); }, 5, "x\r\n", kEsc + "90mx" + kEsc + "0m\r\n"},
      {"Info", [](const std::string& m) { Info(m); }, 4, "x\r\n", "x\r\n"},
      {"Remove", [](const std::string& m) { Remove(m); }, 4, "x\r\n",
       kEsc + "33mx" + kEsc + "0m\r\n"},
      {"Warn", [](const std::string& m) { Warn(m); }, 2, "WARN  x\r\n",
       kEsc + "33mWARN  x" + kEsc + "0m\r\n"},
      {"Error", [](const std::string& m) { Error(m); }, 1, "ERROR x\r\n",
       kEsc + "31mERROR x" + kEsc + "0m\r\n"},
  };
}

TEST(LogTest, EachKindIsShownFromItsLevelOn) {
  for (const KindCase& k : Kinds()) {
    for (Level level = 0; level <= 7; ++level) {
      SCOPED_TRACE(std::string(k.name) + " at level " + std::to_string(level));
      ScopedCapture cap(level);
      k.call("x");
      EXPECT_EQ(cap.Text(), level >= k.threshold ? k.plain : "");
    }
  }
}

TEST(LogTest, ColourWrapsPrefixAndMessageBeforeTheLineEnd) {
  for (const KindCase& k : Kinds()) {
    SCOPED_TRACE(k.name);
    ScopedCapture cap(kTrace, /*color=*/true);
    k.call("x");
    EXPECT_EQ(cap.Text(), k.colour);
  }
}

TEST(LogTest, StartLevelIsInfo) {
  // A fresh process logger starts at level 4; the capture keeps whatever was set.
  EXPECT_EQ(Std().level(), kInfo);
  EXPECT_EQ(LevelString(kInfo), "INFO");
  EXPECT_EQ(LevelString(kVerbose), "INFO");
  EXPECT_EQ(LevelString(kTrace), "TRACE");
  EXPECT_EQ(LevelString(0), "CRIT");
  EXPECT_EQ(LevelString(8), "");
}

TEST(LogTest, ArgumentsJoinWithBlanksOnlyBetweenNonStrings) {
  ScopedCapture cap;
  Info("Apply changes: ", 2, " servers");
  Info(1, 2, "a", 3, true);
  Info(orvel::Error("db.get: no rows"));
  Error(Wrap("vetra.filecounts", orvel::Error("bad file")));
  Warn(7, 8);
  EXPECT_EQ(cap.Text(),
            "Apply changes: 2 servers\r\n"
            "1 2a3 true\r\n"
            "db.get: no rows\r\n"
            "ERROR vetra.filecounts: bad file\r\n"
            "WARN  7 8\r\n");
}

TEST(LogTest, LineEndIsAddedOnlyWhenMissing) {
  ScopedCapture cap;
  Info("ends\n");
  Info("");
  Info("a\nb");
  EXPECT_EQ(cap.Text(), "ends\n\r\na\nb\r\n");
}

TEST(LogTest, SuppressedCallsFormatNothing) {
  int count = 0;
  ScopedCapture cap(kInfo);
  Debug(Counted{&count});
  Trace(Counted{&count});
  SQL(Counted{&count});
  EXPECT_EQ(count, 0);
  Info(Counted{&count});
  EXPECT_EQ(count, 1);
  EXPECT_EQ(cap.Text(), "counted\r\n");
}

TEST(LogTest, ProgressAndDotsShareALineThatTheNextLineEnds) {
  ScopedCapture cap;
  Progress("[a] (Rules: 3)");
  Dot();
  Dot();
  Dot();
  Info("next");
  Info("after");
  EXPECT_EQ(cap.Text(), "[a] (Rules: 3)...\r\nnext\r\nafter\r\n");
}

TEST(LogTest, ProgressAndPromptStartAFreshLineAfterDots) {
  ScopedCapture cap(kInfo, /*color=*/true);
  Progress("[a] (Rules: 1)");
  Dot();
  Progress("[b] (Rules: 2)");
  Dot();
  Dot();
  Prompt("Type confirm: ");
  Info("x");
  EXPECT_EQ(cap.Text(), "[a] (Rules: 1).\r\n[b] (Rules: 2)..\r\n" + kEsc +
                            "93mType confirm: " + kEsc + "0mx\r\n");
}

TEST(LogTest, PromptWithoutColourIsPlain) {
  ScopedCapture cap;
  Prompt("Type confirm: ");
  EXPECT_EQ(cap.Text(), "Type confirm: ");
}

TEST(LogTest, SetOutputIsIgnoredWhileACaptureIsPinned) {
  ScopedCapture cap;
  auto other = std::make_shared<StringWriter>();
  SetOutput(other);
  Info("kept");
  EXPECT_EQ(cap.Text(), "kept\r\n");
  EXPECT_EQ(other->Text(), "");
}

TEST(LogTest, LoggerWritesPrefixAndReportsWriteFailure) {
  struct Failing : Writer {
    bool Write(std::string_view) override { return false; }
  };
  auto out = std::make_shared<StringWriter>();
  Logger l(out, "pre: ", 3);
  EXPECT_TRUE(l.Output(2, "msg"));
  EXPECT_EQ(out->Text(), "pre: msg\r\n");
  EXPECT_EQ(l.Flags(), 3);
  l.SetOutput(std::make_shared<Failing>());
  EXPECT_FALSE(l.Output(2, "msg"));
}

TEST(LogTest, ColourFollowsTermAndTerminal) {
  struct Case {
    std::optional<std::string> term;
    bool terminal;
    bool want;
  };
  const Case cases[] = {
      {"xterm-256color", true, true}, {std::nullopt, true, true}, {"dumb", true, false},
      {"xterm", false, false},        {"", true, true},
  };
  const bool before = ColorEnabled();
  for (const Case& c : cases) {
    SCOPED_TRACE("TERM=" + c.term.value_or("<unset>") + " terminal=" + std::to_string(c.terminal));
    platform::Fake fake;
    fake.env["TERM"] = c.term;
    fake.stdout_terminal = c.terminal;
    platform::ScopedFake scoped(std::move(fake));
    EXPECT_EQ(DecideColor(), c.want);
    EXPECT_EQ(ColorEnabled(), c.want);
    EXPECT_EQ(Colorize(kRed, "x"), c.want ? kEsc + "31mx" + kEsc + "0m" : "x");
  }
  SetColorEnabled(before);
}

// Writes byte by byte, yielding in between, so that two writers running at the
// same time would mix their bytes.
class SlowWriter : public Writer {
 public:
  bool Write(std::string_view bytes) override {
    ++calls;
    for (char c : bytes) {
      {
        std::lock_guard lock(mu);
        text.push_back(c);
      }
      std::this_thread::yield();
    }
    return true;
  }
  std::mutex mu;
  std::string text;
  std::atomic<int> calls{0};
};

TEST(LogTest, LinesFromManyThreadsNeverInterleave) {
  ScopedCapture cap(kTrace);
  auto slow = std::make_shared<SlowWriter>();
  Std().Pin(false);
  SetOutput(slow);
  Std().Pin(true);

  constexpr int kThreads = 8;
  constexpr int kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        switch (i % 4) {
          case 0:
            Info("[worker-", t, "] line ", i, " of the run");
            break;
          case 1:
            Error("[worker-", t, "] line ", i, " of the run");
            break;
          case 2:
            Warn("[worker-", t, "] line ", i, " of the run");
            break;
          default:
            Debug("[worker-", t, "] line ", i, " of the run");
            break;
        }
      }
    });
  }
  for (auto& th : threads) th.join();

  EXPECT_EQ(slow->calls.load(), kThreads * kLines);
  std::set<std::string> seen;
  std::string all = slow->text;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find("\r\n", start);
    ASSERT_NE(end, std::string::npos) << "unterminated tail: " << all.substr(start);
    std::string line = all.substr(start, end - start);
    start = end + 2;
    std::string body = line;
    for (std::string_view p : {"ERROR ", "WARN  "}) {
      if (body.rfind(p, 0) == 0) body = body.substr(p.size());
    }
    int t = -1, i = -1;
    char tail[32] = {};
    ASSERT_EQ(std::sscanf(body.c_str(), "[worker-%d] line %d of the %3s", &t, &i, tail), 3)
        << "mixed line: " << line;
    ASSERT_EQ(body, "[worker-" + std::to_string(t) + "] line " + std::to_string(i) + " of the run")
        << "mixed line: " << line;
    EXPECT_TRUE(seen.insert(body).second) << "duplicate: " << line;
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

// Sends the console log to standard error so a death test can see it.
class StderrWriter : public Writer {
 public:
  bool Write(std::string_view bytes) override {
#ifdef _WIN32
    return _write(2, bytes.data(), static_cast<unsigned>(bytes.size())) >= 0;
#else
    return ::write(2, bytes.data(), bytes.size()) >= 0;
#endif
  }
};

TEST(LogDeathTest, FatalIsShownAtEveryLevelAndExitsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Std().Pin(false);
        SetOutput(std::make_shared<StderrWriter>());
        SetLevel(0);
        SetColorEnabled(false);
        std::atexit([] { std::fputs("exit handler ran\n", stderr); });
        Progress("[a] (Rules: 1)");
        Dot();
        Fatal("cannot connect: ", orvel::Error("refused"));
      },
      testing::ExitedWithCode(1),
      "\\[a\\] \\(Rules: 1\\)\\.\r\nFATAL cannot connect: refused\r\n$");
}

}  // namespace
}  // namespace orvel::log
