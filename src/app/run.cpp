// The run driver of test and apply: a test pass over the selected targets on a
// pool of workers, and for apply, after the user confirms, an apply pass over
// the targets that tested dirty, one at a time.
#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "app/config.h"
#include "app/report.h"
#include "app/table.h"
#include "app/target_processing.h"
#include "audit/audit.h"
#include "log/log.h"
#include "platform/platform.h"
#include "text/escape.h"
#include "vetra/export_file.h"
#include "vetra/fs.h"
#include "vetra/lint.h"
#include "vetra/target.h"
#include "vetra/unicode_case.h"

namespace orvel::app {
namespace {

constexpr int kCyan = 36;

// The answer without its line end: every "\r\n" pair, then every "\n", removed.
std::string stripLineEnds(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      ++i;
      continue;
    }
    out.push_back(s[i]);
  }
  std::erase(out, '\n');
  return out;
}

}  // namespace

void App::Run() {
  ExitStatus = 0;
  Record = std::make_shared<RunRecord>();
  Record->Started = platform::Now();
  if (auto r = Setup(); !r) {
    log::Error(r.error());
    if (DetailedExitCode) ExitStatus = 1;
    return;
  }
  // --types names kinds of the undeclared report: a wrong name, or the list without
  // --undeclared, stops the run before any server is contacted.
  if (!ExportTypes.empty()) {
    Result<void> types = Ok();
    if (!Undeclared) {
      types = Fail("--types limits --undeclared, which was not given");
    } else if (auto parsed = vetra::ParseExportTypes(ExportTypes); !parsed) {
      types = Fail(parsed.error());
    }
    if (!types) {
      log::Error(text::EscapeControls(types.error().text()));
      if (DetailedExitCode) ExitStatus = 1;
      return;
    }
  }
  // A report that cannot be written stops the run before any server is contacted.
  if (!ReportFile.empty()) {
    if (auto r = CheckReportPath(ReportFile); !r) {
      log::Error(r.error());
      if (DetailedExitCode) ExitStatus = 1;
      return;
    }
  }
  finish(runPasses());
}

void App::finish(const Result<std::string>& closing) {
  Record->Finished = platform::Now();
  bool failed = !closing;
  const bool fatal = !closing && Record->Fatal;
  if (!closing) {
    Record->Err = closing.error();
    if (!fatal) log::Error(text::EscapeControlsKeepLayout(closing.error().text()));
  }
  if (!ReportFile.empty()) {
    if (auto w = WriteReport(ReportFile, ReportJson(*this, *Record)); !w) {
      log::Error(w.error());
      failed = true;
    }
  }
  // The program ends here, its report written: exit status 1 whatever the flags.
  if (fatal) log::Fatal(text::EscapeControlsKeepLayout(closing.error().text()));
  if (!failed) log::Info(*closing);
  if (!DetailedExitCode) return;
  const RunTotals totals = Record->Totals();
  if (failed || totals.errors > 0) {
    ExitStatus = 1;
  } else if ((!Apply && totals.dirty_targets > 0) || (Undeclared && totals.undeclared > 0)) {
    ExitStatus = 2;
  }
}

Result<std::string> App::runPasses() {
  // The filters come from the command line and the environment: shown escaped.
  if (!TargetFilter.empty()) log::Info("Target Filter: ", text::EscapeControls(TargetFilter));
  if (!RoleFilter.empty()) log::Info("Role Filter: ", text::EscapeControls(RoleFilter));
  if (!DomainFilter.empty()) log::Info("Domain Filter: ", text::EscapeControls(DomainFilter));

  DirtySet dirty;
  if (!(Apply && ConfirmFlag)) {
    auto tested = Process(false, std::move(dirty), false);
    if (!tested) return std::unexpected(tested.error());
    dirty = std::move(*tested);
  }
  if (!Apply) return "Done.";
  if (dirty.empty() && !ConfirmFlag) return "Done. No changes needed";
  if (!ConfirmFlag) {
    if (!ApplyAll) {
      log::Info("Apply changes: ",
                Plural(static_cast<std::int64_t>(dirty.size()), "server", "servers"));
    }
    if (auto r = confirm(); !r) return std::unexpected(r.error());
  }
  if (auto applied = Process(true, std::move(dirty), !ConfirmFlag); !applied) {
    return std::unexpected(applied.error());
  }
  return "Done.";
}

