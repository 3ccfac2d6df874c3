#include "vod/inventory.h"

#include "vod/row_read.h"
#include "vod/server.h"
#include "vod/utils.h"

namespace orvel::vod {

const std::string_view kListLoginsQuery =
    "SELECT sp.principal_id, sp.[name], sp.[type], sp.is_disabled, sp.[sid], "
    "sp.[default_database_name], "
    "COALESCE(l.[is_policy_checked], 0) AS [is_policy_checked], "
    "COALESCE(l.[is_expiration_checked], 0) AS [is_expiration_checked] "
    "FROM sys.server_principals sp "
    "LEFT JOIN sys.sql_logins l ON l.principal_id = sp.principal_id "
    "WHERE sp.[type] IN ('S', 'U', 'G')";

const std::string_view kListServerRolesQuery =
    "SELECT r.principal_id, r.[name], r.is_fixed_role, "
    "COALESCE(o.[name], '') AS [owner_name] "
    "FROM sys.server_principals r "
    "LEFT JOIN sys.server_principals o ON o.principal_id = r.owning_principal_id "
    "WHERE r.[type] = 'R'";

const std::string_view kListDatabaseRolesQuery =
    "SELECT r.principal_id, r.[name], r.is_fixed_role, "
    "COALESCE(o.[name], '') AS [owner_name] "
    "FROM sys.database_principals r "
    "LEFT JOIN sys.database_principals o ON o.principal_id = r.owning_principal_id "
    "WHERE r.[type] = 'R'";

const std::string_view kListSchemasQuery =
    "SELECT s.schema_id, s.[name], COALESCE(p.[name], '') AS [owner_name] "
    "FROM sys.schemas s "
    "LEFT JOIN sys.database_principals p ON p.principal_id = s.principal_id";

const std::string_view kListServerRoleMembersQuery =
    "SELECT R.[name] AS [role_name], L.[name] AS [member_name], "
    "L.principal_id AS [member_id], L.[type] AS [member_type] "
    "FROM sys.server_role_members srm "
    "JOIN sys.server_principals R ON R.principal_id = srm.role_principal_id "
    "JOIN sys.server_principals L ON L.principal_id = srm.member_principal_id";

const std::string_view kListServerPermissionsQuery =
    "SELECT perms.[class_desc], perms.[permission_name], perms.[state], perms.[minor_id], "
    "sp.[name] AS [grantee_name], sp.principal_id AS [grantee_id], sp.[type] AS [grantee_type] "
    "FROM sys.server_permissions perms "
    "JOIN sys.server_principals sp ON sp.principal_id = perms.grantee_principal_id";

const std::string_view kListDatabasesQuery =
    "SELECT db.database_id, db.[name], db.owner_sid, "
    "COALESCE(SUSER_SNAME(db.owner_sid), '*** Unknown Account ***') AS [owner_name], "
    "db.[compatibility_level], db.[is_read_committed_snapshot_on], db.[recovery_model_desc], "
    "db.[page_verify_option_desc], db.[is_auto_close_on], db.[is_auto_shrink_on], "
    "db.[is_trustworthy_on], db.[snapshot_isolation_state], db.[state_desc] "
    "FROM sys.databases db WHERE db.source_database_id IS NULL";

const std::string_view kListConfigurationsQuery =
    "SELECT CAST(configuration_id AS INT) AS configuration_id, [name], "
    "CAST([value] AS INT) AS [value], CAST(minimum AS INT) AS minimum, "
    "CAST(maximum AS INT) AS maximum, CAST(value_in_use AS INT) AS value_in_use, "
    "[description], is_dynamic, is_advanced FROM sys.configurations";

const std::string_view kListAgentOperatorsQuery =
    "SELECT [id], [name], [email_address] FROM [msdb].[dbo].sysoperators";

const std::string_view kListDatabaseUsersQuery =
    "SELECT dp.[principal_id], dp.[name], dp.[type], "
    "COALESCE(dp.[default_schema_name], '') AS [default_schema_name], dp.[sid] "
    "FROM sys.database_principals dp WHERE dp.[type] IN ('U', 'S', 'G')";

const std::string_view kListDatabaseRoleMembersQuery =
    "SELECT r.[name] AS [role_name], u.[name] AS [member_name], "
    "u.principal_id AS [member_id], u.[type] AS [member_type] "
    "FROM sys.database_role_members drm "
    "JOIN sys.database_principals r ON drm.role_principal_id = r.principal_id "
    "JOIN sys.database_principals u ON drm.member_principal_id = u.principal_id "
    "WHERE r.[type] = 'R'";

// Object names come from the database's own sys.objects and sys.schemas; a
// schema permission names its schema through major_id.
const std::string_view kListDatabasePermissionsQuery =
    "SELECT perms.[class_desc], perms.[permission_name], perms.[state], perms.[minor_id], "
    "dp.[name] AS [grantee_name], dp.principal_id AS [grantee_id], dp.[type] AS [grantee_type], "
    "CASE WHEN perms.[class_desc] = 'SCHEMA' THEN ps.[name] ELSE os.[name] END AS [schema_name], "
    "o.[name] AS [object_name] "
    "FROM sys.database_permissions perms "
    "JOIN sys.database_principals dp ON dp.principal_id = perms.grantee_principal_id "
    "LEFT JOIN sys.objects o ON perms.[class_desc] = 'OBJECT_OR_COLUMN' "
    "AND o.[object_id] = perms.major_id "
    "LEFT JOIN sys.schemas os ON os.schema_id = o.schema_id "
    "LEFT JOIN sys.schemas ps ON perms.[class_desc] = 'SCHEMA' AND ps.schema_id = perms.major_id";

namespace {

Result<void> readMembership(const sqlclient::Rows& row, RoleMembership& m) {
  if (auto e = readString(row, "role_name", m.Role); !e) return e;
  if (auto e = readString(row, "member_name", m.Member); !e) return e;
  if (auto e = readInt(row, "member_id", m.MemberID); !e) return e;
  return readString(row, "member_type", m.MemberType);
}

Result<void> readRoleRow(const Server& server, const sqlclient::Rows& row, Role& r) {
  if (auto e = readInt(row, "principal_id", r.ID); !e) return e;
  if (auto e = readString(row, "name", r.Name); !e) return e;
  if (auto e = readBool(row, "is_fixed_role", r.Fixed); !e) return e;
  r.Common = {&server, true};
  return readString(row, "owner_name", r.Owner);
}

Result<void> readPermission(const sqlclient::Rows& row, PermissionRow& p) {
  if (auto e = readString(row, "class_desc", p.ClassDesc); !e) return e;
  if (auto e = readString(row, "permission_name", p.Permission); !e) return e;
  if (auto e = readString(row, "state", p.State); !e) return e;
  if (auto e = readInt(row, "minor_id", p.MinorID); !e) return e;
  if (auto e = readString(row, "grantee_name", p.Grantee); !e) return e;
  if (auto e = readInt(row, "grantee_id", p.GranteeID); !e) return e;
  return readString(row, "grantee_type", p.GranteeType);
}

}  // namespace

Result<std::vector<Login>> ListLogins(const Server& server) {
  return readAll<Login>(*server.DB, kListLoginsQuery,
                        [&](const sqlclient::Rows& row, Login& l) -> Result<void> {
                          l.Common = {&server, true};
                          return readLogin(row, l);
                        });
}

Result<std::vector<Role>> ListServerRoles(const Server& server) {
  return readAll<Role>(*server.DB, kListServerRolesQuery, [&](const sqlclient::Rows& row, Role& r) {
    return readRoleRow(server, row, r);
  });
}

Result<std::vector<Role>> ListDatabaseRoles(const Server& server, std::string_view database) {
  return readAll<Role>(
      *server.DB, InDatabase(database, kListDatabaseRolesQuery),
      [&](const sqlclient::Rows& row, Role& r) { return readRoleRow(server, row, r); });
}

Result<std::vector<Schema>> ListSchemas(const Server& server, std::string_view database) {
  return readAll<Schema>(*server.DB, InDatabase(database, kListSchemasQuery),
                         [&](const sqlclient::Rows& row, Schema& s) -> Result<void> {
                           if (auto e = readInt(row, "schema_id", s.ID); !e) return e;
                           if (auto e = readString(row, "name", s.Name); !e) return e;
                           s.Common = {&server, true};
                           return readString(row, "owner_name", s.Owner);
                         });
}

Result<std::vector<RoleMembership>> ListServerRoleMembers(const Server& server) {
  return readAll<RoleMembership>(*server.DB, kListServerRoleMembersQuery, readMembership);
}

Result<std::vector<PermissionRow>> ListServerPermissions(const Server& server) {
  return readAll<PermissionRow>(*server.DB, kListServerPermissionsQuery, readPermission);
}

Result<std::vector<DatabaseEntry>> ListDatabases(const Server& server) {
  return readAll<DatabaseEntry>(
      *server.DB, kListDatabasesQuery,
      [&](const sqlclient::Rows& row, DatabaseEntry& entry) -> Result<void> {
        if (auto e = readDatabase(row, entry.DB); !e) return e;
        entry.DB.Common = {&server, true};
        return readString(row, "state_desc", entry.State);
      });
}

Result<std::vector<ServerConfiguration>> ListConfigurations(const Server& server) {
  return readAll<ServerConfiguration>(
      *server.DB, kListConfigurationsQuery,
      [&](const sqlclient::Rows& row, ServerConfiguration& c) -> Result<void> {
        c.server = &server;
        return readConfiguration(row, c);
      });
}

Result<std::vector<AgentOperator>> ListAgentOperators(const Server& server) {
  return readAll<AgentOperator>(*server.DB, kListAgentOperatorsQuery,
                                [&](const sqlclient::Rows& row, AgentOperator& op) -> Result<void> {
                                  if (auto e = readInt(row, "id", op.ID); !e) return e;
                                  if (auto e = readString(row, "name", op.Name); !e) return e;
                                  op.Exists = true;
                                  op.server = &server;
                                  return readString(row, "email_address", op.EmailAddress);
                                });
}

Result<std::vector<DatabaseUser>> ListDatabaseUsers(const Server& server,
                                                    std::string_view database) {
  return readAll<DatabaseUser>(
      *server.DB, InDatabase(database, kListDatabaseUsersQuery),
      [&](const sqlclient::Rows& row, DatabaseUser& u) -> Result<void> {
        if (auto e = readInt(row, "principal_id", u.ID); !e) return e;
        if (auto e = readString(row, "name", u.Name); !e) return e;
        if (auto e = readString(row, "type", u.Type); !e) return e;
        if (auto e = readString(row, "default_schema_name", u.DefaultSchema); !e) return e;
        u.Common = {&server, true};
        return readBytes(row, "sid", u.SID);
      });
}

Result<std::vector<RoleMembership>> ListDatabaseRoleMembers(const Server& server,
                                                            std::string_view database) {
  return readAll<RoleMembership>(*server.DB, InDatabase(database, kListDatabaseRoleMembersQuery),
                                 readMembership);
}

Result<std::vector<PermissionRow>> ListDatabasePermissions(const Server& server,
                                                           std::string_view database) {
  return readAll<PermissionRow>(*server.DB, InDatabase(database, kListDatabasePermissionsQuery),
                                [](const sqlclient::Rows& row, PermissionRow& p) -> Result<void> {
                                  if (auto e = readPermission(row, p); !e) return e;
                                  if (auto e = readString(row, "schema_name", p.Schema); !e)
                                    return e;
                                  return readString(row, "object_name", p.Object);
                                });
}

}  // namespace orvel::vod
