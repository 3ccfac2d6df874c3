#!/usr/bin/env python3
"""Writes a synthetic orvel configuration directory for benchmarks.

Usage: gen_hcl_tree.py DIR [--files N] [--blocks M] [--seed S]

The tree is a valid configuration: a targets file with target_defaults and one
target per node file, defaults.hcl, role files for every role a target names, node
files named after the targets, the script files that sql_script resources name, and
a folder of extra files (linted, applying to no target) holding the resource types
that processing rejects (agent_job, server_role). Resource files use every resource
type with the attributes its URN needs, comments of all three kinds, heredocs, lists,
depends_on, variables and Windows names written with single backslashes.
Defaults: 2,000 resource files of 50 resource blocks each.
"""
import argparse
import os
import random

ROLES = ["base", "web", "reporting", "etl", "dba"]


def q(s):
    return '"' + s + '"'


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


def block(kind, i, f, rnd, state):
    """One resource block of `kind`, unique within file `f` by `i`."""
    u = "f%d_%d" % (f, i)
    c = i % 3
    if kind == "login":
        attrs = [("name", q("CORP\\svc_%s" % u)), ("default_database", q("db_%s" % u)),
                 ("check_policy", "true"), ("disabled", "false")]
        return resource(kind, "login_" + u, attrs, c)
    if kind == "database":
        attrs = [("name", q("db_%s" % u)), ("owner", q("sa")),
                 ("recovery_model", q(rnd.choice(["FULL", "SIMPLE"]))), ("rcsi", "true")]
        state["database"] = "/database/db_%s" % u
        return resource(kind, "db_" + u, attrs, c)
    if kind == "database_user":
        attrs = [("user", q("CORP\\app_%s" % u)), ("database", q("db_%s" % u)),
                 ("login", q("CORP\\app_%s" % u)), ("default_schema", q("dbo"))]
        return resource(kind, "user_" + u, attrs, c)
    if kind == "server_role_member":
        attrs = [("login", q("CORP\\dba_%s" % u)), ("role", q("sysadmin"))]
        return resource(kind, "srm_" + u, attrs, c)
    if kind == "database_role_member":
        attrs = [("database", q("db_%s" % u)), ("user", q("app_%s" % u)),
                 ("role", q("db_datareader"))]
        return resource(kind, "drm_" + u, attrs, c)
    if kind == "server_permission":
        attrs = [("login", q("CORP\\mon_%s" % u)), ("permission", q("VIEW SERVER STATE"))]
        return resource(kind, "sp_" + u, attrs, c)
    if kind == "database_permission":
        attrs = [("database", q("db_%s" % u)), ("user", q("app_%s" % u)),
                 ("permission", q("CONNECT")), ("schema", q("dbo"))]
        return resource(kind, "dp_" + u, attrs, c)
    if kind == "object_permission":
        attrs = [("database", q("db_%s" % u)), ("schema", q("dbo")), ("object", q("T_%s" % u)),
                 ("user", q("app_%s" % u)), ("permission", q("SELECT"))]
        return resource(kind, "op_" + u, attrs, c)
    if kind == "configuration":
        attrs = [("name", q("cfg option %s" % u)), ("value", str(rnd.randint(0, 4096)))]
        return resource(kind, "cfg_" + u, attrs, c)
    if kind == "agent_operator":
        attrs = [("name", q("ops_%s" % u)), ("email", q("ops_%s@example.com" % u))]
        return resource(kind, "op_" + u, attrs, c)
    if kind == "sql_script":
        heredoc = "<<-EOT\n    SELECT name\n    FROM sys.tables\n    WHERE name = 'T_%s'\n    EOT" % u
        attrs = [("script_file", q("script_%d.sql" % (i % 10))), ("test_query", heredoc),
                 ("expected_rows", "1"), ("owner_path", q("C:\\data\\%s" % u))]
        if "database" in state:
            attrs.append(("depends_on", "[%s]" % q(state["database"])))
        return resource(kind, "script_" + u, attrs, c)
    if kind == "agent_job":
        return resource(kind, "job_" + u, [("job_name", q("Nightly %s" % u))], c)
    if kind == "server_role":
        return resource(kind, "role_" + u, [("name", q("custom_%s" % u))], c)
    raise ValueError(kind)


TARGET_KINDS = ["login", "database", "database_user", "server_role_member",
                "database_role_member", "server_permission", "database_permission",
                "object_permission", "configuration", "agent_operator", "sql_script"]
EXTRA_KINDS = TARGET_KINDS + ["agent_job", "server_role"]


def resource_file(f, blocks, kinds, rnd):
    parts = ["# synthetic resource file %d\n\nvariable \"env_%d\" {\n  value = \"bench\"\n}\n" % (f, f)]
    state = {}
    for i in range(blocks):
        parts.append(block(kinds[(f + i) % len(kinds)], i, f, rnd, state))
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
        write(root, rel, resource_file(f, args.blocks, TARGET_KINDS, rnd))
        f += 1
    for n in range(nodes):
        write(root, "nodes/SQL%04d.hcl" % n, resource_file(f, args.blocks, TARGET_KINDS, rnd))
        f += 1
    for e in range(extras):
        write(root, "extra/more_%02d.hcl" % e, resource_file(f, args.blocks, EXTRA_KINDS, rnd))
        f += 1
    for s in range(10):
        write(root, "scripts/script_%d.sql" % s, "SELECT 1;\n")


if __name__ == "__main__":
    main()
