// Handlers of the schema type (a schema of one database with its owner) and the
// schema_permission type (a database user holds a permission on a schema).
//
// CREATE SCHEMA must be the first statement of its batch, so every schema
// statement is sent alone in the schema's database. The built-in schemas are
// never created or dropped, and a schema permission is checked against SQL
// Server's list before anything is sent.
//
// Thread-safety: as every handler (one block, one Server, one thread).
#pragma once

#include "platform/error.h"
#include "vetra/process_result.h"
#include "vetra/resource_block.h"

namespace orvel::vetra {

[[nodiscard]] ProcessResult processSchema(ResourceBlock rb, const vod::Server& server, bool apply);
[[nodiscard]] ProcessResult processSchemaPermission(ResourceBlock rb, const vod::Server& server,
                                                    bool apply);

// The checks of a schema or schema_permission block that need no catalog (also run
// over a whole target before its first resource).
[[nodiscard]] Result<void> CheckSchemaDeclaration(const ResourceBlock& rb);

}  // namespace orvel::vetra
