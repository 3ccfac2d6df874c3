#include "app/init_cmd.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "app/config.h"
#include "log/log.h"
#include "platform/platform.h"
#include "vetra/fs.h"
#include "vetra/lint.h"
#include "vetra/validate.h"

namespace orvel::app {
namespace {

namespace stdfs = std::filesystem;

class InitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    dir_ = stdfs::temp_directory_path() / ("orvel-init-" + std::to_string(rd()));
    stdfs::create_directory(dir_);
  }
  void TearDown() override {
    vetra::SetFS(".");
    std::error_code ec;
    stdfs::remove_all(dir_, ec);
  }
  std::string Path(std::string_view rel) const {
    return vetra::JoinPath({vetra::PathToUtf8(dir_), rel});
  }
  static std::string Read(const std::string& path) {
    std::ifstream in(vetra::PathFromUtf8(path), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  stdfs::path dir_;
};

TEST_F(InitTest, MakesTheStarterLayoutThenLeavesItAlone) {
  platform::Fake fake;
  fake.host_name = "SQL01";
  fake.env["USERDOMAIN"] = std::nullopt;
  platform::ScopedFake scoped(fake);
  App app = App::New();
  app.Path = Path("config");
  const std::string root = app.Path;
  const std::vector<std::string> made = {root,
                                         Path("config/nodes"),
                                         Path("config/scripts"),
                                         Path("config/defaults.hcl"),
                                         Path("config/targets.hcl"),
                                         Path("config/nodes/SQL01.hcl")};
  {
    log::ScopedCapture capture;
    app.Init();
    std::string want;
    for (const auto& p : made) want += "Making " + p + "...\r\n";
    EXPECT_EQ(capture.Text(), want);
  }
  EXPECT_EQ(Read(Path("config/defaults.hcl")), kDefaultsStarter);
  EXPECT_EQ(Read(Path("config/targets.hcl")), kTargetsStarter);
  EXPECT_EQ(Read(Path("config/nodes/SQL01.hcl")), kNodeStarter);
#ifndef _WIN32
  EXPECT_EQ(stdfs::status(Path("config/defaults.hcl")).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  EXPECT_EQ(stdfs::status(root).permissions() & stdfs::perms::all, stdfs::perms::owner_all);
#endif

  // A second run reports every path and changes nothing.
  {
    std::ofstream(vetra::PathFromUtf8(Path("config/targets.hcl")), std::ios::trunc) << "mine";
    log::ScopedCapture capture;
    App again = App::New();
    again.Path = root;
    again.Init();
    std::string want;
    for (const auto& p : made) want += p + " exists\r\n";
    EXPECT_EQ(capture.Text(), want);
    EXPECT_EQ(Read(Path("config/targets.hcl")), "mine");
  }
}

TEST_F(InitTest, MissingParentStopsAtTheFirstStep) {
  platform::Fake fake;
  fake.host_name = "SQL01";
  platform::ScopedFake scoped(fake);
  App app = App::New();
  app.Path = Path("missing/config");
  log::ScopedCapture capture;
  app.Init();
  EXPECT_EQ(capture.Text(), "Making " + app.Path + "...\r\nERROR mkdir " + app.Path +
                                ": No such file or directory\r\n");
  EXPECT_FALSE(stdfs::exists(dir_ / "missing"));
}

TEST_F(InitTest, NeverOverwritesWhatExists) {
  // A file where a directory should be, and a link to nothing where a file should be.
  std::ofstream(dir_ / "nodes") << "x";
  log::ScopedCapture capture;
  EXPECT_TRUE(initDir(Path("nodes")));
  EXPECT_EQ(Read(Path("nodes")), "x");
#ifndef _WIN32
  stdfs::create_symlink(dir_ / "elsewhere", dir_ / "targets.hcl");
  EXPECT_TRUE(initFile(vetra::PathToUtf8(dir_), "targets.hcl", "new"));
  EXPECT_FALSE(stdfs::exists(dir_ / "elsewhere"));
#endif
  auto into_file = initFile(Path("nodes"), "SQL01.hcl", "new");
  ASSERT_FALSE(into_file);
  EXPECT_TRUE(into_file.error().text().starts_with("open " + Path("nodes/SQL01.hcl") + ": "))
      << into_file.error().text();
}

TEST_F(InitTest, HostNameMustBeAFileName) {
  platform::Fake fake;
  fake.host_name = "a/b";
  platform::ScopedFake scoped(fake);
  App app = App::New();
  app.Path = Path("config");
  log::ScopedCapture capture;
  app.Init();
  EXPECT_TRUE(capture.Text().ends_with("ERROR host name 'a/b' cannot be used in a file name\r\n"))
      << capture.Text();
  EXPECT_FALSE(stdfs::exists(dir_ / "config" / "nodes" / "a"));
}

TEST_F(InitTest, StarterFilesLintAndCount) {
  platform::Fake fake;
  fake.host_name = "SQL01";
  platform::ScopedFake scoped(fake);
  App app = App::New();
  app.Path = Path("config");
  {
    log::ScopedCapture capture;
    app.Init();
  }
  vetra::SetFS(app.Path);
  log::ScopedCapture capture;
  vetra::LintResult r = vetra::FileCounts();
  ASSERT_TRUE(r.status) << capture.Text();
  ASSERT_EQ(r.counts.size(), 3u);
  EXPECT_EQ(r.counts["targets.hcl"].Targets, 1);
  EXPECT_EQ(r.counts["defaults.hcl"].Resources, 1);
  EXPECT_EQ(r.counts[vetra::JoinPath({"nodes", "SQL01.hcl"})].Resources, 1);
}

}  // namespace
}  // namespace orvel::app

namespace orvel::app {
namespace {

// The starter files as a user who uncomments their examples has them: the lines
// "/*" and "*/" removed.
std::string Uncommented(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line != "/*" && line != "*/") {
      out.append(line);
      out.push_back('\n');
    }
    start = end + 1;
  }
  return out;
}

// How many times `word` stands in `text` outside /* */ comments.
std::size_t Count(std::string_view text, std::string_view word) {
  std::string outside;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t open = text.find("/*", at);
    outside.append(text.substr(at, open == std::string_view::npos ? open : open - at));
    if (open == std::string_view::npos) break;
    std::size_t close = text.find("*/", open);
    at = close == std::string_view::npos ? text.size() : close + 2;
  }
  text = outside;
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string_view::npos;
       at = text.find(word, at + 1)) {
    ++n;
  }
  return n;
}

