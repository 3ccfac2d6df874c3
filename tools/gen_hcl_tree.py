#!/usr/bin/env python3
"""Writes a synthetic orvel configuration directory for benchmarks.

Usage: gen_hcl_tree.py DIR [--files N] [--blocks M] [--seed S] [--realistic]

The tree is a valid configuration: a targets file with target_defaults and one
target per node file, defaults.hcl, role files for every role a target names, node
files named after the targets, the script files that sql_script resources name, and
a folder of extra files (linted, applying to no target) holding the resource types
that processing rejects (agent_job, server_role). Resource files use every resource
type with the attributes its URN needs, comments of all three kinds, heredocs, lists,
depends_on, variables and Windows names written with single backslashes.
Defaults: 2,000 resource files of 50 resource blocks each.

--realistic makes every block look more like a hand-written one: a `tags = { ... }`
object with non-ASCII text and Windows paths, descriptions in other scripts, comments
of all three kinds inside the block, and sql_script resources carrying a T-SQL script
of a dozen lines in a heredoc.
"""
import argparse
import os
import random

ROLES = ["base", "web", "reporting", "etl", "dba"]


def q(s):
    return '"' + s + '"'


PEOPLE = ["Jürgen Müller", "Zoë Ångström", "José Núñez", "Łukasz Wróbel", "Ærøskøbing DBA",
          "Дмитрий Иванов", "山田 太郎", "李小龙", "Σωκράτης", "O'Brien & Søn"]
NOTES = ["Übersicht der Konten", "Données clients (PII) — ne pas exporter",
         "Производственная база", "本番環境のデータベース", "财务报表 2024",
         "naïve café résumé", "ℹ️ monitored 24×7 ✅", "Straße № 5, Größe ≥ 10 µs"]


def realistic(kind, u, i, rnd, attrs):
    """Adds what hand-written configuration has: tags, non-ASCII text, inline comments."""
    tags = ("{\n    owner   = %s // who to ask\n    note    = %s\n    backup  = %s\n"
            "    # cost centre, as finance books it\n    cost    = %d\n"
            "    \"data-class\" = %s /* until the review */\n  }") % (
        q(rnd.choice(PEOPLE)), q(rnd.choice(NOTES)), q("D:\\Backup\\FS%02d\\%s" % (i % 7, u)),
        rnd.randint(1000, 9999), q(rnd.choice(["public", "internal", "confidential"])))
    attrs.append(("tags", tags))
    attrs.append(("description", q("%s — %s" % (rnd.choice(NOTES), rnd.choice(PEOPLE)))))
    if kind == "sql_script":
        script = "\n".join([
            "<<-SQL",
            "    -- %s: nightly check for %s" % (rnd.choice(PEOPLE), u),
            "    SET NOCOUNT ON;",
            "    DECLARE @name sysname = N'T_%s', @owner nvarchar(128) = N'%s';" % (u, rnd.choice(PEOPLE)),
            "    IF NOT EXISTS (SELECT 1 FROM sys.tables t",
            "                   JOIN sys.schemas s ON s.schema_id = t.schema_id",
            "                   WHERE s.name = N'dbo' AND t.name = @name)",
            "    BEGIN",
            "      RAISERROR(N'%s fehlt: %%s', 16, 1, @name);" % rnd.choice(NOTES),
            "    END",
            "    SELECT TOP (10) name, create_date, modify_date",
            "    FROM sys.objects",
            "    WHERE type IN ('U', 'V') AND name LIKE N'T[_]%'",
            "    ORDER BY modify_date DESC;",
            "    SQL"])
        attrs.append(("script", script))
    return attrs


def resource(kind, rid, attrs, comment):
    lines = []
    if comment == 0:
        lines.append("# %s %s" % (kind, rid))
    elif comment == 1:
        lines.append("// %s %s" % (kind, rid))
    else:
        lines.append("/* %s\n   %s */" % (kind, rid))
    lines.append("resource %s %s {" % (q(kind), q(rid)))
    for k, v in attrs:
        lines.append("  %s = %s" % (k, v))
    lines.append("}")
    return "\n".join(lines) + "\n"


def block(kind, i, f, rnd, state, real=False):
    """One resource block of `kind`, unique within file `f` by `i`."""
    u = "f%d_%d" % (f, i)
    c = i % 3
    rid, attrs = plain_attrs(kind, i, u, rnd, state)
    if real:
        attrs = realistic(kind, u, i, rnd, attrs)
    return resource(kind, rid, attrs, c)


