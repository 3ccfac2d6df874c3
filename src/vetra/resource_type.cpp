#include "vetra/resource_type.h"

#include <cstdlib>

#include "text/ascii_case.h"
#include "vetra/rb_agent.h"
#include "vetra/rb_agent_operator.h"
#include "vetra/rb_configuration.h"
#include "vetra/rb_credential.h"
#include "vetra/rb_database.h"
#include "vetra/rb_database_user.h"
#include "vetra/rb_linked_server.h"
#include "vetra/rb_login.h"
#include "vetra/rb_permission.h"
#include "vetra/rb_role.h"
#include "vetra/rb_role_member.h"
#include "vetra/rb_schema.h"
#include "vetra/rb_sql_script.h"
#include "vetra/rb_trace_flag.h"
#include "vod/builtin.h"
#include "vod/permission.h"

namespace orvel::vetra {
namespace {

using enum ValueKind;

constexpr std::string_view kPermissionText =
    "a permission name is words of letters separated by single blanks";

// The table. A new type adds its row here, with its handler; both the handler and
// `orvel validate` read it (see the header).
const std::vector<ResourceTypeDef>& Table() {
  static const std::vector<ResourceTypeDef> table = {
      {.type = "login",
       .handler = &processLogin,
       .attributes = {{"name", kString},
                      {"disabled", kBool},
                      {"orvel_credential", kString},
                      {.name = "sid",
                       .kind = kString,
                       .valid = &isSidLiteral,
                       .valid_text = "0x and an even number of hexadecimal digits (1 to 85 bytes)"},
                      {"default_database", kString},
                      {"check_policy", kBool},
                      {"check_expiration", kBool}},
       .name_or_id = true},
      {.type = "database",
       .handler = &processDatabase,
       .attributes = {{"name", kString},
                      {"owner", kString},
                      {"rcsi", kBool},
                      {.name = "recovery_model",
                       .kind = kString,
                       .values = {"FULL", "SIMPLE", "BULK_LOGGED"},
                       .fold_case = true},
                      // One of 80, 90, 100 ... 160 (vod::CompatibilityLevels), checked by
                      // the handler: the fixed lists here hold strings.
                      {"compatibility_level", kNumber},
                      {.name = "page_verify",
                       .kind = kString,
                       .values = {"CHECKSUM", "TORN_PAGE_DETECTION", "NONE"},
                       .fold_case = true},
                      {"auto_close", kBool},
                      {"auto_shrink", kBool},
                      {"trustworthy", kBool},
                      {"allow_snapshot_isolation", kBool}},
       .name_or_id = true},
      {.type = "database_user",
       .handler = &processDatabaseUser,
       .attributes = {{"user", kString},
                      {"database", kString},
                      {"login", kAny},
                      {"default_schema", kString},
                      {"disabled", kAny}},
       .required = {"user", "database"}},
      {.type = "server_role_member",
       .handler = &processServerRoleMember,
       .attributes =
           {{"login_name", kString}, {"role_name", kString}, {"login", kString}, {"role", kString}},
       .alternatives = {{{"login", "login_name"}}, {{"role", "role_name"}}}},
      {.type = "database_role_member",
       .handler = &processDatabaseRoleMember,
       .attributes = {{"database", kString}, {"user", kString}, {"role", kString}},
       .required = {"database", "user", "role"}},
      {.type = "server_permission",
       .handler = &processServerPermission,
       .attributes = {{"login", kString},
                      {"login_name", kString},
                      {.name = "permission",
                       .kind = kString,
                       .valid = &vod::IsPermissionName,
                       .valid_text = kPermissionText}},
       .required = {"permission"},
       .alternatives = {{{"login", "login_name"}}}},
      {.type = "database_permission",
       .handler = &processDatabasePermission,
       .attributes = {{"database", kString},
                      {"user", kString},
                      {.name = "permission",
                       .kind = kString,
                       .valid = &vod::IsPermissionName,
                       .valid_text = kPermissionText},
                      {"schema", kString},
                      {"object", kString}},
       .open = true,
       .required = {"database", "user", "permission"}},
      {.type = "object_permission",
       .handler = &processObjectPermission,
       .attributes = {{"database", kString},
                      {"schema", kString},
                      {"object", kString},
                      {"user", kString},
                      {.name = "permission",
                       .kind = kString,
                       .valid = &vod::IsPermissionName,
                       .valid_text = kPermissionText}},
       .open = true,
       .required = {"database", "schema", "object", "user", "permission"}},
      {.type = "configuration",
       .handler = &processConfiguration,
       .attributes = {{"name", kString}, {"value", kNumber}},
       .open = true,
       .required = {"value"},
       .name_or_id = true,
       .refused_ensure = {{Ensure::Absent, "absent isn't supported for sys.configurations"}}},
      {.type = "agent_operator",
       .handler = &processAgentOperator,
       .attributes = {{"name", kString}, {"email", kString}, {"email_address", kString}},
       .open = true,
       .alternatives = {{{"email", "email_address"}, /*when_absent=*/false}},
       .name_or_id = true},
      {.type = "sql_script",
       .handler = &processSqlScript,
       // Every other string attribute is a variable of the script.
       .attributes = {{"test_query", kString},
                      {"script_file", kString},
                      {"script", kString},
                      {"file", kString},
                      {"expected_rows", kNumber}},
       .open = true,
       .alternatives = {{{"test_query"}}, {{"script_file", "script", "file"}}},
       .refused_ensure = {{Ensure::Absent, "sql_script resources ensure must be 'present'"},
                          {Ensure::Alter, "sql_script resources ensure must be 'present'"}}},
      {.type = "credential",
       .handler = &processCredential,
       .attributes = {{"name", kString}, {"identity", kString}, {"orvel_credential", kString}},
       .alternatives = {{{"identity"}, /*when_absent=*/false}},
       .name_or_id = true},
      {.type = "linked_server",
       .handler = &processLinkedServer,
       .attributes = {{"name", kString},
                      {"product", kString},
                      {"provider", kString},
                      {"data_source", kString},
                      {"catalog", kString},
                      {"provider_string", kString},
                      {"rpc", kBool},
                      {"rpc_out", kBool},
                      {"data_access", kBool},
                      {"collation_compatible", kBool},
                      {"remote_proc_transaction_promotion", kBool},
                      {"connect_timeout", kNumber},
                      {"query_timeout", kNumber}},
       .name_or_id = true},
      {.type = "linked_server_login",
       .handler = &processLinkedServerLogin,
       .attributes = {{"linked_server", kString},
                      {"local_login", kString},
                      {"use_self", kBool},
                      {"remote_user", kString},
                      {"orvel_credential", kString}},
       .required = {"linked_server"}},
      {.type = "trace_flag",
       .handler = &processTraceFlag,
       .attributes = {{"flag", kNumber}, {"enabled", kBool}}},
      {.type = "server_role",
       .handler = &processServerRole,
       // members: a list of strings (the kinds here are single values).
       .attributes = {{"name", kString}, {"owner", kString}, {"members", kAny}},
       .name_or_id = true},
      {.type = "database_role",
       .handler = &processDatabaseRole,
       .attributes =
           {{"database", kString}, {"name", kString}, {"owner", kString}, {"members", kAny}},
       .required = {"database"},
       .name_or_id = true},
      {.type = "schema",
       .handler = &processSchema,
       .attributes = {{"database", kString}, {"name", kString}, {"owner", kString}},
       .required = {"database"},
       .name_or_id = true},
      {.type = "schema_permission",
       .handler = &processSchemaPermission,
       .attributes = {{"database", kString},
                      {"schema", kString},
                      {"user", kString},
                      {.name = "permission",
                       .kind = kString,
                       .values = {vod::SchemaPermissions().begin(), vod::SchemaPermissions().end()},
                       .fold_case = true}},
       .required = {"database", "schema", "user", "permission"}},
      {.type = "agent_job",
       .handler = &processAgentJob,
       .attributes = {{"job_name", kString},
                      {"description", kString},
                      {"enabled", kBool},
                      {"owner", kString},
                      {"category", kString},
                      {"notify_email_operator", kString},
                      {.name = "notify_level_email",
                       .kind = kString,
                       .values = {"never", "on_success", "on_failure", "on_completion"},
                       .fold_case = true},
                      {"schedules", kAny}},
       .required = {"job_name"}},
      {.type = "agent_job_step",
       .handler = &processAgentJobStep,
       .attributes = {{"job_name", kString},
                      {"step_name", kString},
                      {"step_id", kNumber},
                      {.name = "subsystem",
                       .kind = kString,
                       .values = {"TSQL", "CmdExec", "PowerShell"},
                       .fold_case = true},
                      {"command", kString},
                      {"database", kString},
                      {.name = "on_success_action",
                       .kind = kString,
                       .values = {"quit_success", "quit_failure", "next_step"},
                       .fold_case = true},
                      {.name = "on_fail_action",
                       .kind = kString,
                       .values = {"quit_success", "quit_failure", "next_step"},
                       .fold_case = true},
                      {"retry_attempts", kNumber},
                      {"retry_interval", kNumber}},
       .required = {"job_name"}},
      {.type = "agent_schedule",
       .handler = &processAgentSchedule,
       .attributes = {{"schedule_name", kString},
                      {"enabled", kBool},
                      {.name = "frequency",
                       .kind = kString,
                       .values = {"once", "daily", "weekly", "monthly", "at_startup", "when_idle"},
                       .fold_case = true},
                      {"every", kNumber},
                      {"weekdays", kAny},
                      {"day_of_month", kNumber},
                      {"start_time", kString},
                      {"end_time", kString},
                      {"repeat_minutes", kNumber},
                      {"repeat_hours", kNumber},
                      {"start_date", kString}},
       .alternatives = {{{"frequency"}, /*when_absent=*/false}}},
      {.type = "agent_alert",
       .handler = &processAgentAlert,
       .attributes = {{"name", kString},
                      {"severity", kNumber},
                      {"message_id", kNumber},
                      {"database", kString},
                      {"enabled", kBool},
                      {"delay_between_responses", kNumber},
                      {.name = "include_event_description",
                       .kind = kString,
                       .values = {"none", "email"},
                       .fold_case = true},
                      {"notify_email_operators", kAny}},
       .name_or_id = true},
  };
  return table;
}

}  // namespace

std::vector<std::string_view> ResourceTypeDef::AttributeNames() const {
  std::vector<std::string_view> names;
  names.reserve(attributes.size());
  for (const AttributeDef& a : attributes) names.push_back(a.name);
  return names;
}

const AttributeDef* ResourceTypeDef::Attribute(std::string_view name) const {
  for (const AttributeDef& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

const std::vector<std::string_view>& ResourceTypeDef::Alternatives(std::string_view first) const {
  for (const AlternativesDef& g : alternatives) {
    if (!g.names.empty() && g.names.front() == first) return g.names;
  }
  std::abort();
}

std::optional<std::string_view> ResourceTypeDef::RefusedEnsure(Ensure ensure) const {
  for (const auto& [value, text] : refused_ensure) {
    if (value == ensure) return text;
  }
  return std::nullopt;
}

std::span<const ResourceTypeDef> ResourceTypes() { return Table(); }

const ResourceTypeDef* FindResourceType(std::string_view type) {
  for (const ResourceTypeDef& d : Table()) {
    if (d.type == type) return &d;
  }
  return nullptr;
}

const ResourceTypeDef& ResourceTypeOf(std::string_view type) {
  const ResourceTypeDef* d = FindResourceType(type);
  if (d == nullptr) std::abort();
  return *d;
}

std::vector<std::string_view> HandledTypes() {
  std::vector<std::string_view> out;
  for (const ResourceTypeDef& d : Table()) {
    if (d.handler != nullptr) out.push_back(d.type);
  }
  return out;
}

std::string JoinValues(const std::vector<std::string_view>& values) {
  std::string out;
  for (std::string_view v : values) {
    if (!out.empty()) out += ", ";
    out += v;
  }
  return out;
}

std::optional<std::string_view> MatchValue(const AttributeDef& attr, std::string_view value) {
  for (std::string_view v : attr.values) {
    if (attr.fold_case ? text::AsciiEqualFold(v, value) : v == value) return v;
  }
  return std::nullopt;
}

}  // namespace orvel::vetra
