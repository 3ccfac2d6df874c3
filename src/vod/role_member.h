// Role membership questions of the server and of one database, as
// `IsServerRoleMember` and `IsDatabaseRoleMember` ask them on a Server.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace orvel::vod {

class Server;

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

// The catalog reader (common.h).
[[nodiscard]] Result<bool> IsServerRoleMember(const Server& server, std::string_view login,
                                              std::string_view role);
[[nodiscard]] Result<bool> IsDatabaseRoleMember(const Server& server, std::string_view database,
                                                std::string_view role, std::string_view user);

}  // namespace orvel::vod
