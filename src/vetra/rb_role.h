// Handlers of the server_role and database_role types: a role that exists (or
// not) with a declared owner and, when `members` is written, exactly the declared
// members.
//
// An exact list never locks anyone out: principals SQL Server creates itself
// (vod/builtin.h, the definition export uses too) are outside the list and never
// removed, and a declaration that would remove the login orvel is connected as
// (in a database: that login's user) is an error before anything is sent. Fixed
// roles can only have their members declared; `public` cannot be declared.
//
// The checks that need no catalog (CheckRoleDeclaration) and the one that reads
// the connected login's memberships (CheckConnectedMember) are also run over a
// whole target before its first resource (target_rules.h).
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include <string>
#include <vector>

#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processServerRole(ResourceBlock rb, const vod::Server& server,
                                              bool apply);
[[nodiscard]] ProcessResult processDatabaseRole(ResourceBlock rb, const vod::Server& server,
                                                bool apply);

// What a server_role or database_role block declares, read and checked without
// the catalog.
struct RoleDeclaration {
  std::string Database;  // database_role only
  std::string Name;
  std::string Owner;  // empty: not declared
  bool HasMembers = false;
  std::vector<std::string> Members;  // trimmed, in declared order, repeats dropped
};

// Reads and checks a server_role or database_role block: attribute names, the
// name, `public`, a fixed role declared with an owner or ensure absent, the
// members list. The errors name the resource and its file.
[[nodiscard]] Result<RoleDeclaration> CheckRoleDeclaration(const ResourceBlock& rb);

// Ok unless applying the declaration would take the connected login (or its user
// in the role's database) out of the role; reads the role from the catalog.
[[nodiscard]] Result<void> CheckConnectedMember(const ResourceBlock& rb,
                                                const RoleDeclaration& decl,
                                                const vod::Server& server);

}  // namespace orvel::vetra
