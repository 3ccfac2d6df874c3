#include "app/pwd.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <vector>

#include "app/config.h"
#include "app/table.h"
#include "dpapi/dpapi.h"
#include "log/log.h"
#include "platform/platform.h"
#include "platform/wipe.h"
#include "secret/secret.h"
#include "text/escape.h"
#include "text/space.h"

namespace orvel::app {
namespace {

constexpr std::string_view kPrompt = "Enter Password (nothing echoed & paste works): ";

// The prompt, the echo line and the table go straight to standard output, through
// the log's writer so they keep their order with the log lines.
void writeOut(std::string_view text) { (void)log::Std().output()->Write(text); }

// Trims a password in place, without leaving a copy of it anywhere.
void trimInPlace(std::string& s) {
  std::string_view t = text::TrimSpace(s);
  size_t start = static_cast<size_t>(t.data() - s.data());
  size_t len = t.size();
  std::copy(s.begin() + static_cast<std::ptrdiff_t>(start),
            s.begin() + static_cast<std::ptrdiff_t>(start + len), s.begin());
  // Zero the tail before shrinking so the trimmed-off bytes are gone too.
  platform::Wipe(s.data() + len, s.size() - len);
  s.resize(len);
}

}  // namespace

Result<std::string> inputPassword(bool fromStdin) {
  if (fromStdin) {
    auto line = platform::ReadLine();
    if (!line) {
      return Fail(line.error().text() == "EOF"
                      ? Error("--password-stdin: standard input ended before a line feed")
                      : Wrap("--password-stdin", line.error()));
    }
    platform::WipeOnExit wipeLine{*line};
    std::string password = dpapi::SecretBuffer(line->size());
    password.assign(*line);
    trimInPlace(password);
    return password;
  }
  if (!platform::StdinIsTerminal()) return Fail(Error(std::string(kNoTerminal)));
  // The prompt is written only once echo is off (see ReadPassword).
  bool prompted = false;
  auto read = platform::ReadPassword([&] {
    writeOut(kPrompt);
    prompted = true;
  });
  if (!read) {
    // Nothing was typed on the prompt's line; end it so the error stands alone.
    if (!prompted) writeOut(kPrompt);
    writeOut("\r\n");
    return Fail(Wrap("term.readpassword", read.error()));
  }
  trimInPlace(*read);
  writeOut(fmt::format(" {} ({} characters)\r\n", std::string(read->size(), '*'), read->size()));
  // Hand the password over in a heap buffer, so the moves on its way out leave
  // no copies, and clear what the read left behind.
  std::string password = dpapi::SecretBuffer(read->size());
  password.assign(*read);
  platform::Wipe(*read);
  return password;
}

void App::List() {
  auto vault = secret::Open();
  if (!vault) {
    log::Error(vault.error());
    return;
  }
  log::Info(fmt::format("Vault File: {}", vault->File));
  std::vector<Error> problems;
  auto creds = vault->List(&problems);
  if (!creds) {
    log::Error(creds.error());
    return;
  }
  // Credentials that cannot be read are named; the others are still listed.
  for (const auto& p : problems) log::Error(text::EscapeControls(p.text()));
  log::Info("Credentials in the repository:");
  std::vector<std::string> names;
  names.reserve(creds->size());
  for (const auto& [key, cred] : *creds) names.push_back(cred.Name);
  std::sort(names.begin(), names.end());
  Table table;
  table.SetHeader({"Name"});
  for (auto& n : names) table.AddRow({std::move(n)});
  writeOut(table.Render());
}

void App::Save(const std::vector<std::string>& args) {
  std::string name(text::TrimSpace(args.empty() ? std::string_view() : std::string_view(args[0])));
  if (name.empty()) {
    log::Error("credential name is required");
    return;
  }
  auto vault = secret::Open();
  if (!vault) {
    log::Error(vault.error());
    return;
  }
  log::Info(fmt::format("Vault File: {}", vault->File));
  log::Info(fmt::format("Saving credential '{}'...", name));
  std::string login = args.size() > 1 ? args[1] : std::string();
  auto typed = inputPassword(PasswordStdin);
  if (!typed) {
    log::Error(typed.error());
    return;
  }
  std::string password = std::move(*typed);
  platform::WipeOnExit wipe{password};
  trimInPlace(password);
  if (password.empty()) {
    log::Error("password can't be empty");
    return;
  }
  if (auto r = vault->Save(name, login, password); !r) {
    log::Error(r.error());
    return;
  }
  log::Info(fmt::format("Saved credential '{}'; len(password)={}", name, password.size()));
}

void App::Test(const std::vector<std::string>& args) {
  auto vault = secret::Open();
  if (!vault) {
    log::Error(vault.error());
    return;
  }
  log::Info(fmt::format("Vault File: {}", vault->File));
  std::string name(text::TrimSpace(args.empty() ? std::string_view() : std::string_view(args[0])));
  if (name.empty()) {
    log::Error("credential name is required");
    return;
  }
  log::Info(fmt::format("Testing the password for '{}'", name));
  auto typed = inputPassword(PasswordStdin);
  if (!typed) {
    log::Error(typed.error());
    return;
  }
  std::string password = std::move(*typed);
  platform::WipeOnExit wipe{password};
  trimInPlace(password);
  bool match = false;
  if (auto r = vault->Test(name, password); !r) {
    log::Error(r.error());
  } else {
    match = *r;
  }
  if (match) {
    log::Info("The passwords match.");
  } else {
    // Kept as written: users' scripts match the text.
    log::Error("The passwords NOT NOT match.");
  }
}

void App::Remove(const std::vector<std::string>& args) {
  std::string name(text::TrimSpace(args.empty() ? std::string_view() : std::string_view(args[0])));
  if (name.empty()) {
    log::Error("credential name is required");
    return;
  }
  auto vault = secret::Open();
  if (!vault) {
    log::Error(vault.error());
    return;
  }
  log::Info(fmt::format("Vault File: {}", vault->File));
  if (auto r = vault->Remove(name); !r) {
    if (r.error() == secret::ErrNotFound) {
      log::Error(text::EscapeControls(fmt::format("credential '{}' not found in the vault", name)));
    } else {
      log::Error(r.error());
    }
    return;
  }
  log::Info(text::EscapeControls(fmt::format("Removed credential '{}'", name)));
}

}  // namespace orvel::app
