#!/usr/bin/env bash
# The built orvel's SQL Server Agent resources against a live `sqlsim serve` in a
# private Kerberos realm, over unixODBC and FreeTDS: a nightly backup job with two
# steps and a schedule that notifies an existing operator, and the alerts of the
# severities 17 to 25 mailed to it. Checked: the whole console of `test -v` and of
# `apply --confirm`, a clean `test` after it, a step's command changed on the server
# (through isql) reported and put back, the audit records and msdb's end state, read
# with ordinary SELECTs over ODBC.
#
#   agent_e2e_test.sh ORVEL_BINARY SQLSIM_BINARY
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
e2e_begin agent-e2e "$1" "$2"

cat >"$WORK/state.json" <<'JSON'
{"instances": [
  {"host": "sql01", "machine_name": "SQL01", "domain": "TEST", "login": "TEST\\user",
   "logins": [{"name": "sa"}],
   "databases": [{"name": "Sales"}],
   "operators": [{"name": "DBA Team", "email_address": "dba@example.com"}]}
]}
JSON

mkdir -p "$WORK/estate" "$WORK/run"
{
  cat <<'HCL'
resource "agent_schedule" "Nightly 01:00" {
  frequency  = "daily"
  start_time = "01:00:00"
}
resource "agent_job" "backup" {
  job_name              = "Nightly backup"
  owner                 = "sa"
  category              = "Database Maintenance"
  notify_email_operator = "DBA Team"
  notify_level_email    = "on_failure"
  schedules             = ["Nightly 01:00"]
}
resource "agent_job_step" "full" {
  job_name          = "Nightly backup"
  step_id           = 1
  database          = "master"
  on_success_action = "next_step"
  command           = <<-SQL
    BACKUP DATABASE [Sales] TO DISK = N'D:\Backup\Sales.bak' WITH INIT;
  SQL
}
resource "agent_job_step" "verify" {
  job_name = "Nightly backup"
  step_id  = 2
  command  = "RESTORE VERIFYONLY FROM DISK = N'D:\Backup\Sales.bak';"
}
HCL
  for s in 17 18 19 20 21 22 23 24 25; do
    printf 'resource "agent_alert" "Severity %s" {\n  severity                = %s\n  delay_between_responses = 60\n  notify_email_operators  = ["DBA Team"]\n}\n' "$s" "$s"
  done
} >"$WORK/estate/defaults.hcl"

cat >"$WORK/inside.sh" <<'INSIDE'
. "$E2E_LIB"
cd "$WORK/run"
printf 'target "sql01" {\n  fqdn = "127.0.0.1:%s"\n}\n' "$SQLSIM_PORT" >"$WORK/estate/targets.hcl"
run() { env -u USERDOMAIN "$ORVEL" --path "$WORK/estate" "$@" </dev/null 2>&1 | tr -d '\r'; }

full="BACKUP DATABASE [Sales] TO DISK = N''D:\\Backup\\Sales.bak'' WITH INIT;"
statements="EXEC msdb.dbo.sp_add_schedule @schedule_name = N'Nightly 01:00', @freq_type = 4, @freq_interval = 1, @freq_subday_type = 1, @freq_subday_interval = 0, @freq_recurrence_factor = 0, @active_start_time = 10000;
EXEC msdb.dbo.sp_add_job @job_name = N'Nightly backup', @category_name = N'Database Maintenance', @owner_login_name = N'sa', @notify_level_email = 2, @notify_email_operator_name = N'DBA Team';
EXEC msdb.dbo.sp_add_jobserver @job_name = N'Nightly backup', @server_name = N'(local)';
EXEC msdb.dbo.sp_attach_schedule @job_name = N'Nightly backup', @schedule_name = N'Nightly 01:00';
EXEC msdb.dbo.sp_add_jobstep @job_name = N'Nightly backup', @step_name = N'full', @step_id = 1, @command = N'$full', @database_name = N'master', @on_success_action = 3;
EXEC msdb.dbo.sp_add_jobstep @job_name = N'Nightly backup', @step_name = N'verify', @step_id = 2, @command = N'RESTORE VERIFYONLY FROM DISK = N''D:\\Backup\\Sales.bak'';';"
for s in 17 18 19 20 21 22 23 24 25; do
  statements+="
