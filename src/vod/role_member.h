// Role membership questions of the server and of one database, as
// `IsServerRoleMember` and `IsDatabaseRoleMember` of Server ask them.
//
// Pure text builders here; the operations are members of Server.
#pragma once

#include <string>
#include <string_view>

namespace orvel::vod {

// The membership query of IsServerRoleMember, with @login and @role bound.
inline constexpr std::string_view kServerRoleMemberQuery =
    "SELECT R.[name] AS role_name, L.[name] AS login_name "
    "FROM sys.server_role_members srm "
    "JOIN sys.server_principals L ON L.principal_id = srm.member_principal_id "
    "JOIN sys.server_principals R ON R.principal_id = srm.role_principal_id "
    "WHERE L.[name] = @login AND R.[name] = @role";

// The membership batch of IsDatabaseRoleMember in `database`, with @role and @user
// bound. It runs on the master pool and returns that connection to master.
[[nodiscard]] std::string databaseRoleMemberQuery(std::string_view database);

}  // namespace orvel::vod
