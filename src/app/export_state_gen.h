// A seeded generator of simulated instances with a rich catalog, for the export
// round-trip tests and the export benchmark: every kind export writes, in every
// state (granted, WITH GRANT OPTION, denied), with names holding "]", "'", "$",
// "%", non-ASCII letters and backslashes, and a few names the configuration
// syntax cannot hold (a double quote, a line break).
//
// The same seed gives the same state. Test-only code.
#pragma once

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvel::app::testing {

struct GenSize {
  int sqlLogins = 40;
  int windowsLogins = 20;
  int databases = 6;
  int usersPerDatabase = 8;
  int objectsPerDatabase = 6;
  bool unwritable = true;  // add names the syntax cannot hold
};

class StateGen {
 public:
  explicit StateGen(std::uint32_t seed) : rng_(seed) {}

  // One instance "sql01\PROD" (machine SQL01) as a state file's JSON text.
  std::string Generate(const GenSize& size) {
    using nlohmann::json;
    json inst = {{"host", "sql01"},
                 {"instance", "PROD"},
                 {"machine_name", "SQL01"},
                 {"domain", "CORP"},
                 {"login", "CORP\\orvel"}};
    std::vector<std::string> logins;
    json jl = json::array();
    jl.push_back({{"name", "sa"}, {"disabled", pick(2) == 0}});
    for (int i = 0; i < size.sqlLogins; ++i) {
      std::string name = awkward(i);
      logins.push_back(name);
      const bool policy = pick(3) != 0;
      json l = {{"name", name},
                {"type", "S"},
                {"disabled", pick(5) == 0},
                {"check_policy", policy},
                {"check_expiration", policy && pick(2) == 0}};
      jl.push_back(l);
    }
    for (int i = 0; i < size.windowsLogins; ++i) {
      std::string name = "CORP\\" + awkward(i + 1000);
      logins.push_back(name);
      jl.push_back(
          {{"name", name}, {"type", pick(4) == 0 ? "G" : "U"}, {"disabled", pick(9) == 0}});
    }
    if (size.unwritable) {
      jl.push_back({{"name", "say \"hi\""}, {"type", "S"}});
      jl.push_back({{"name", "two\nlines"}, {"type", "S"}});
    }
    std::vector<std::string> dbNames;
    // No "}" in database names: FreeTDS cannot take one in the connection setting
    // with which the permission handlers open a database.
    for (int d = 0; d < size.databases; ++d) {
      std::string name = "db " + awkward(d + 2000);
      std::replace(name.begin(), name.end(), '}', ')');
      dbNames.push_back(name);
    }
    // Default databases point at master or a generated database.
    for (std::size_t i = 1; i < jl.size(); ++i) {
      if (pick(3) == 0 && !dbNames.empty())
        jl[i]["default_database"] = dbNames[pick(dbNames.size())];
    }
    inst["logins"] = jl;

    json roles = json::array();
    for (const char* role : {"sysadmin", "dbcreator", "securityadmin", "processadmin"}) {
      roles.push_back({{"name", role}, {"members", sample(logins, 3)}});
    }
    roles.push_back({{"name", "monitoring ]'"}, {"owner", "sa"}, {"members", sample(logins, 4)}});
    inst["server_roles"] = roles;

    json sperms = json::array();
    const char* serverPerms[] = {"VIEW SERVER STATE", "VIEW ANY DEFINITION", "ALTER ANY LOGIN",
                                 "CREATE ANY DATABASE", "ALTER TRACE"};
    for (const char* perm : serverPerms) {
      for (const std::string& g : sample(logins, 4)) {
        sperms.push_back({{"grantee", g}, {"permission", perm}, {"state", state()}});
      }
    }
    inst["server_permissions"] = sperms;

    json dbs = json::array();
    const char* models[] = {"FULL", "SIMPLE", "BULK_LOGGED"};
    for (int d = 0; d < size.databases; ++d) {
      json db = {{"name", dbNames[d]},
                 {"owner", pick(3) == 0 ? std::string("sa") : logins[pick(logins.size())]},
                 {"recovery_model", models[pick(3)]},
                 {"read_committed_snapshot", pick(2) == 0}};
      std::vector<std::string> schemas = {"dbo", "s" + awkward(d + 3000)};
      db["schemas"] = json::array({{{"name", schemas[1]}, {"owner", "dbo"}}});
      json users = json::array();
      std::vector<std::string> userNames;
      for (const std::string& login : sample(logins, size.usersPerDatabase)) {
        std::string user = pick(2) == 0 ? login : "u " + awkward(static_cast<int>(pick(5000)));
        if (!unique(userNames, user)) continue;
        json u = {{"name", user}, {"login", login}};
        if (login.find('\\') == std::string::npos || pick(2) == 0) {
          u["default_schema"] = schemas[pick(schemas.size())];
        }
        users.push_back(u);
      }
      db["users"] = users;
      json droles = json::array();
      for (const char* role : {"db_datareader", "db_datawriter", "db_owner"}) {
        droles.push_back({{"name", role}, {"members", sample(userNames, 3)}});
      }
      droles.push_back({{"name", "readers ]" + awkward(d)},
                        {"owner", "dbo"},
                        {"members", sample(userNames, 3)}});
      db["roles"] = droles;
      json objects = json::array();
      std::vector<std::pair<std::string, std::string>> objectNames;
      const char* types[] = {"U", "V", "P", "FN"};
      for (int o = 0; o < size.objectsPerDatabase; ++o) {
        std::string schema = schemas[pick(schemas.size())];
        std::string name = "o" + std::to_string(o) + " " + awkward(o + 4000);
        objects.push_back({{"schema", schema}, {"name", name}, {"type", types[o % 4]}});
        objectNames.emplace_back(schema, name);
      }
      db["objects"] = objects;
      json perms = json::array();
      for (const char* perm : {"CREATE TABLE", "VIEW DEFINITION", "CREATE PROCEDURE"}) {
        for (const std::string& g : sample(userNames, 2)) {
          perms.push_back({{"grantee", g}, {"permission", perm}, {"state", state()}});
        }
      }
      for (const auto& [schema, name] : objectNames) {
        for (const char* perm : {"SELECT", "EXECUTE", "INSERT"}) {
          for (const std::string& g : sample(userNames, 1)) {
            perms.push_back({{"grantee", g},
                             {"permission", perm},
                             {"schema", schema},
                             {"object", name},
                             {"state", state()}});
          }
        }
      }
      for (const char* perm : {"SELECT", "EXECUTE"}) {
        for (const std::string& g : sample(userNames, 1)) {
          perms.push_back(
              {{"grantee", g}, {"permission", perm}, {"schema", schemas[1]}, {"state", state()}});
        }
      }
      db["permissions"] = perms;
      const int levels[] = {130, 140, 150};
      db["compatibility_level"] = levels[pick(3)];
      db["page_verify"] = pick(5) == 0 ? "TORN_PAGE_DETECTION" : "CHECKSUM";
      db["auto_shrink"] = pick(4) == 0;
      db["trustworthy"] = pick(4) == 0;
      dbs.push_back(db);
    }
    if (size.unwritable) dbs.push_back({{"name", "quote\"db"}, {"owner", "sa"}});
    inst["databases"] = dbs;

    inst["configurations"] = json::array(
        {{{"name", "cost threshold for parallelism"}, {"value", 50}, {"value_in_use", 50}},
         {{"name", "max server memory (MB)"}, {"value", 4096}, {"value_in_use", 8192}},
         {{"name", "backup compression default"}, {"value", static_cast<int>(pick(2))}}});
    json ops = json::array();
    std::string firstOperator;
    for (int i = 0; i < 3; ++i) {
      const std::string opName = "ops " + awkward(i + 6000);
      if (i == 0) firstOperator = opName;
      ops.push_back(
          {{"name", opName}, {"email_address", "team" + std::to_string(i) + "@example.com"}});
    }
    ops.push_back({{"name", "no address"}, {"email_address", nullptr}});
    inst["operators"] = ops;

    json creds = json::array();
    for (int i = 0; i < 2; ++i) {
      creds.push_back(
          {{"name", "cred " + awkward(i + 7000)}, {"identity", "CORP\\" + awkward(i + 7100)}});
    }
    inst["credentials"] = creds;
    json linkedLogins = json::array({{{"uses_self", true}}});
    if (!logins.empty()) {
      linkedLogins.push_back({{"local_login", logins[pick(logins.size())]},
                              {"uses_self", false},
                              {"remote_name", awkward(7200)}});
    }
    inst["linked_servers"] =
        json::array({{{"name", "LS " + awkward(7300)},
                      {"product", ""},
                      {"provider", "MSOLEDBSQL"},
                      {"data_source", "srv" + std::to_string(pick(100))},
                      {"catalog", awkward(7400)},
                      {"rpc_out", pick(2) == 0},
                      {"query_timeout", static_cast<int>(pick(60))},
                      {"logins", linkedLogins}},
                     {{"name", "SQL" + std::to_string(pick(100))}, {"product", "SQL Server"}}});
    inst["trace_flags"] = json::array({1222, 3226});
    const std::string scheduleName = "sched " + awkward(7500);
    inst["schedules"] = json::array({{{"name", scheduleName},
                                      {"freq_type", 8},
                                      {"freq_interval", 1 + static_cast<int>(pick(127))},
                                      {"freq_recurrence_factor", 1 + static_cast<int>(pick(3))},
                                      {"freq_subday_type", 1},
                                      {"active_start_time", 230000}},
                                     {{"name", "every 15 minutes"},
                                      {"freq_type", 4},
                                      {"freq_interval", 1},
                                      {"freq_subday_type", 4},
                                      {"freq_subday_interval", 15},
                                      {"active_end_time", 180000}}});
    inst["jobs"] = json::array(
        {{{"name", "job " + awkward(7600)},
          {"description", "backs up " + awkward(7700)},
          {"notify_level_email", 2},
          {"notify_email_operator", firstOperator},
          {"schedules", json::array({scheduleName})},
          {"steps",
           json::array({{{"step_name", "full " + awkward(7800)},
                         {"command", "BACKUP DATABASE [x] TO DISK = N'" + awkward(7900) + "'"},
                         {"database_name", "master"},
                         {"on_success_action", 3}},
                        {{"step_name", "cleanup"},
                         {"subsystem", "CmdExec"},
                         {"command", "del c:\\backup\\old"}}})}},
         {{"name", "syspolicy_purge_history"}, {"category", "[Uncategorized (Local)]"}}});
    inst["alerts"] = json::array({{{"name", "Severity 17"},
                                   {"severity", 17},
                                   {"delay_between_responses", 60},
                                   {"include_event_description", 1},
                                   {"email_operators", json::array({firstOperator})}},
                                  {{"name", "Error " + awkward(8000)}, {"message_id", 823}}});
    return json{{"instances", json::array({inst})}}.dump();
  }

 private:
  std::uint64_t pick(std::uint64_t n) { return n == 0 ? 0 : rng_() % n; }

  // A name unique to i, with an awkward part chosen by the seed.
  std::string awkward(int i) {
    static const char* kParts[] = {"app",     "O'Brien", "a]b",     "Zoë",     "Łódź",
                                   "東京",    "Пётр",    "back\\x", "two\\\\", "c${x}",
                                   "100%{y}", "[x]]",    "dollar$", "tab\tin", "plain"};
    return std::string(kParts[pick(std::size(kParts))]) + "_" + std::to_string(i);
  }

  const char* state() {
    const std::uint64_t r = pick(10);
    return r < 6 ? "G" : r < 8 ? "W" : "D";
  }

  static bool unique(std::vector<std::string>& seen, const std::string& s) {
    for (const std::string& x : seen) {
      if (x == s) return false;
    }
    seen.push_back(s);
    return true;
  }

  std::vector<std::string> sample(const std::vector<std::string>& from, std::size_t n) {
    std::set<std::size_t> picked;
    for (std::size_t k = 0; k < n * 2 && picked.size() < n && !from.empty(); ++k) {
      picked.insert(pick(from.size()));
    }
    std::vector<std::string> out;
    for (std::size_t i : picked) out.push_back(from[i]);
    return out;
  }

  std::mt19937 rng_;
};

}  // namespace orvel::app::testing