// Every example of the starter files passes validate and info once uncommented, as
// the files themselves do.
TEST_F(InitTest, EveryStarterExampleValidatesOnceUncommented) {
  for (bool uncomment : {false, true}) {
    SCOPED_TRACE(uncomment ? "examples uncommented" : "as written");
    const auto form = [&](std::string_view t) {
      return uncomment ? Uncommented(t) : std::string(t);
    };
    const std::string defaults = form(kDefaultsStarter);
    const std::string targets = form(kTargetsStarter);
    const std::string node = form(kNodeStarter);
    if (uncomment) {
      ASSERT_EQ(defaults.find("/*"), std::string::npos);
      EXPECT_GT(Count(defaults, "resource \""), 5u) << "the examples are resources";
    }
    stdfs::remove_all(dir_ / "config");
    stdfs::create_directories(dir_ / "config" / "nodes");
    std::ofstream(dir_ / "config" / "defaults.hcl", std::ios::binary) << defaults;
    std::ofstream(dir_ / "config" / "targets.hcl", std::ios::binary) << targets;
    std::ofstream(dir_ / "config" / "nodes" / "SQL01.hcl", std::ios::binary) << node;
    vetra::SetFS(Path("config"));

    const vetra::ValidateResult v = vetra::Validate();
    for (const vetra::Problem& p : v.problems) ADD_FAILURE() << vetra::FormatProblem(p);
    EXPECT_EQ(v.files, 3);
    EXPECT_EQ(v.resources, static_cast<long>(Count(defaults + node, "resource \"")));
    EXPECT_EQ(v.targets, static_cast<long>(Count(targets, "target \"")));

    vetra::LintResult info = vetra::FileCounts();
    EXPECT_TRUE(info.status) << info.status.error().text();
    EXPECT_EQ(info.counts["defaults.hcl"].Resources,
              static_cast<long>(Count(defaults, "resource \"")));
    EXPECT_EQ(info.counts["targets.hcl"].Targets, static_cast<long>(Count(targets, "target \"")));
  }
}

}  // namespace
}  // namespace orvel::app
