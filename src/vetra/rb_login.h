// Handler of the login type: a server login (a Windows login when its name holds
// a backslash, else a SQL Server login whose password comes from the vault),
// created, dropped, enabled or disabled, with its policy, expiration and default
// database settings.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include <string_view>

#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processLogin(ResourceBlock rb, const vod::Server& server, bool apply);

// Checks a declared `sid`: a T-SQL binary literal, 0x and an even number of
// hexadecimal digits, one to 85 bytes. It is written into CREATE LOGIN as it
// stands, so nothing else may pass.
[[nodiscard]] Result<void> checkSidLiteral(std::string_view sid, const ResourceBlock& rb);
// The test of checkSidLiteral alone.
[[nodiscard]] bool isSidLiteral(std::string_view sid);

}  // namespace orvel::vetra
