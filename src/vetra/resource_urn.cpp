// URNs: the identity of a resource within one target, built from its type and the
// values that name the server object.

#include <fmt/format.h>

#include <cstdlib>

#include "vetra/rb_agent.h"
#include "vetra/rb_trace_flag.h"
#include "vetra/resource_block.h"
#include "vetra/unicode_case.h"
#include "vetra/urn_template.h"

namespace orvel::vetra {
namespace {

constexpr std::string_view kDatabaseUserURN = "/database/{{.database}}/user/{{.user}}";
constexpr std::string_view kDatabaseRoleMemberURN =
    "/database/{{.database}}/role/{{.role}}/user/{{.user}}";
constexpr std::string_view kObjectPermissionURN =
    "/object_permission/db/{{.database}}/schema/{{.schema}}/obj/{{.object}}/user/{{.user}}/perm/"
    "{{.permission}}";
constexpr std::string_view kDatabasePermissionURN =
    "/DATABASE/{{ .database}}{{ if .schema}}/SCHEMA/{{ .schema}}{{end}}{{ if .object}}/OBJECT/{{ "
    ".object}}{{end}}/PERMISSION/GRANT/{{.permission}}/{{.user}}";

// The templates are fixed texts; a failure to parse one is a programming error.
const UrnTemplate& Parsed(std::string_view text) {
  static const auto parse = [](std::string_view t) {
    auto r = UrnTemplate::Parse(t);
    if (!r) std::abort();
    return *r;
  };
  static const UrnTemplate user = parse(kDatabaseUserURN);
  static const UrnTemplate member = parse(kDatabaseRoleMemberURN);
  static const UrnTemplate object = parse(kObjectPermissionURN);
  static const UrnTemplate permission = parse(kDatabasePermissionURN);
  if (text == kDatabaseUserURN) return user;
  if (text == kDatabaseRoleMemberURN) return member;
  if (text == kObjectPermissionURN) return object;
  return permission;
}

}  // namespace

Result<std::string> FormatURN(std::string_view type,
                              const std::map<std::string, std::string>& values) {
  auto value = [&](const char* name) -> std::string {
    auto it = values.find(name);
    return it == values.end() ? std::string() : ToLower(it->second);
  };
  auto lowered = [&] {
    std::map<std::string, std::string> out = values;
    for (auto& [name, v] : out) v = ToLower(v);
    return out;
  };
  if (type == "login") return "/login/" + value("name");
  if (type == "configuration") return "/configuration/" + value("name");
  if (type == "agent_operator") return "/agent/operator/" + value("name");
  if (type == "database") return "/database/" + value("name");
  if (type == "agent_job") return "/agent/job/" + value("job_name");
  if (type == "agent_job_step") {
    return fmt::format("/agent/job/{}/step/{}", value("job_name"), value("step_name"));
  }
  if (type == "agent_schedule") return "/agent/schedule/" + value("schedule_name");
  if (type == "agent_alert") return "/agent/alert/" + value("name");
  if (type == "server_role") return "/server_role/" + value("name");
  if (type == "database_role") {
    return fmt::format("/database/{}/role/{}", value("database"), value("name"));
  }
  if (type == "schema") {
    return fmt::format("/database/{}/schema/{}", value("database"), value("name"));
  }
  if (type == "schema_permission") {
    return fmt::format("/schema_permission/db/{}/schema/{}/user/{}/perm/{}", value("database"),
                       value("schema"), value("user"), value("permission"));
  }
  if (type == "sql_script") return "/sql_script/" + value("script_file");
  if (type == "credential") return "/credential/" + value("name");
  if (type == "linked_server") return "/linked_server/" + value("name");
  if (type == "linked_server_login") {
    const std::string local = value("local_login");
    return fmt::format("/linked_server/{}/login/{}", value("linked_server"),
                       local.empty() ? std::string("*") : local);
  }
  if (type == "trace_flag") return "/trace_flag/" + value("flag");
  if (type == "server_permission") {
    return fmt::format("/server_permission/{}/grantee/{}", value("permission"), value("login"));
  }
  if (type == "server_role_member") {
    return fmt::format("/server_role/{}/member/{}", value("role"), value("login"));
  }
  if (type == "database_user") return Parsed(kDatabaseUserURN).Execute(lowered());
  if (type == "database_role_member") return Parsed(kDatabaseRoleMemberURN).Execute(lowered());
  if (type == "object_permission") return Parsed(kObjectPermissionURN).Execute(lowered());
  // Rendered over the values as given, then lower-cased as a whole.
  if (type == "database_permission") return ToLower(Parsed(kDatabasePermissionURN).Execute(values));
  return Fail(fmt::format("invalid resource type for URN: '{}'", type));
}

Result<std::string> ResourceBlock::buildURNString(
    const UrnTemplate& tmpl, std::initializer_list<std::string_view> required) const {
  if (auto r = requiredFields(required); !r) return Fail(r.error());
  auto values = GetMapOfStrings();
  for (auto& [name, value] : values) value = ToLower(value);
  return tmpl.Execute(values);
}

std::vector<std::string> ResourceBlock::ImpliedDependencies() const {
  std::vector<std::string> out;
  // A step follows its job; a job the schedules it attaches and the operator it
  // notifies; an alert the operators it notifies.
  auto each = [&](std::string_view field, std::string_view prefix) {
    if (!Exists(field)) return;
    if (auto list = GetListOfStrings(field)) {
      for (const std::string& v : *list) out.push_back(std::string(prefix) + ToLower(v));
    }
  };
  if (ResourceType == "agent_job_step") {
    if (auto job = GetString("job_name")) out.push_back("/agent/job/" + ToLower(*job));
  }
  if (ResourceType == "agent_job") {
    each("schedules", "/agent/schedule/");
    if (auto op = MaybeString("notify_email_operator"); op && !op->empty()) {
      out.push_back("/agent/operator/" + ToLower(*op));
    }
  }
  if (ResourceType == "agent_alert") each("notify_email_operators", "/agent/operator/");
  if (ResourceType == "linked_server_login") {
    if (auto linked = RequireString("linked_server"))
      out.push_back("/linked_server/" + ToLower(*linked));
  }
  return out;
}

Result<void> ResourceBlock::SetURN() {
  const std::string& t = ResourceType;
  auto missing = [&](std::string_view field, const Error& e) {
    return Fail(Wrap(fmt::format("missing '{}' field in {}", field, GetLocation()), e));
  };
  // Every known type formats; only an unknown one fails, and it is caught last.
  auto set = [&](const std::map<std::string, std::string>& values) -> Result<void> {
    URN = *FormatURN(t, values);
    return Ok();
  };

  if (t == "login" || t == "configuration" || t == "agent_operator" || t == "database" ||
      t == "credential" || t == "linked_server") {
    auto name = RequireName();
    if (!name) {
      return t == "database" ? Fail(Wrap("database.requirename", name.error()))
                             : missing("name", name.error());
    }
    return set({{"name", *name}});
  }
  if (t == "agent_job") {
    auto job = GetString("job_name");
    if (!job) return missing("job_name", job.error());
    return set({{"job_name", *job}});
  }
  if (t == "agent_job_step") {
    auto job = GetString("job_name");
    if (!job) return missing("job_name", job.error());
    auto step = agentStepName(*this);
    if (!step) return missing("step_name", step.error());
    return set({{"job_name", *job}, {"step_name", *step}});
  }
  if (t == "agent_schedule") {
    auto name = agentScheduleName(*this);
    if (!name) return missing("schedule_name", name.error());
    return set({{"schedule_name", *name}});
  }
  if (t == "agent_alert") {
    auto name = RequireName();
    if (!name) return missing("name", name.error());
    return set({{"name", *name}});
  }
  if (t == "server_role") {
    auto name = RequireName();
    if (!name) return missing("name", name.error());
    return set({{"name", *name}});
  }
  if (t == "linked_server_login") {
    auto linked = RequireString("linked_server");
    if (!linked) return missing("linked_server", linked.error());
    auto local = MaybeString("local_login");
    if (!local) return missing("local_login", local.error());
    return set({{"linked_server", *linked}, {"local_login", *local}});
  }
  if (t == "trace_flag") {
    auto flag = traceFlagNumber(*this);
    if (!flag) return Fail(flag.error());
    return set({{"flag", std::to_string(*flag)}});
  }
  if (t == "database_role" || t == "schema") {
    auto database = RequireString("database");
    if (!database) return missing("database", database.error());
    auto name = RequireName();
    if (!name) return missing("name", name.error());
    return set({{"database", *database}, {"name", *name}});
  }
  if (t == "schema_permission") {
    std::map<std::string, std::string> values;
    for (const char* field : {"database", "schema", "user", "permission"}) {
      auto v = RequireString(field);
      if (!v) return missing(field, v.error());
      values.emplace(field, std::move(*v));
    }
    return set(values);
  }
  if (t == "sql_script") {
    auto file = RequireStringMulti({"script_file", "script", "file"});
    if (!file) return Fail(Wrap("rb.requirestringmulti", file.error()));
    return set({{"script_file", *file}});
  }
  if (t == "server_permission") {
    auto login = RequireStringMulti({"login", "login_name"});
    if (!login) return missing("login", login.error());
    auto permission = GetString("permission");
    if (!permission) return missing("permission", permission.error());
    return set({{"login", *login}, {"permission", *permission}});
  }
  if (t == "server_role_member") {
    auto login = RequireStringMulti({"login", "login_name"});
    if (!login) return missing("login", login.error());
    auto role = RequireStringMulti({"role", "role_name"});
    if (!role) return missing("role", role.error());
    return set({{"login", *login}, {"role", *role}});
  }
  if (t == "database_user") {
    if (auto r = requiredFields({"database", "user"}); !r)
      return Fail(Wrap("database-user", r.error()));
    return set(GetMapOfStrings());
  }
  if (t == "database_role_member") {
    if (auto r = requiredFields({"database", "user"}); !r) {
      return Fail(Wrap("database-role-member", r.error()));
    }
    return set(GetMapOfStrings());
  }
  if (t == "object_permission") {
    if (auto r = requiredFields({"database", "schema", "object", "user", "permission"}); !r) {
      return Fail(Wrap("build-urn-object-permission", r.error()));
    }
    return set(GetMapOfStrings());
  }
  if (t == "database_permission") {
    if (auto r = requiredFields({"database", "permission", "user"}); !r) return r;
    return set(GetMapOfStrings());
  }
  return Fail(fmt::format("file '{}': invalid resource type for URN: '{}'", FileName, t));
}

}  // namespace orvel::vetra