Result<App::DirtySet> App::Process(bool apply, DirtySet dirty, bool filterForChanged) {
  if (apply) log::Info("Apply: ", log::Colorize(kCyan, "true"));
  if (auto r = vetra::Lint(); !r) return Fail(Wrap("please correct the files", r.error()));

  auto chosen = TargetsFile();
  if (!chosen) return Fail(chosen.error());
  const std::string file = std::move(*chosen);

  auto read = vetra::GetTargets(file);
  if (!read) return Fail(fmt::format("error reading {}: {}", file, read.error().text()));
  std::vector<vetra::Target> targets = std::move(*read);

  auto keep = [&](auto pred) { std::erase_if(targets, [&](const auto& t) { return !pred(t); }); };
  if (!RoleFilter.empty()) {
    keep([&](const vetra::Target& t) { return t.HasRole(RoleFilter); });
    if (targets.empty()) return Fail(fmt::format("role filter didn't match: {}", RoleFilter));
  }
  if (!TargetFilter.empty()) {
    keep([&](const vetra::Target& t) {
      return vetra::EqualFold(t.Name, TargetFilter) || vetra::EqualFold(t.FQDN, TargetFilter);
    });
    if (targets.empty()) return Fail(fmt::format("target filter didn't match: {}", TargetFilter));
  }
  const bool filtered = filterForChanged && !ApplyAll;
  if (filtered) {
    const std::size_t before = targets.size();
    keep([&](const vetra::Target& t) { return dirty.contains(t.Name); });
    if (targets.empty()) return Fail("no dirty targets");
    log::Warn(fmt::format("targets filtered for tested changes: before: {}; after: {}", before,
                          targets.size()));
  }
  log::Info(fmt::format("Processing {} {} from '{}'{}", targets.size(),
                        targets.size() < 2 ? "target" : "targets", file,
                        filtered ? " (filtered for tested changes)" : ""));

  // The test pass writes no record, so it makes no folder and no file (a
  // read-only checkout can be tested); the apply pass makes its file now, so that
  // a file it cannot write stops it before its first statement.
  auto logfile = audit::LogFile::New();
  if (!logfile) return Fail(Wrap("audit.new", logfile.error()));
  if (apply) {
    if (auto r = (*logfile)->Open(); !r) return Fail(Wrap("audit.new", r.error()));
  }

  // No more workers than targets: --threads 40000 over one target starts one.
  const int wanted = apply ? 1 : (Threads < 1 ? 1 : Threads);
  const int workers =
      static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(wanted), targets.size()));
  if (workers > 1) log::Debug("threads: ", workers);
  std::vector<Task> tasks;
  tasks.reserve(targets.size());
  for (vetra::Target& t : targets) {
    tasks.push_back(Task{std::move(t), apply, this, logfile->get()});
  }
  Pool pool(tasks, workers, ProcessTargetFn, {}, StartWorkerFn);
  log::Trace("worker pool starting");
  // A worker that could not start is an error of the run, once the others are done.
  const std::optional<Error> startFailed = pool.Run();
  // Kept as written: users' scripts match the text.
  log::Trace("worked pool ending");

  // A fatal outcome stops the run: the targets that ran are recorded, nothing is
  // logged for them (the program ends on the FATAL line), and the pass returns it.
  std::optional<Error> stop;
  for (const Task& t : tasks) {
    if (t.Outcome.fatal) {
      stop = t.Outcome.err;
      break;
    }
  }
  std::int64_t rules = 0;
  std::vector<TargetRecord> records;
  records.reserve(tasks.size());
  for (Task& t : tasks) {
    if (!t.Started) continue;
    TargetOutcome& out = t.Outcome;
    if (out.dirty) dirty.insert(t.target.Name);
    rules += out.rules;
    if (out.err && !stop) {
      log::Error(
          text::EscapeControlsKeepLayout(fmt::format("[{}] {}", t.target.Name, out.err->text())));
    }
    records.push_back(TargetRecord{
        .Name = t.target.Name,
        .DisplayName = fmtname(t.target.Name, t.target.FQDN, out.instance.value_or("")),
        .Address = t.target.FQDN,
        .Instance = std::move(out.instance),
        .Login = std::move(out.login),
        .Dirty = out.dirty,
        .Rules = out.rules,
        .Err = out.err,
        .Resources = std::move(out.resources),
        .Undeclared = std::move(out.undeclared),
    });
  }
  if (Record) Record->Merge(std::move(records));
  if (stop) {
    (void)(*logfile)->Close();
    if (Record) Record->Fatal = true;
    return Fail(*stop);
  }
  if (startFailed) {
    (void)(*logfile)->Close();
    return Fail(*startFailed);
  }
  if (!apply) {
    log::Info(fmt::format("Tested: Targets: {}  Total Rules: {}",
                          GroupDigits(static_cast<std::int64_t>(tasks.size())),
                          GroupDigits(rules)));
  }
  (void)(*logfile)->Close();
  return dirty;
}

Result<std::string> App::TargetsFile() const {
  std::string file = "targets.hcl";
  if (!DomainFilter.empty()) {
    std::string candidate = fmt::format("{}.targets.hcl", DomainFilter);
    auto exists = vetra::FS().Exists(candidate);
    if (!exists) return Fail(Wrap(fmt::format("file: {}", candidate), exists.error()));
    if (*exists) {
      file = std::move(candidate);
    } else {
      log::Debug("'", text::EscapeControls(candidate), "' not found. Defaulting to 'targets.hcl'");
    }
  }
  log::Debug("Target File: ", text::EscapeControls(file));
  return file;
}

Result<void> App::confirm() {
  log::Prompt("Type 'confirm' to continue and apply changes: ");
  auto line = platform::ReadLine();
  // No answer at all (end of input, a failed read) ends the program.
  if (!line) {
    if (Record) Record->Fatal = true;
    return Fail(line.error());
  }
  // A typed answer echoes its own line end; one piped in leaves the console
  // line open after the prompt, so the next line must start a fresh one.
  if (!platform::StdinIsTerminal()) log::Progress("");
  std::string answer = stripLineEnds(std::move(*line));
  if (vetra::EqualFold(answer, "confirmar")) {
    log::Info("Hola Varnok!");
    return Ok();
  }
  if (vetra::EqualFold(answer, "confirm")) return Ok();
  return Fail("apply changes was not confirmed");
}

}  // namespace orvel::app