def plain_attrs(kind, i, u, rnd, state):
    """The resource id and the attributes its type needs."""
    if kind == "login":
        attrs = [("name", q("CORP\\svc_%s" % u)), ("default_database", q("db_%s" % u)),
                 ("check_policy", "true"), ("disabled", "false")]
        return "login_" + u, attrs
    if kind == "database":
        attrs = [("name", q("db_%s" % u)), ("owner", q("sa")),
                 ("recovery_model", q(rnd.choice(["FULL", "SIMPLE"]))), ("rcsi", "true")]
        state["database"] = "/database/db_%s" % u
        return "db_" + u, attrs
    if kind == "database_user":
        attrs = [("user", q("CORP\\app_%s" % u)), ("database", q("db_%s" % u)),
                 ("login", q("CORP\\app_%s" % u)), ("default_schema", q("dbo"))]
        return "user_" + u, attrs
    if kind == "server_role_member":
        attrs = [("login", q("CORP\\dba_%s" % u)), ("role", q("sysadmin"))]
        return "srm_" + u, attrs
    if kind == "database_role_member":
        attrs = [("database", q("db_%s" % u)), ("user", q("app_%s" % u)),
                 ("role", q("db_datareader"))]
        return "drm_" + u, attrs
    if kind == "server_permission":
        attrs = [("login", q("CORP\\mon_%s" % u)), ("permission", q("VIEW SERVER STATE"))]
        return "sp_" + u, attrs
    if kind == "database_permission":
        attrs = [("database", q("db_%s" % u)), ("user", q("app_%s" % u)),
                 ("permission", q("CONNECT")), ("schema", q("dbo"))]
        return "dp_" + u, attrs
    if kind == "object_permission":
        attrs = [("database", q("db_%s" % u)), ("schema", q("dbo")), ("object", q("T_%s" % u)),
                 ("user", q("app_%s" % u)), ("permission", q("SELECT"))]
        return "op_" + u, attrs
    if kind == "configuration":
        attrs = [("name", q("cfg option %s" % u)), ("value", str(rnd.randint(0, 4096)))]
        return "cfg_" + u, attrs
    if kind == "agent_operator":
        attrs = [("name", q("ops_%s" % u)), ("email", q("ops_%s@example.com" % u))]
        return "op_" + u, attrs
    if kind == "sql_script":
        heredoc = "<<-EOT\n    SELECT name\n    FROM sys.tables\n    WHERE name = 'T_%s'\n    EOT" % u
        attrs = [("script_file", q("script_%d.sql" % (i % 10))), ("test_query", heredoc),
                 ("expected_rows", "1"), ("owner_path", q("C:\\data\\%s" % u))]
        if "database" in state:
            attrs.append(("depends_on", "[%s]" % q(state["database"])))
        return "script_" + u, attrs
    if kind == "agent_job":
        return "job_" + u, [("job_name", q("Nightly %s" % u))]
    if kind == "server_role":
        return "role_" + u, [("name", q("custom_%s" % u))]
    raise ValueError(kind)


TARGET_KINDS = ["login", "database", "database_user", "server_role_member",
                "database_role_member", "server_permission", "database_permission",
                "object_permission", "configuration", "agent_operator", "sql_script"]
EXTRA_KINDS = TARGET_KINDS + ["agent_job", "server_role"]


def resource_file(f, blocks, kinds, rnd, real=False):
    parts = ["# synthetic resource file %d\n\nvariable \"env_%d\" {\n  value = \"bench\"\n}\n" % (f, f)]
    state = {}
    for i in range(blocks):
        parts.append(block(kinds[(f + i) % len(kinds)], i, f, rnd, state, real))
    return "\n".join(parts)


def write(root, rel, text):
    path = os.path.join(root, *rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("dir")
    ap.add_argument("--files", type=int, default=2000)
    ap.add_argument("--blocks", type=int, default=50)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--realistic", action="store_true",
                    help="tags, non-ASCII text, inline comments and T-SQL heredocs in every file")
    args = ap.parse_args()
    rnd = random.Random(args.seed)
    root = args.dir

    # 2 defaults, 5 roles, 20 extra files; the rest are node files.
    extras = min(20, max(0, args.files - 7))
    nodes = max(0, args.files - 7 - extras)
    targets = ["target_defaults {\n  roles = [\"base\"]\n  connect_timeout = 30\n}\n"]
    for n in range(nodes):
        name = "SQL%04d" % n
        roles = [ROLES[0], ROLES[1 + n % (len(ROLES) - 1)]]
        targets.append("target %s {\n  fqdn = %s\n  roles = [%s]\n  dial_timeout = \"5\"\n}\n" % (
            q(name), q(name + ".corp.example.com,1433"), ", ".join(q(r) for r in roles)))
    write(root, "targets.hcl", "\n".join(targets))

    f = 0
    for rel in ["default.hcl", "defaults.hcl"] + ["roles/%s.hcl" % r for r in ROLES]:
        write(root, rel, resource_file(f, args.blocks, TARGET_KINDS, rnd, args.realistic))
        f += 1
    for n in range(nodes):
        write(root, "nodes/SQL%04d.hcl" % n, resource_file(f, args.blocks, TARGET_KINDS, rnd, args.realistic))
        f += 1
    for e in range(extras):
        write(root, "extra/more_%02d.hcl" % e, resource_file(f, args.blocks, EXTRA_KINDS, rnd, args.realistic))
        f += 1
    for s in range(10):
        write(root, "scripts/script_%d.sql" % s, "SELECT 1;\n")


if __name__ == "__main__":
    main()
