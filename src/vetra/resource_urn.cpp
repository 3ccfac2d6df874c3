// URNs: the identity of a resource within one target, built from its type and the
// values that name the server object.

#include <fmt/format.h>

#include <cstdlib>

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

Result<std::string> ResourceBlock::buildURNString(
    const UrnTemplate& tmpl, std::initializer_list<std::string_view> required) const {
  if (auto r = requiredFields(required); !r) return Fail(r.error());
  auto values = GetMapOfStrings();
  for (auto& [name, value] : values) value = ToLower(value);
  return tmpl.Execute(values);
}

Result<void> ResourceBlock::SetURN() {
  const std::string& t = ResourceType;
  auto missing = [&](std::string_view field, const Error& e) {
    return Fail(Wrap(fmt::format("missing '{}' field in {}", field, GetLocation()), e));
  };

  if (t == "login" || t == "configuration" || t == "agent_operator" || t == "database") {
    auto name = RequireName();
    if (!name) {
      return t == "database" ? Fail(Wrap("database.requirename", name.error()))
                             : missing("name", name.error());
    }
    std::string_view prefix = t == "login"            ? "/login/"
                              : t == "configuration"  ? "/configuration/"
                              : t == "agent_operator" ? "/agent/operator/"
                                                      : "/database/";
    URN = std::string(prefix) + ToLower(*name);
    return Ok();
  }
  if (t == "agent_job") {
    auto job = GetString("job_name");
    if (!job) return missing("job_name", job.error());
    URN = "/agent/job/" + ToLower(*job);
    return Ok();
  }
  if (t == "server_role") {
    auto name = GetString("name");
    if (!name) return missing("name", name.error());
    URN = "/server_role/" + ToLower(*name);
    return Ok();
  }
  if (t == "sql_script") {
    auto file = RequireStringMulti({"script_file", "script", "file"});
    if (!file) return Fail(Wrap("rb.requirestringmulti", file.error()));
    URN = "/sql_script/" + ToLower(*file);
    return Ok();
  }
  if (t == "server_permission") {
    auto login = RequireStringMulti({"login", "login_name"});
    if (!login) return missing("login", login.error());
    auto permission = GetString("permission");
    if (!permission) return missing("permission", permission.error());
    URN = fmt::format("/server_permission/{}/grantee/{}", ToLower(*permission), ToLower(*login));
    return Ok();
  }
  if (t == "server_role_member") {
    auto login = RequireStringMulti({"login", "login_name"});
    if (!login) return missing("login", login.error());
    auto role = RequireStringMulti({"role", "role_name"});
    if (!role) return missing("role", role.error());
    URN = fmt::format("/server_role/{}/member/{}", ToLower(*role), ToLower(*login));
    return Ok();
  }
  if (t == "database_user") {
    auto urn = buildURNString(Parsed(kDatabaseUserURN), {"database", "user"});
    if (!urn) return Fail(Wrap("database-user", urn.error()));
    URN = std::move(*urn);
    return Ok();
  }
  if (t == "database_role_member") {
    auto urn = buildURNString(Parsed(kDatabaseRoleMemberURN), {"database", "user"});
    if (!urn) return Fail(Wrap("database-role-member", urn.error()));
    URN = std::move(*urn);
    return Ok();
  }
  if (t == "object_permission") {
    auto urn = buildURNString(Parsed(kObjectPermissionURN),
                              {"database", "schema", "object", "user", "permission"});
    if (!urn) return Fail(Wrap("build-urn-object-permission", urn.error()));
    URN = std::move(*urn);
    return Ok();
  }
  if (t == "database_permission") {
    if (auto r = requiredFields({"database", "permission", "user"}); !r) return r;
    URN = ToLower(Parsed(kDatabasePermissionURN).Execute(GetMapOfStrings()));
    return Ok();
  }
  return Fail(fmt::format("file '{}': invalid resource type for URN: '{}'", FileName, t));
}

}  // namespace orvel::vetra
