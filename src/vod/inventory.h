// Whole-catalog readers: everything of one kind that an instance (or one of its
// databases) holds, read with one query per kind, for `orvel export`.
//
// Each reader sends exactly one batch: the server-wide ones on the master pool,
// the database-scoped ones on the master pool inside "USE [db]" ... "USE
// [master]" (InDatabase), the name through QuoteName. Rows come back in the
// server's order; callers sort. A failed read is wrapped "db.list".
//
// Thread-safety: as Server (one thread at a time on its pools).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "vod/agent_operator.h"
#include "vod/configuration.h"
#include "vod/database.h"
#include "vod/database_user.h"
#include "vod/login.h"
#include "vod/role.h"
#include "vod/schema.h"

namespace orvel::vod {

class Server;

// One row of sys.server_role_members or sys.database_role_members, with names.
struct RoleMembership {
  std::string Role;           // "role_name"
  std::string Member;         // "member_name"
  std::int64_t MemberID = 0;  // "member_id": the member's principal id
  std::string MemberType;     // "member_type": S, U, G, R ...
};

// One row of sys.server_permissions or sys.database_permissions, with names.
struct PermissionRow {
  std::string ClassDesc;       // "class_desc": SERVER, DATABASE, OBJECT_OR_COLUMN, SCHEMA ...
  std::string Permission;      // "permission_name"
  std::string State;           // "state": G, W (with grant option), D (deny)
  std::string Grantee;         // "grantee_name"
  std::int64_t GranteeID = 0;  // "grantee_id"
  std::string GranteeType;     // "grantee_type"
  std::int64_t MinorID = 0;    // "minor_id": a column id for column permissions
  std::string Schema;          // "schema_name": of the object, or the schema itself
  std::string Object;          // "object_name": empty unless OBJECT_OR_COLUMN
};

// A database as the list reads it: the record of GetDatabase and its state.
struct DatabaseEntry {
  Database DB;
  std::string State;  // "state_desc": ONLINE, OFFLINE, RESTORING ...
};

// Server logins (types S, U, G) with the settings GetLogin reads.
[[nodiscard]] Result<std::vector<Login>> ListLogins(const Server& server);
// Server roles (fixed and user-defined, public included) with their owners; no
// members (ListServerRoleMembers has them).
[[nodiscard]] Result<std::vector<Role>> ListServerRoles(const Server& server);
// Server role memberships.
[[nodiscard]] Result<std::vector<RoleMembership>> ListServerRoleMembers(const Server& server);
// Server permissions in every state and class.
[[nodiscard]] Result<std::vector<PermissionRow>> ListServerPermissions(const Server& server);
// Databases (snapshots left out).
[[nodiscard]] Result<std::vector<DatabaseEntry>> ListDatabases(const Server& server);
// sp_configure options.
[[nodiscard]] Result<std::vector<ServerConfiguration>> ListConfigurations(const Server& server);
// Agent operators of msdb (an address that is NULL reads as empty).
[[nodiscard]] Result<std::vector<AgentOperator>> ListAgentOperators(const Server& server);

// Users of `database` (types S, U, G).
[[nodiscard]] Result<std::vector<DatabaseUser>> ListDatabaseUsers(const Server& server,
                                                                  std::string_view database);
// Roles of `database` (fixed and user-defined, public included) with their owners.
[[nodiscard]] Result<std::vector<Role>> ListDatabaseRoles(const Server& server,
                                                          std::string_view database);
// Schemas of `database` with their owners.
[[nodiscard]] Result<std::vector<Schema>> ListSchemas(const Server& server,
                                                      std::string_view database);
// Role memberships of `database`.
[[nodiscard]] Result<std::vector<RoleMembership>> ListDatabaseRoleMembers(
    const Server& server, std::string_view database);
// Permissions of `database` in every state and class, with object and schema names.
[[nodiscard]] Result<std::vector<PermissionRow>> ListDatabasePermissions(const Server& server,
                                                                         std::string_view database);

// The queries, for tests and the simulator's own checks.
extern const std::string_view kListLoginsQuery;
extern const std::string_view kListServerRolesQuery;
extern const std::string_view kListServerRoleMembersQuery;
extern const std::string_view kListDatabaseRolesQuery;
extern const std::string_view kListSchemasQuery;
extern const std::string_view kListServerPermissionsQuery;
extern const std::string_view kListDatabasesQuery;
extern const std::string_view kListConfigurationsQuery;
extern const std::string_view kListAgentOperatorsQuery;
extern const std::string_view kListDatabaseUsersQuery;
extern const std::string_view kListDatabaseRoleMembersQuery;
extern const std::string_view kListDatabasePermissionsQuery;

}  // namespace orvel::vod