EXEC msdb.dbo.sp_add_alert @name = N'Severity $s', @severity = $s, @delay_between_responses = 60;
EXEC msdb.dbo.sp_add_notification @alert_name = N'Severity $s', @operator_name = N'DBA Team', @notification_method = 1;"
done
got=$(run test -v)
# Every statement is shown after the line of its difference.
expect "test -v statements" "$statements" "$(sed -n 's/^\[SQL01\] SQL: //p' <<<"$got")"
expect "test -v differences" "[SQL01] Agent Schedule: 'Nightly 01:00' is absent; should be PRESENT
[SQL01] Agent Job: 'Nightly backup' is absent; should be PRESENT
[SQL01] Agent Job: 'Nightly backup' runs on no server; should run on the local one
[SQL01] Agent Job: 'Nightly backup' schedule 'Nightly 01:00' is detached; should be ATTACHED
[SQL01] Agent Job Step: 'full' of job 'Nightly backup' is absent; should be PRESENT
[SQL01] Agent Job Step: 'verify' of job 'Nightly backup' is absent; should be PRESENT
$(for s in 17 18 19 20 21 22 23 24 25; do echo "[SQL01] Agent Alert: 'Severity $s' is absent; should be PRESENT
[SQL01] Agent Alert: 'Severity $s' e-mail to operator 'DBA Team' is absent; should be PRESENT"; done)" \
  "$(grep '^\[SQL01\] Agent' <<<"$got")"
expect "test -v ends" "Tested: Targets: 1  Total Rules: 13
Done." "$(tail -n 2 <<<"$got")"

differences=$(grep '^\[SQL01\] Agent' <<<"$got")
got=$(run apply --confirm)
expect "apply" "Apply: true
Processing 1 target from 'targets.hcl'
$differences
Done." "$got"

clean="Processing 1 target from 'targets.hcl'
Tested: Targets: 1  Total Rules: 13
Done."
expect "test after apply" "$clean" "$(run test)"

# msdb as ordinary SELECTs see it.
query() { printf '%s\n' "$1" | isql -b -d'|' -c "$SQLSIM_DSN" | sed -n '/^[A-Za-z0-9]/p' | tr -d '\r' | sed 's/ *|/|/g; s/ *$//'; }
expect "jobs" "name|enabled|owner|category
Nightly backup|1|sa|Database Maintenance" \
  "$(query "SELECT j.name, j.enabled, SUSER_SNAME(j.owner_sid) AS owner, c.name AS category FROM msdb.dbo.sysjobs j JOIN msdb.dbo.syscategories c ON c.category_id = j.category_id")"
expect "steps" "step_id|step_name|subsystem|database_name
1|full|TSQL|master
2|verify|TSQL|msdb" \
  "$(query "SELECT s.step_id, s.step_name, s.subsystem, s.database_name FROM msdb.dbo.sysjobsteps s ORDER BY s.step_id")"
expect "alerts" "$(printf 'severity|operator\n'; for s in 17 18 19 20 21 22 23 24 25; do echo "$s|DBA Team"; done)" \
  "$(query "SELECT a.severity, o.name AS operator FROM msdb.dbo.sysalerts a JOIN msdb.dbo.sysnotifications n ON n.alert_id = a.id JOIN msdb.dbo.sysoperators o ON o.id = n.operator_id ORDER BY a.severity")"

# Someone edits a step on the server: test says the command differs (its texts at -v),
# apply puts it back.
printf '%s\n' "EXEC msdb.dbo.sp_update_jobstep @job_name = N'Nightly backup', @step_id = 2, @command = N'SELECT 1';" |
  isql -b "$SQLSIM_DSN" >/dev/null || fail "isql could not change the step"
expect "drift" "Processing 1 target from 'targets.hcl'
[SQL01] Agent Job Step: 'verify' of job 'Nightly backup' command differs
Tested: Targets: 1  Total Rules: 13
Done." "$(run test)"
got=$(run test -v)
grep -qF "[SQL01] Agent Job Step: 'verify' of job 'Nightly backup' command on the server:
SELECT 1" <<<"$got" || fail "test -v shows no server text: $got"
run apply --confirm >apply2.txt
expect "test after the second apply" "$clean" "$(run test)"

log="logs/$(date +%Y)/orvel_$(date +%Y_%m)_$(id -un).log"
[ -f "$log" ] || fail "no audit file $log"
audit=$(tr -d '\r' <"$log" | sed 's/^.* :: TEST\\user :: //')
expect "audit" "$(sed 's/^\(.*\)$/{\1}/' <<<"$statements")
{EXEC msdb.dbo.sp_update_jobstep @job_name = N'Nightly backup', @step_id = 2, @command = N'RESTORE VERIFYONLY FROM DISK = N''D:\\Backup\\Sales.bak'';';}" "$audit"
INSIDE

in_realm --serve "$WORK/state.json" --instance sql01 -- bash "$WORK/inside.sh"
echo ok
