// The undeclared report of `test --undeclared` and `apply --undeclared`: every
// object of a managed type that a server holds and that no resource of the target
// declares. It is read-only: nothing is ever run for what it finds.
//
// The inventory is export's own: ReadExport reads the catalog (one query per kind,
// per database for the database-scoped kinds, on the target's connection) and
// CollectExport turns it into the objects of each type, without what SQL Server
// creates itself (vod/builtin.h, the one definition both use). Each object's URN
// is built from its identifying names by the rule of its type (FormatURN), so an
// object is declared exactly when the target's resource map holds that URN: the
// names compared as URNs compare them (lower case), a block with ensure = "absent"
// declaring its object like any other. A role block with a `members` list
// declares each listed membership as well.
//
// Adding a type: export reads and collects it (export_file.cpp), FormatURN knows
// its URN, and kUndeclaredKinds gets one row: the export type name, the noun of the
// console line, the attributes that identify an object and the text that names it.
//
// Thread-safety: FindUndeclared uses the Server's pools (one thread at a time); the
// other functions are pure.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "vetra/export_file.h"
#include "vetra/resource_map.h"

namespace orvel::vetra {

// One object found on the server that no resource declares.
struct UndeclaredObject {
  std::string Type;  // the resource type that would declare it ("login")
  std::string URN;
  // The attributes that identify it and their values, in the kind's order.
  std::vector<std::pair<std::string, std::string>> Names;
  std::string Text;  // the console line without the instance: "Undeclared login: 'x'"
};

struct UndeclaredReport {
  std::vector<UndeclaredObject> Objects;  // kind by kind, each sorted by its names
  // What could not be looked at (a database that is not online), one line each.
  std::vector<std::string> Warnings;
};

struct UndeclaredOptions {
  std::set<std::string, std::less<>> Types;  // export type names; empty: every kind
  std::vector<std::string> Ignore;           // URN patterns (MatchURNPattern)
};

// One managed kind of object.
struct UndeclaredKind {
  std::string_view Type;                    // export's type name, the resource type
  std::span<const std::string_view> Names;  // the identifying attributes, URN inputs
  // The text after "Undeclared ": the noun and the names, from the object's
  // attributes (every value as text).
  std::string (*Describe)(const std::map<std::string, std::string>& attrs);
};

// Every kind, in the order of the report.
[[nodiscard]] std::span<const UndeclaredKind> UndeclaredKinds();

// Whether `urn` matches `pattern`: `*` stands for any run of characters (none
// included), everything else for itself; the pattern is lower-cased first, as
// URNs are.
[[nodiscard]] bool MatchURNPattern(std::string_view pattern, std::string_view urn);

// The URNs a target's resources declare: every key of the map, and for a
// server_role or database_role block with a `members` list of strings, the URN of
// each listed membership.
[[nodiscard]] std::set<std::string, std::less<>> DeclaredURNs(const ResourceMap& map);

// The catalog's objects of the kinds `opts` asks for that `declared` does not hold
// and no pattern of opts.Ignore matches.
[[nodiscard]] UndeclaredReport CompareUndeclared(const ExportCatalog& catalog,
                                                 const std::set<std::string, std::less<>>& declared,
                                                 const UndeclaredOptions& opts);

// Reads the inventory of `server` (the kinds opts asks for) and compares it with
// `map`. A failed read is wrapped "undeclared".
[[nodiscard]] Result<UndeclaredReport> FindUndeclared(const vod::Server& server,
                                                      const ResourceMap& map,
                                                      const UndeclaredOptions& opts);

}  // namespace orvel::vetra
