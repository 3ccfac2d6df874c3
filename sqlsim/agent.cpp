// SQL Server Agent's procedures in msdb: jobs, their steps and target servers,
// schedules and their attachment to jobs, alerts and their e-mail notifications,
// with the parameters, defaults and errors SQL Server documents for them.
#include <algorithm>
#include <chrono>

#include "sqlsim/collation.h"
#include "sqlsim/executor.h"

namespace orvel::sqlsim {
namespace {

using Args = ProcArgs;

[[noreturn]] void Exists(std::string_view param, std::string_view value) {
  Raise(14261, fmt::format("The specified {} ('{}') already exists.", param, value));
}
[[noreturn]] void Missing(std::string_view param, std::string_view value) {
  Raise(14262, fmt::format("The specified {} ('{}') does not exist.", param, value));
}
[[noreturn]] void Invalid(std::string_view param, std::string_view valid) {
  Raise(14266, fmt::format("The specified '{}' is invalid (valid values are: {}).", param, valid));
}

std::optional<std::int64_t> IntArg(const Args& args, std::string_view name, std::size_t pos) {
  auto v = Arg(args, name, pos);
  if (!v || v->IsNull()) return std::nullopt;
  auto n = ValueInt(*v);
  if (!n) Raise(8114, fmt::format("Error converting data type varchar to int."));
  return n;
}

std::optional<std::string> TextArg(const Args& args, std::string_view name, std::size_t pos) {
  auto v = Arg(args, name, pos);
  if (!v || v->IsNull()) return std::nullopt;
  return ValueText(*v);
}

std::string Required(const Args& args, std::string_view name, std::size_t pos,
                     std::string_view proc) {
  auto v = TextArg(args, name, pos);
  if (!v) {
    Raise(201,
          fmt::format("Procedure or function '{}' expects parameter '@{}', which was not supplied.",
                      proc, name));
  }
  return *v;
}

template <class T>
T* ByName(std::vector<T>& v, std::string_view name, bool cs) {
  for (auto& x : v) {
    if (NameEq(x.name, name, cs)) return &x;
  }
  return nullptr;
}

int Today() {
  const auto days = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd{days};
  return static_cast<int>(ymd.year()) * 10000 + static_cast<int>(unsigned(ymd.month())) * 100 +
         static_cast<int>(unsigned(ymd.day()));
}

// The subsystem as SQL Server spells it, or nullopt.
std::optional<std::string> Subsystem(std::string_view written) {
  static constexpr std::string_view kNames[] = {
      "TSQL",          "CmdExec",      "PowerShell", "ActiveScripting", "ANALYSISCOMMAND",
      "ANALYSISQUERY", "Distribution", "LogReader",  "Merge",           "QueueReader",
      "Snapshot",      "SSIS"};
  for (std::string_view n : kNames) {
    if (FoldCase(n) == FoldCase(written)) return std::string(n);
  }
  return std::nullopt;
}

}  // namespace

// sp_add_jobstep's parameters; sp_update_jobstep takes all but the last.
constexpr std::string_view kAddJobStepParams[] = {"job_id",
                                                  "job_name",
                                                  "step_id",
                                                  "step_name",
                                                  "subsystem",
                                                  "command",
                                                  "additional_parameters",
                                                  "cmdexec_success_code",
                                                  "on_success_action",
                                                  "on_success_step_id",
                                                  "on_fail_action",
                                                  "on_fail_step_id",
                                                  "server",
                                                  "database_name",
                                                  "database_user_name",
                                                  "retry_attempts",
                                                  "retry_interval",
                                                  "os_run_priority",
                                                  "output_file_name",
                                                  "flags",
                                                  "proxy_id",
                                                  "proxy_name",
                                                  "step_uid"};
constexpr std::size_t kUpdateJobStepParams = std::size(kAddJobStepParams) - 1;

// The job an argument list names by @job_id or @job_name (second by position, after
// @job_id, as the procedures that take both list them).
Job& Executor::FindJob(const Args& args) {
  auto id = TextArg(args, "job_id", 0);
  auto name = TextArg(args, "job_name", 1);
  if (!id && !name) {
    Raise(14294, "Supply either @job_id or @job_name to identify the job.");
  }
  for (auto& j : st_.jobs) {
    if (id ? FoldCase(j.job_id) == FoldCase(*id) : NameEq(j.name, *name, st_.case_sensitive)) {
      return j;
    }
  }
  if (id) Missing("@job_id", *id);
  Missing("@job_name", *name);
}

// Sets what sp_add_job and sp_update_job share. `add`: the defaults of a new job.
void Executor::JobSettings(Job& job, const Args& args, bool add) {
  if (auto e = IntArg(args, "enabled", 99)) job.enabled = *e != 0;
  if (auto d = TextArg(args, "description", 99)) job.description = *d;
  if (auto o = TextArg(args, "owner_login_name", 99)) {
    const ServerPrincipal* p = FindLogin(st_, *o);
    if (!p) Missing("@owner_login_name", *o);
    job.owner_sid = p->sid;
  } else if (add) {
    job.owner_sid = s_.login_sid;
  }
  if (auto c = TextArg(args, "category_name", 99)) {
    const JobCategory* cat = nullptr;
    for (const auto& x : st_.job_categories) {
      if (x.category_class == 1 && NameEq(x.name, *c, st_.case_sensitive)) cat = &x;
    }
    if (!cat) Missing("@category_name", *c);
    job.category_id = cat->id;
  }
  if (auto n = IntArg(args, "notify_level_email", 99)) {
    if (*n < 0 || *n > 3) Invalid("@notify_level_email", "0, 1, 2, 3");
    job.notify_level_email = static_cast<int>(*n);
  }
  if (auto op = TextArg(args, "notify_email_operator_name", 99)) {
    if (op->empty()) {
      job.notify_email_operator_id = 0;
    } else {
      const Operator* o = nullptr;
      for (const auto& x : st_.operators) {
        if (NameEq(x.name, *op, st_.case_sensitive)) o = &x;
      }
      if (!o) Missing("@notify_email_operator_name", *op);
      job.notify_email_operator_id = o->id;
    }
  }
  if (auto s = IntArg(args, "start_step_id", 99)) job.start_step_id = static_cast<int>(*s);
}

void Executor::AddJob(const Args& args) {
  RequireArgs(
      args,
      {"job_name", "enabled", "description", "start_step_id", "category_name", "category_id",
       "owner_login_name", "notify_level_eventlog", "notify_level_email", "notify_level_netsend",
       "notify_level_page", "notify_email_operator_name", "notify_netsend_operator_name",
       "notify_page_operator_name", "delete_level", "job_id", "originating_server"},
      "sp_add_job");
  RequireSysadmin();
  Job job;
  job.name = Required(args, "job_name", 0, "sp_add_job");
  if (ByName(st_.jobs, job.name, st_.case_sensitive)) Exists("@job_name", job.name);
  job.description = "No description available.";
  JobSettings(job, args, true);
  for (std::size_t n = st_.jobs.size() + 1; job.job_id.empty(); ++n) {
    std::string id = fmt::format("7A0B5E1C-0000-0000-0000-{:012X}", n);
    if (std::none_of(st_.jobs.begin(), st_.jobs.end(),
                     [&](const Job& j) { return j.job_id == id; })) {
      job.job_id = std::move(id);
    }
  }
  st_.jobs.push_back(std::move(job));
}

void Executor::UpdateJob(const Args& args) {
  RequireArgs(
      args,
      {"job_id", "job_name", "new_name", "enabled", "description", "start_step_id", "category_name",
       "owner_login_name", "notify_level_eventlog", "notify_level_email", "notify_level_netsend",
       "notify_level_page", "notify_email_operator_name", "notify_netsend_operator_name",
       "notify_page_operator_name", "delete_level", "automatic_post"},
      "sp_update_job");
  RequireSysadmin();
  Job& job = FindJob(args);
  if (auto n = TextArg(args, "new_name", 99)) {
    if (ByName(st_.jobs, *n, st_.case_sensitive) && !NameEq(*n, job.name, st_.case_sensitive)) {
      Exists("@new_name", *n);
    }
    job.name = *n;
  }
  JobSettings(job, args, false);
}

void Executor::DeleteJob(const Args& args) {
  RequireArgs(
      args,
      {"job_id", "job_name", "originating_server", "delete_history", "delete_unused_schedule"},
      "sp_delete_job");
  RequireSysadmin();
  Job& job = FindJob(args);
  const std::vector<int> schedules = job.schedule_ids;
  const std::string id = job.job_id;
  std::erase_if(st_.jobs, [&](const Job& j) { return j.job_id == id; });
  // A schedule no other job uses goes with the job unless told otherwise.
  if (IntArg(args, "delete_unused_schedule", 99).value_or(1) != 0) {
    for (int s : schedules) {
      const bool used = std::any_of(st_.jobs.begin(), st_.jobs.end(), [&](const Job& j) {
        return std::find(j.schedule_ids.begin(), j.schedule_ids.end(), s) != j.schedule_ids.end();
      });
      if (!used) std::erase_if(st_.schedules, [&](const AgentSchedule& x) { return x.id == s; });
    }
  }
}

void Executor::AddJobServer(const Args& args) {
  RequireArgs(args, {"job_id", "job_name", "server_name", "automatic_post"}, "sp_add_jobserver");
  RequireSysadmin();
  Job& job = FindJob(args);
  std::string server = TextArg(args, "server_name", 1).value_or("(local)");
  if (FoldCase(server) != "(local)" && !NameEq(server, st_.server_name, false)) {
    Raise(14262, fmt::format("The specified @server_name ('{}') does not exist.", server));
  }
  if (job.on_local_server) {
    Raise(14269,
          fmt::format("Job '{}' is already targeted at server '{}'.", job.name, st_.server_name));
  }
  job.on_local_server = true;
}

// Sets what sp_add_jobstep and sp_update_jobstep share.
void Executor::StepSettings(JobStep& step, const Args& args) {
  if (auto s = TextArg(args, "subsystem", 99)) {
    auto name = Subsystem(*s);
    if (!name) {
      Invalid("@subsystem",
              "ACTIVESCRIPTING, ANALYSISCOMMAND, ANALYSISQUERY, CMDEXEC, DISTRIBUTION, LOGREADER, "
              "MERGE, POWERSHELL, QUEUEREADER, SNAPSHOT, SSIS, TSQL");
    }
    step.subsystem = *name;
  }
  if (auto c = TextArg(args, "command", 99)) step.command = *c;
  if (auto d = TextArg(args, "database_name", 99)) {
    if (!FindDatabase(st_, *d)) {
      Raise(14262, fmt::format("The specified @database_name ('{}') does not exist.", *d));
    }
    step.database_name = *d;
  }
  for (auto [param, field] : {std::pair{"on_success_action", &JobStep::on_success_action},
                              std::pair{"on_fail_action", &JobStep::on_fail_action}}) {
    if (auto a = IntArg(args, param, 99)) {
      if (*a < 1 || *a > 4) Invalid(fmt::format("@{}", param), "1, 2, 3, 4");
      step.*field = static_cast<int>(*a);
    }
  }
  if (auto r = IntArg(args, "retry_attempts", 99)) {
    if (*r < 0 || *r > 9999) Invalid("@retry_attempts", "0..9999");
    step.retry_attempts = static_cast<int>(*r);
  }
  if (auto r = IntArg(args, "retry_interval", 99)) {
    if (*r < 0 || *r > 9999) Invalid("@retry_interval", "0..9999");
    step.retry_interval = static_cast<int>(*r);
  }
}

void Executor::AddJobStep(const Args& args) {
  RequireArgs(args, kAddJobStepParams, "sp_add_jobstep");
  RequireSysadmin();
  Job& job = FindJob(args);
  JobStep step;
  step.step_name = Required(args, "step_name", 99, "sp_add_jobstep");
  for (const auto& s : job.steps) {
    if (NameEq(s.step_name, step.step_name, st_.case_sensitive))
      Exists("@step_name", step.step_name);
  }
  const int count = static_cast<int>(job.steps.size());
  const auto id = IntArg(args, "step_id", 99);
  step.step_id = id ? static_cast<int>(*id) : count + 1;
  if (step.step_id < 1 || step.step_id > count + 1) {
    Invalid("@step_id", fmt::format("1..{}", count + 1));
  }
  step.database_name = s_.database;
  StepSettings(step, args);
  if (step.subsystem != "TSQL" && !TextArg(args, "database_name", 99)) step.database_name.clear();
  // The steps from that position on move down one.
  for (auto& s : job.steps) {
    if (s.step_id >= step.step_id) ++s.step_id;
  }
  job.steps.insert(job.steps.begin() + (step.step_id - 1), std::move(step));
}

void Executor::UpdateJobStep(const Args& args) {
  RequireArgs(args,
              std::span<const std::string_view>(kAddJobStepParams).first(kUpdateJobStepParams),
              "sp_update_jobstep");
  RequireSysadmin();
  Job& job = FindJob(args);
  const auto id = IntArg(args, "step_id", 99);
  if (!id) {
    Raise(201,
          "Procedure or function 'sp_update_jobstep' expects parameter '@step_id', which was not "
          "supplied.");
  }
  for (auto& s : job.steps) {
    if (s.step_id != *id) continue;
    if (auto n = TextArg(args, "step_name", 99)) s.step_name = *n;
    StepSettings(s, args);
    return;
  }
  Missing("@step_id", std::to_string(*id));
}

void Executor::DeleteJobStep(const Args& args) {
  RequireArgs(args, {"job_id", "job_name", "step_id"}, "sp_delete_jobstep");
  RequireSysadmin();
  Job& job = FindJob(args);
  const auto id = IntArg(args, "step_id", 99).value_or(-1);
  const int count = static_cast<int>(job.steps.size());
  if (id < 0 || id > count) Invalid("@step_id", fmt::format("0..{}", count));
  if (id == 0) {
    job.steps.clear();
    return;
  }
  std::erase_if(job.steps, [&](const JobStep& s) { return s.step_id == id; });
  for (auto& s : job.steps) {
    if (s.step_id > id) --s.step_id;
  }
}

AgentSchedule& Executor::FindSchedule(const Args& args, std::size_t namePos) {
  auto id = IntArg(args, "schedule_id", 99);
  auto name = TextArg(args, "schedule_name", namePos);
  if (!id && !name) Raise(14273, "You must provide either @schedule_id or @schedule_name.");
  AgentSchedule* found = nullptr;
  int matches = 0;
  for (auto& s : st_.schedules) {
    if (id ? s.id == *id : NameEq(s.name, *name, st_.case_sensitive)) {
      found = &s;
      ++matches;
    }
  }
  if (!found) {
    if (id) Missing("@schedule_id", std::to_string(*id));
    Missing("@schedule_name", *name);
  }
  if (matches > 1) {
    Raise(14371, fmt::format("There are two or more schedules named \"{}\". Specify @schedule_id "
                             "instead of @schedule_name to uniquely identify the schedule.",
                             *name));
  }
  return *found;
}

// Sets what sp_add_schedule and sp_update_schedule share, then checks the whole.
void Executor::ScheduleSettings(AgentSchedule& s, const Args& args) {
  if (auto e = IntArg(args, "enabled", 99)) s.enabled = *e != 0;
  struct Field {
    const char* param;
    int AgentSchedule::*field;
  };
  for (const Field& f : {Field{"freq_type", &AgentSchedule::freq_type},
                         Field{"freq_interval", &AgentSchedule::freq_interval},
                         Field{"freq_subday_type", &AgentSchedule::freq_subday_type},
                         Field{"freq_subday_interval", &AgentSchedule::freq_subday_interval},
                         Field{"freq_relative_interval", &AgentSchedule::freq_relative_interval},
                         Field{"freq_recurrence_factor", &AgentSchedule::freq_recurrence_factor},
                         Field{"active_start_date", &AgentSchedule::active_start_date},
                         Field{"active_end_date", &AgentSchedule::active_end_date},
                         Field{"active_start_time", &AgentSchedule::active_start_time},
                         Field{"active_end_time", &AgentSchedule::active_end_time}}) {
    if (auto v = IntArg(args, f.param, 99)) s.*f.field = static_cast<int>(*v);
  }
  if (auto o = TextArg(args, "owner_login_name", 99)) {
    const ServerPrincipal* p = FindLogin(st_, *o);
    if (!p) Missing("@owner_login_name", *o);
    s.owner_sid = p->sid;
  }
  switch (s.freq_type) {
    case 1:
    case 64:
    case 128:
      break;
    case 4:
      if (s.freq_interval < 1) Invalid("@freq_interval", "at least 1 for a daily schedule");
      break;
    case 8:
      if (s.freq_interval < 1 || s.freq_interval > 127) {
        Invalid("@freq_interval", "1..127 for a weekly schedule");
      }
      break;
    case 16:
      if (s.freq_interval < 1 || s.freq_interval > 31) {
        Invalid("@freq_interval", "1..31 for a monthly schedule");
      }
      break;
    case 32:
      if (s.freq_interval < 1 || s.freq_interval > 10) Invalid("@freq_interval", "1..10");
      break;
    default:
      Invalid("@freq_type", "1, 4, 8, 16, 32, 64, 128");
  }
  if ((s.freq_type == 8 || s.freq_type == 16 || s.freq_type == 32) &&
      s.freq_recurrence_factor < 1) {
    Invalid("@freq_recurrence_factor", "at least 1");
  }
  if (s.freq_type == 4 || s.freq_type == 8 || s.freq_type == 16 || s.freq_type == 32) {
    if (s.freq_subday_type != 1 && s.freq_subday_type != 2 && s.freq_subday_type != 4 &&
        s.freq_subday_type != 8) {
      Invalid("@freq_subday_type", "0x1, 0x2, 0x4, 0x8");
    }
    if (s.freq_subday_type != 1 && s.freq_subday_interval < 1) {
      Invalid("@freq_subday_interval", "at least 1");
    }
  }
  auto time_ok = [](int t) { return t >= 0 && t <= 235959 && t % 100 < 60 && t / 100 % 100 < 60; };
  if (!time_ok(s.active_start_time)) Invalid("@active_start_time", "000000..235959");
  if (!time_ok(s.active_end_time)) Invalid("@active_end_time", "000000..235959");
}

void Executor::AddSchedule(const Args& args) {
  RequireArgs(args,
              {"schedule_name", "enabled", "freq_type", "freq_interval", "freq_subday_type",
               "freq_subday_interval", "freq_relative_interval", "freq_recurrence_factor",
               "active_start_date", "active_end_date", "active_start_time", "active_end_time",
               "owner_login_name", "schedule_uid", "schedule_id", "originating_server"},
              "sp_add_schedule");
  RequireSysadmin();
  AgentSchedule s;
  s.name = Required(args, "schedule_name", 0, "sp_add_schedule");
  s.freq_type = 0;
  s.freq_subday_type = 0;
  s.active_start_date = Today();
  s.owner_sid = s_.login_sid;
  ScheduleSettings(s, args);
  s.id = 1;
  for (const auto& x : st_.schedules) s.id = std::max(s.id, x.id + 1);
  s.schedule_uid = fmt::format("5C4E0D1A-0000-0000-0000-{:012X}", s.id);
  st_.schedules.push_back(std::move(s));
}

void Executor::UpdateSchedule(const Args& args) {
  RequireArgs(args,
              {"schedule_id", "name", "new_name", "enabled", "freq_type", "freq_interval",
               "freq_subday_type", "freq_subday_interval", "freq_relative_interval",
               "freq_recurrence_factor", "active_start_date", "active_end_date",
               "active_start_time", "active_end_time", "owner_login_name", "automatic_post"},
              "sp_update_schedule");
  RequireSysadmin();
  // sp_update_schedule names the schedule @name.
  Args named = args;
  for (auto& [n, v] : named) {
    if (FoldCase(n) == "@name" || FoldCase(n) == "name") n = "schedule_name";
  }
  AgentSchedule& s = FindSchedule(named, 99);
  AgentSchedule changed = s;
  if (auto n = TextArg(args, "new_name", 99)) changed.name = *n;
  ScheduleSettings(changed, args);
  s = std::move(changed);
}

void Executor::DeleteSchedule(const Args& args) {
  RequireArgs(args, {"schedule_id", "schedule_name", "force_delete", "automatic_post"},
              "sp_delete_schedule");
  RequireSysadmin();
  AgentSchedule& s = FindSchedule(args, 0);
  const int id = s.id;
  const bool used = std::any_of(st_.jobs.begin(), st_.jobs.end(), [&](const Job& j) {
    return std::find(j.schedule_ids.begin(), j.schedule_ids.end(), id) != j.schedule_ids.end();
  });
  if (used && IntArg(args, "force_delete", 99).value_or(0) == 0) {
    Raise(14372, fmt::format("The schedule (id {}, name '{}') cannot be deleted because it is "
                             "being used by at least one job. Use sp_detach_schedule to remove "
                             "schedules from a job.",
                             id, s.name));
  }
  for (auto& j : st_.jobs) std::erase(j.schedule_ids, id);
  std::erase_if(st_.schedules, [&](const AgentSchedule& x) { return x.id == id; });
}

void Executor::AttachSchedule(const Args& args, bool attach) {
  RequireArgs(
      args,
      attach ? std::initializer_list<std::string_view>{"job_id", "job_name", "schedule_id",
                                                       "schedule_name", "automatic_post"}
             : std::initializer_list<std::string_view>{"job_id", "job_name", "schedule_id",
                                                       "schedule_name", "delete_unused_schedule",
                                                       "automatic_post"},
      attach ? "sp_attach_schedule" : "sp_detach_schedule");
  RequireSysadmin();
  Job& job = FindJob(args);
  Args named = args;
  // By position: job_id, job_name, schedule_id, schedule_name.
  AgentSchedule& s = FindSchedule(named, 3);
  auto at = std::find(job.schedule_ids.begin(), job.schedule_ids.end(), s.id);
  if (attach) {
    if (at == job.schedule_ids.end()) job.schedule_ids.push_back(s.id);
    return;
  }
  if (at == job.schedule_ids.end()) {
    Raise(14374, fmt::format("The specified schedule name \"{}\" is not associated with the job "
                             "\"{}\".",
                             s.name, job.name));
  }
  job.schedule_ids.erase(at);
  if (IntArg(args, "delete_unused_schedule", 99).value_or(0) != 0) {
    const int id = s.id;
    const bool used = std::any_of(st_.jobs.begin(), st_.jobs.end(), [&](const Job& j) {
      return std::find(j.schedule_ids.begin(), j.schedule_ids.end(), id) != j.schedule_ids.end();
    });
    if (!used) std::erase_if(st_.schedules, [&](const AgentSchedule& x) { return x.id == id; });
  }
}

void Executor::AlertSettings(AgentAlert& a, const Args& args) {
  if (auto m = IntArg(args, "message_id", 99)) a.message_id = static_cast<int>(*m);
  if (auto v = IntArg(args, "severity", 99)) {
    if (*v < 0 || *v > 25) Invalid("@severity", "0..25");
    a.severity = static_cast<int>(*v);
  }
  if ((a.message_id == 0) == (a.severity == 0)) {
    Raise(14500, "Supply either a non-zero message ID or a non-zero severity.");
  }
  if (auto e = IntArg(args, "enabled", 99)) a.enabled = *e != 0;
  if (auto d = IntArg(args, "delay_between_responses", 99)) {
    if (*d < 0) Invalid("@delay_between_responses", "0 or more");
    a.delay_between_responses = static_cast<int>(*d);
  }
  if (auto i = IntArg(args, "include_event_description_in", 99)) {
    if (*i < 0 || *i > 7) Invalid("@include_event_description_in", "0..7");
    a.include_event_description = static_cast<int>(*i);
  }
  if (auto d = TextArg(args, "database_name", 99)) {
    if (!d->empty() && !FindDatabase(st_, *d)) {
      Raise(15010, fmt::format("The database '{}' does not exist. Supply a valid database name. "
                               "To see available databases, use sys.databases.",
                               *d));
    }
    a.database_name = *d;
  }
}

void Executor::AddAlert(const Args& args, bool update) {
  const char* proc = update ? "sp_update_alert" : "sp_add_alert";
  RequireArgs(args,
              {"name",
               "new_name",
               "message_id",
               "severity",
               "enabled",
               "delay_between_responses",
               "notification_message",
               "include_event_description_in",
               "database_name",
               "event_description_keyword",
               "job_id",
               "job_name",
               "raise_snmp_trap",
               "performance_condition",
               "category_name",
               "wmi_namespace",
               "wmi_query",
               "occurrence_count",
               "count_reset_date",
               "count_reset_time",
               "last_occurrence_date",
               "last_occurrence_time",
               "last_response_date",
               "last_response_time"},
              proc);
  RequireSysadmin();
  const std::string name = Required(args, "name", 0, proc);
  AgentAlert* existing = ByName(st_.alerts, name, st_.case_sensitive);
  if (!update) {
    if (existing) Exists("@name", name);
    AgentAlert a;
    a.name = name;
    AlertSettings(a, args);
    a.id = 1;
    for (const auto& x : st_.alerts) a.id = std::max(a.id, x.id + 1);
    st_.alerts.push_back(std::move(a));
    return;
  }
  if (!existing) Missing("@name", name);
  AgentAlert changed = *existing;
  if (auto n = TextArg(args, "new_name", 99)) changed.name = *n;
  AlertSettings(changed, args);
  *existing = std::move(changed);
}

void Executor::DeleteAlert(const Args& args) {
  RequireArgs(args, {"name"}, "sp_delete_alert");
  RequireSysadmin();
  const std::string name = Required(args, "name", 0, "sp_delete_alert");
  AgentAlert* a = ByName(st_.alerts, name, st_.case_sensitive);
  if (!a) Missing("@name", name);
  const int id = a->id;
  std::erase_if(st_.alerts, [&](const AgentAlert& x) { return x.id == id; });
}

void Executor::Notification(const Args& args, bool add) {
  const char* proc = add ? "sp_add_notification" : "sp_delete_notification";
  RequireArgs(args, {"alert_name", "operator_name", "notification_method"}, proc);
  RequireSysadmin();
  const std::string alert = Required(args, "alert_name", 0, proc);
  const std::string op = Required(args, "operator_name", 1, proc);
  AgentAlert* a = ByName(st_.alerts, alert, st_.case_sensitive);
  if (!a) Missing("@alert_name", alert);
  const Operator* o = nullptr;
  for (const auto& x : st_.operators) {
    if (NameEq(x.name, op, st_.case_sensitive)) o = &x;
  }
  if (!o) Missing("@operator_name", op);
  auto at = std::find_if(a->notifications.begin(), a->notifications.end(),
                         [&](const auto& n) { return n.first == o->id; });
  if (!add) {
    if (at == a->notifications.end()) {
      Raise(14262, fmt::format("The specified @operator_name ('{}') does not exist.", op));
    }
    a->notifications.erase(at);
    return;
  }
  auto method = IntArg(args, "notification_method", 2);
  if (!method) {
    Raise(201,
          "Procedure or function 'sp_add_notification' expects parameter '@notification_method', "
          "which was not supplied.");
  }
  if (*method < 1 || *method > 7) Invalid("@notification_method", "1..7");
  if (at != a->notifications.end()) {
    Raise(14276, fmt::format("'{}' is already configured to notify '{}'.", alert, op));
  }
  a->notifications.emplace_back(o->id, static_cast<int>(*method));
}

}  // namespace orvel::sqlsim
