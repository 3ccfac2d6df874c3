#include "sqlclient/freetds_conf.h"

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <random>

#include "platform/exit_cleanup.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace orvel::sqlclient {

namespace {

// freetds.conf ends a value at ";" or "#" (a comment) and at the line's end, and
// trims blanks around it.
Result<std::string> confValue(std::string_view what, std::string_view v) {
  bool bad =
      v.empty() || v.front() == ' ' || v.back() == ' ' || v.front() == '\t' || v.back() == '\t';
  for (char c : v) {
    if (c == ';' || c == '#' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) bad = true;
  }
  if (bad) {
    return Fail(fmt::format(
        "odbc: {} \"{}\" cannot be given to FreeTDS (it holds a \";\", \"#\", a control "
        "character or outer blanks)",
        what, v));
  }
  return std::string(v);
}

class Sections {
 public:
  void Prepare() {
    std::lock_guard lock(mu_);
    if (!dir_.empty() || prepared_) return;
    prepared_ = true;
    if (auto d = makeDir(); !d) failed_ = d.error();
  }

  Result<std::string> Ensure(const std::string& body) {
    std::lock_guard lock(mu_);
    if (auto it = names_.find(body); it != names_.end()) return it->second;
    if (failed_) return Fail(*failed_);
    if (dir_.empty()) {
      if (auto d = makeDir(); !d) return std::unexpected(d.error());
    }
    std::string name = fmt::format("orvel_{}", names_.size() + 1);
    std::string next = text_ + "[" + name + "]\n" + body;
    // A new file renamed over the old: FreeTDS never reads half of one.
    std::string tmp = platform::JoinPath({dir_, "freetds.conf.new"});
    (void)platform::Remove(tmp);
    if (auto w = platform::WriteNewFile(tmp, next, 0600); !w) {
      return std::unexpected(Wrap("odbc: freetds.conf", w.error()));
    }
    if (auto r = platform::Rename(tmp, file_); !r) {
      return std::unexpected(Wrap("odbc: freetds.conf", r.error()));
    }
    text_ = std::move(next);
    names_.emplace(body, name);
    return name;
  }

  ~Sections() {
    if (dir_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(platform::PathFromUtf8(dir_), ec);
  }

 private:
  Result<void> makeDir() {
    std::error_code ec;
    std::string base = platform::PathToUtf8(std::filesystem::temp_directory_path(ec));
    if (ec)
      return Fail(fmt::format("odbc: no temporary directory for freetds.conf: {}", ec.message()));
    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string dir = platform::JoinPath({base, fmt::format("orvel-freetds-{:08x}", rd())});
      if (!platform::Mkdir(dir, 0700)) continue;  // taken: another name
      std::string file = platform::JoinPath({dir, "freetds.conf"});
      // Gone on every way out, a FATAL line and a signal included: the folder, then
      // (removed first) the file and the one being written.
      for (const std::string& p : {dir, file, platform::JoinPath({dir, "freetds.conf.new"})}) {
        if (auto r = platform::RemoveOnExit(p); !r) {
          std::filesystem::remove(platform::PathFromUtf8(dir), ec);
          return std::unexpected(Wrap("odbc", r.error()));
        }
      }
      if (auto w = platform::WriteNewFile(file, "", 0600); !w) {
        return std::unexpected(Wrap("odbc: freetds.conf", w.error()));
      }
      if (auto e = platform::SetProcessEnv("FREETDSCONF", file); !e) {
        return std::unexpected(Wrap("odbc: FREETDSCONF", e.error()));
      }
      dir_ = dir;
      file_ = file;
      return Ok();
    }
    return Fail(fmt::format("odbc: cannot make a private directory for freetds.conf in {}", base));
  }

  std::mutex mu_;
  bool prepared_ = false;
  std::optional<Error> failed_;  // Prepare could not make the file
  std::string dir_, file_, text_;
  std::map<std::string, std::string> names_;  // section body -> name
};

Sections& sections() {
  static Sections s;
  return s;
}

}  // namespace

Result<std::string> FreeTdsSectionBody(const UrlParts& url, const Encryption& enc) {
  std::string out;
  auto line = [&](std::string_view key, std::string_view what,
                  std::string_view value) -> Result<void> {
    auto v = confValue(what, value);
    if (!v) return std::unexpected(v.error());
    out += fmt::format("    {} = {}\n", key, *v);
    return Ok();
  };
  if (auto r = line("host", "the server name", url.host); !r) return std::unexpected(r.error());
  if (url.port) {
    out += fmt::format("    port = {}\n", *url.port);
  } else if (!url.instance.empty()) {
    if (auto r = line("instance", "the instance name", url.instance); !r) {
      return std::unexpected(r.error());
    }
  }
  out += "    tds version = 7.4\n";
  out += fmt::format("    encryption = {}\n",
                     enc.mode == EncryptMode::kOptional ? "request" : "require");
  if (!enc.trust_server_certificate) {
    if (auto r = line("ca file", std::string(kCaFileVariable),
                      enc.ca_file.empty() ? kFreeTdsSystemCa : enc.ca_file);
        !r) {
      return std::unexpected(r.error());
    }
    out += "    check certificate hostname = yes\n";
  }
  return out;
}

Result<std::string> FreeTdsSection(const UrlParts& url, const Encryption& enc) {
  auto body = FreeTdsSectionBody(url, enc);
  if (!body) return std::unexpected(body.error());
  return sections().Ensure(*body);
}

void PrepareFreeTdsConf() { sections().Prepare(); }

}  // namespace orvel::sqlclient
