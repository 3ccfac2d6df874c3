// `orvel export`: an instance's catalog, read with one query per kind (per
// database for the database-scoped kinds), written as one resource file that the
// configuration model reads back as exactly that state.
//
// ReadExport reads what the chosen types need; RenderExport turns it into the
// file's text: a header, then one group per type (in an order in which the
// resources can be applied to an empty server), each headed by a comment, its
// blocks sorted by the names that identify them and given ids made of those names
// (LabelText, numbered when two come out alike). The text depends on nothing but
// the catalog: exporting twice gives the same bytes.
//
// A role is written with its exact members (those SQL Server did not create), a
// fixed role only when it has such members; its memberships are then not written
// again as *_role_member blocks, which would contradict the exact list. Database
// settings are written where they differ from what a new database takes from
// model.
//
// What the resource types cannot declare is listed in comments: denied
// permissions, database and object grants WITH GRANT OPTION, permissions of other
// classes, database owners that map to no login, operators without an address,
// options whose configured value awaits RECONFIGURE. A value the configuration
// syntax cannot express (a double quote, a line break, text the parser would
// normalise) or that the accessors would trim (surrounding white space) makes its
// block go, with a warning naming it.
//
// Thread-safety: ReadExport uses the Server's pools (one thread); RenderExport is
// a pure function.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hclwrite/hclwrite.h"
#include "platform/error.h"
#include "vod/agent.h"
#include "vod/credential.h"
#include "vod/inventory.h"
#include "vod/linked_server.h"
#include "vod/server.h"
#include "vod/trace_flag.h"

namespace orvel::vetra {

// The resource types export writes, in the order of the file's groups.
inline constexpr std::string_view kExportTypes[] = {"configuration",
                                                    "login",
                                                    "server_role",
                                                    "server_role_member",
                                                    "server_permission",
                                                    "database",
                                                    "database_user",
                                                    "database_role",
                                                    "database_role_member",
                                                    "schema",
                                                    "schema_permission",
                                                    "database_permission",
                                                    "object_permission",
                                                    "agent_operator",
                                                    "credential",
                                                    "linked_server",
                                                    "linked_server_login",
                                                    "trace_flag",
                                                    "agent_schedule",
                                                    "agent_job",
                                                    "agent_job_step",
                                                    "agent_alert"};

struct ExportOptions {
  std::set<std::string, std::less<>> Types;  // empty: every type of kExportTypes
  bool IncludeSystem = false;                // also what SQL Server creates itself

  [[nodiscard]] bool Wants(std::string_view type) const;
};

// Parses the --types list ("login,database", blanks around names allowed). An
// unknown name is an error that lists the known ones.
[[nodiscard]] Result<std::set<std::string, std::less<>>> ParseExportTypes(std::string_view list);

struct ExportDatabase {
  vod::DatabaseEntry Entry;
  bool Read = false;  // the database-scoped kinds were read (an online, exported database)
  std::vector<vod::DatabaseUser> Users;
  std::vector<vod::Role> Roles;
  std::vector<vod::RoleMembership> RoleMembers;
  std::vector<vod::Schema> Schemas;
  std::vector<vod::PermissionRow> Permissions;
};

// What one export read.
struct ExportCatalog {
  std::string InstanceName;
  std::vector<vod::Login> Logins;
  std::vector<vod::Role> ServerRoles;
  std::vector<vod::RoleMembership> ServerRoleMembers;
  std::vector<vod::PermissionRow> ServerPermissions;
  std::vector<ExportDatabase> Databases;
  std::vector<vod::ServerConfiguration> Configurations;
  std::vector<vod::AgentOperator> Operators;
  std::vector<vod::Credential> Credentials;
  std::vector<vod::LinkedServer> LinkedServers;
  std::vector<vod::LinkedServerLogin> LinkedServerLogins;
  std::vector<vod::TraceFlagStatus> TraceFlags;
  std::vector<vod::AgentSchedule> AgentSchedules;
  std::vector<vod::AgentJob> AgentJobs;
  std::vector<vod::AgentJobStep> AgentJobSteps;
  std::vector<vod::AgentAlert> AgentAlerts;
};

// Reads the kinds `opts` asks for (and what they depend on: the database list for
// the database-scoped kinds, the logins to name a user's login).
[[nodiscard]] Result<ExportCatalog> ReadExport(const vod::Server& server,
                                               const ExportOptions& opts);

// One object of the catalog as export writes it: the names that identify it (in
// URN order: they sort its group and make its block's id) and its attributes.
struct ExportBlock {
  std::vector<std::string> Keys;
  std::vector<hclwrite::Attr> Attrs;
  // False when no block of the type can declare the object as it stands (an Agent
  // operator without an address): the file leaves it out, a note of its group says
  // why, and --undeclared still knows it is there.
  bool Declarable = true;
};

// The objects of one resource type, in catalog order, and the comments that go
// with them.
struct ExportGroup {
  ExportGroup(std::string_view type, std::string heading)
      : Type(type), Heading(std::move(heading)) {}
  void Add(std::vector<std::string> keys, std::vector<hclwrite::Attr> attrs,
           bool declarable = true) {
    Blocks.push_back({std::move(keys), std::move(attrs), declarable});
  }
  void Note(std::string text) { Notes.push_back(std::move(text)); }

  std::string_view Type;  // one of kExportTypes
  std::string Heading;
  std::vector<ExportBlock> Blocks;
  std::vector<std::string> Notes;
};

// What the catalog holds of every type `opts` wants, one group per type in the
// order of kExportTypes. What SQL Server creates itself (vod/builtin.h) is left
// out unless opts.IncludeSystem. Values the file cannot hold are still here:
// RenderExport leaves their blocks out with a warning.
[[nodiscard]] std::vector<ExportGroup> CollectExport(const ExportCatalog& catalog,
                                                     const ExportOptions& opts);

struct ExportText {
  std::string Text;
  std::vector<std::string> Warnings;  // one line each, names shown escaped
  int Blocks = 0;
};

[[nodiscard]] ExportText RenderExport(const ExportCatalog& catalog, const ExportOptions& opts);

// SQL Server 2019's default of an sp_configure option, or nullopt for an option
// it does not have.
[[nodiscard]] std::optional<std::int64_t> DefaultConfigurationValue(std::string_view name);

}  // namespace orvel::vetra
