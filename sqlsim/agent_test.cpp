// SQL Server Agent in msdb: the procedures with their defaults and errors, and the
// tables that show jobs, steps, schedules, alerts and notifications.
#include <gtest/gtest.h>

#include <functional>

#include "sqlsim/simulator.h"
#include "sqlsim/test_support.h"

namespace orvel::sqlsim {
namespace {

using testing::ErrText;
using testing::RunOn;

const char* kState = R"json({"instances": [{
  "host": "sql01", "domain": "CORP", "login": "CORP\\orvel",
  "logins": [{"name": "sa"}, {"name": "app"}],
  "operators": [{"name": "DBA", "email_address": "dba@example.com"},
                {"name": "Ops", "email_address": "ops@example.com"}],
  "schedules": [{"name": "Nightly", "freq_type": 4, "freq_interval": 1, "freq_subday_type": 1,
                 "active_start_time": 10000},
                {"name": "Twin"}, {"name": "Twin"}],
  "jobs": [{"name": "Backup", "owner": "sa", "category": "Database Maintenance",
            "schedules": ["Nightly"],
            "steps": [{"step_name": "full", "command": "BACKUP DATABASE x TO DISK = 'x'",
                       "database_name": "master", "on_success_action": 3},
                      {"step_name": "log", "command": "BACKUP LOG x TO DISK = 'y'"}]}],
  "alerts": [{"name": "Sev 17", "severity": 17, "email_operators": ["DBA"]}]
}]})json";

using Case = testing::BatchCase;

const Job* JobNamed(const InstanceState& st, std::string_view name) {
  return testing::Named(st.jobs, name);
}

class AgentTest : public ::testing::TestWithParam<Case> {};

TEST_P(AgentTest, Runs) { testing::ExpectBatch(GetParam(), kState, "sql01", "", "msdb"); }

INSTANTIATE_TEST_SUITE_P(
    Procedures, AgentTest,
    ::testing::Values(
        Case{"AddJobWithDefaults", "EXEC msdb.dbo.sp_add_job @job_name = N'New';", 0, "",
             [](const InstanceState& st) {
               const Job* j = JobNamed(st, "New");
               ASSERT_TRUE(j);
               EXPECT_TRUE(j->enabled);
               EXPECT_EQ(j->category_id, 0) << "[Uncategorized (Local)]";
               EXPECT_EQ(j->description, "No description available.");
               EXPECT_FALSE(j->on_local_server) << "no target server until sp_add_jobserver";
               EXPECT_NE(j->job_id, JobNamed(st, "Backup")->job_id);
             }},
        Case{"AddDuplicateJob", "EXEC msdb.dbo.sp_add_job @job_name = N'backup';", 14261,
             "The specified @job_name ('backup') already exists."},
        Case{"AddJobUnknownOperator",
             "EXEC msdb.dbo.sp_add_job @job_name = N'X', @notify_level_email = 2, "
             "@notify_email_operator_name = N'Nobody';",
             14262, "The specified @notify_email_operator_name ('Nobody') does not exist."},
        Case{"AddJobUnknownCategory",
             "EXEC msdb.dbo.sp_add_job @job_name = N'X', @category_name = N'Nope';", 14262,
             "The specified @category_name ('Nope') does not exist."},
        Case{"UpdateJob",
             "EXEC msdb.dbo.sp_update_job @job_name = N'Backup', @enabled = 0, @description = "
             "N'Nightly full', @owner_login_name = N'app', @notify_level_email = 2, "
             "@notify_email_operator_name = N'Ops';",
             0, "",
             [](const InstanceState& st) {
               const Job* j = JobNamed(st, "Backup");
               EXPECT_FALSE(j->enabled);
               EXPECT_EQ(j->description, "Nightly full");
               EXPECT_EQ(j->notify_level_email, 2);
               EXPECT_EQ(j->notify_email_operator_id, 2);
             }},
        Case{"UpdateUnknownJob", "EXEC msdb.dbo.sp_update_job @job_name = N'Ghost', @enabled = 0;",
             14262, "The specified @job_name ('Ghost') does not exist."},
        Case{"JobServerTwice", "EXEC msdb.dbo.sp_add_jobserver @job_name = N'Backup';", 14269,
             "Job 'Backup' is already targeted at server 'SQL01'."},
        Case{"DeleteJobKeepsSchedulesWhenAsked",
             "EXEC msdb.dbo.sp_delete_job @job_name = N'Backup', @delete_unused_schedule = 0;", 0,
             "",
             [](const InstanceState& st) {
               EXPECT_TRUE(st.jobs.empty());
               EXPECT_EQ(st.schedules.size(), 3u);
             }},
        Case{"DeleteJobTakesItsUnusedSchedules",
             "EXEC msdb.dbo.sp_delete_job @job_name = N'Backup';", 0, "",
             [](const InstanceState& st) { EXPECT_EQ(st.schedules.size(), 2u); }},
        Case{"InsertStepMovesTheOthersDown",
             "EXEC msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'check', "
             "@step_id = 1, @subsystem = N'tsql', @command = N'DBCC CHECKDB', @database_name = "
             "N'master';",
             0, "",
             [](const InstanceState& st) {
               const Job* j = JobNamed(st, "Backup");
               ASSERT_EQ(j->steps.size(), 3u);
               EXPECT_EQ(j->steps[0].step_name, "check");
               EXPECT_EQ(j->steps[0].subsystem, "TSQL") << "the server's spelling";
               EXPECT_EQ(j->steps[1].step_id, 2);
               EXPECT_EQ(j->steps[2].step_name, "log");
               EXPECT_EQ(j->steps[2].step_id, 3);
             }},
        Case{"StepIdOutOfRange",
             "EXEC msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'x', @step_id = "
             "5;",
             14266, "The specified '@step_id' is invalid (valid values are: 1..3)."},
        Case{"DuplicateStepName",
             "EXEC msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'FULL';", 14261,
             "The specified @step_name ('FULL') already exists."},
        Case{"UnknownSubsystem",
             "EXEC msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'x', @subsystem "
             "= N'Bash';",
             14266,
             "The specified '@subsystem' is invalid (valid values are: ACTIVESCRIPTING, "
             "ANALYSISCOMMAND, ANALYSISQUERY, CMDEXEC, DISTRIBUTION, LOGREADER, MERGE, POWERSHELL, "
             "QUEUEREADER, SNAPSHOT, SSIS, TSQL)."},
        Case{"UpdateAndDeleteStep",
             "EXEC msdb.dbo.sp_update_jobstep @job_name = N'Backup', @step_id = 2, @command = "
             "N'BACKUP LOG x TO DISK = ''z''', @retry_attempts = 3, @retry_interval = 5; EXEC "
             "msdb.dbo.sp_delete_jobstep @job_name = N'Backup', @step_id = 1;",
             0, "",
             [](const InstanceState& st) {
               const Job* j = JobNamed(st, "Backup");
               ASSERT_EQ(j->steps.size(), 1u);
               EXPECT_EQ(j->steps[0].step_id, 1);
               EXPECT_EQ(j->steps[0].command, "BACKUP LOG x TO DISK = 'z'");
               EXPECT_EQ(j->steps[0].retry_attempts, 3);
             }},
        Case{"AddWeeklySchedule",
             "EXEC msdb.dbo.sp_add_schedule @schedule_name = N'Weekend', @freq_type = 8, "
             "@freq_interval = 65, @freq_recurrence_factor = 1, @freq_subday_type = 1, "
             "@active_start_time = 230000;",
             0, "",
             [](const InstanceState& st) {
               ASSERT_EQ(st.schedules.size(), 4u);
               EXPECT_EQ(st.schedules[3].freq_interval, 65);
               EXPECT_EQ(st.schedules[3].active_end_time, 235959);
             }},
        Case{"ScheduleWithoutFrequency", "EXEC msdb.dbo.sp_add_schedule @schedule_name = N'x';",
             14266,
             "The specified '@freq_type' is invalid (valid values are: 1, 4, 8, 16, 32, "
             "64, 128)."},
        Case{"WeeklyWithoutDays",
             "EXEC msdb.dbo.sp_add_schedule @schedule_name = N'x', @freq_type = 8, "
             "@freq_recurrence_factor = 1, @freq_subday_type = 1;",
             14266,
             "The specified '@freq_interval' is invalid (valid values are: 1..127 for a "
             "weekly schedule)."},
        Case{"AttachByAnAmbiguousName",
             "EXEC msdb.dbo.sp_attach_schedule @job_name = N'Backup', @schedule_name = N'Twin';",
             14371,
             "There are two or more schedules named \"Twin\". Specify @schedule_id instead "
             "of @schedule_name to uniquely identify the schedule."},
        Case{"DetachThenDeleteSchedule",
             "EXEC msdb.dbo.sp_detach_schedule @job_name = N'Backup', @schedule_name = "
             "N'Nightly'; EXEC msdb.dbo.sp_delete_schedule @schedule_name = N'Nightly';",
             0, "",
             [](const InstanceState& st) {
               EXPECT_TRUE(JobNamed(st, "Backup")->schedule_ids.empty());
               EXPECT_EQ(st.schedules.size(), 2u);
             }},
        Case{"DeleteAScheduleInUse",
             "EXEC msdb.dbo.sp_delete_schedule @schedule_name = N'Nightly';", 14372,
             "The schedule (id 1, name 'Nightly') cannot be deleted because it is being "
             "used by at least one job. Use sp_detach_schedule to remove schedules from a job."},
        Case{"AddAlertAndNotification",
             "EXEC msdb.dbo.sp_add_alert @name = N'Error 823', @message_id = 823, "
             "@delay_between_responses = 60, @include_event_description_in = 1; EXEC "
             "msdb.dbo.sp_add_notification @alert_name = N'Error 823', @operator_name = N'DBA', "
             "@notification_method = 1;",
             0, "",
             [](const InstanceState& st) {
               ASSERT_EQ(st.alerts.size(), 2u);
               EXPECT_EQ(st.alerts[1].message_id, 823);
               EXPECT_EQ(st.alerts[1].include_event_description, 1);
               ASSERT_EQ(st.alerts[1].notifications.size(), 1u);
             }},
        Case{"AlertNeedsOneOfMessageAndSeverity",
             "EXEC msdb.dbo.sp_add_alert @name = N'x', @message_id = 823, @severity = 17;", 14500,
             "Supply either a non-zero message ID or a non-zero severity."},
        Case{"UpdateAndDeleteNotification",
             "EXEC msdb.dbo.sp_update_alert @name = N'Sev 17', @enabled = 0; EXEC "
             "msdb.dbo.sp_delete_notification @alert_name = N'Sev 17', @operator_name = N'DBA';",
             0, "",
             [](const InstanceState& st) {
               EXPECT_FALSE(st.alerts[0].enabled);
               EXPECT_TRUE(st.alerts[0].notifications.empty());
             }},
        Case{"ProceduresLiveInMsdb", "EXEC master.dbo.sp_add_job @job_name = N'x';", 2812,
             "Could not find stored procedure 'master.dbo.sp_add_job'."}),
    [](const auto& info) { return info.param.name; });

TEST(AgentCatalogTest, TablesAnswerAsMsdbDoes) {
  auto sim = testing::LoadScenario(kState);
  ASSERT_TRUE(sim);
  auto inst = sim->Find("sql01", "");
  auto r = RunOn(*inst, "master",
                 "SELECT j.name, j.enabled, j.description, SUSER_SNAME(j.owner_sid) AS owner, "
                 "c.name AS category FROM msdb.dbo.sysjobs j JOIN msdb.dbo.syscategories c ON "
                 "c.category_id = j.category_id");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets[0].rows.size(), 1u);
  const auto& job = r.result_sets[0].rows[0];
  EXPECT_EQ(job[0], sqlclient::Value("Backup"));
  EXPECT_EQ(job[1], sqlclient::Value(1));
  EXPECT_EQ(job[3], sqlclient::Value("sa"));
  EXPECT_EQ(job[4], sqlclient::Value("Database Maintenance"));

  r = RunOn(*inst, "master",
            "SELECT s.step_id, s.step_name, s.subsystem, s.command, s.database_name, "
            "s.on_success_action FROM msdb.dbo.sysjobsteps s JOIN msdb.dbo.sysjobs j ON j.job_id "
            "= s.job_id WHERE j.name = 'Backup' ORDER BY s.step_id");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets[0].rows.size(), 2u);
  EXPECT_EQ(r.result_sets[0].rows[0][1], sqlclient::Value("full"));
  EXPECT_EQ(r.result_sets[0].rows[0][5], sqlclient::Value(3));
  EXPECT_EQ(r.result_sets[0].rows[1][0], sqlclient::Value(2));

  r = RunOn(*inst, "master",
            "SELECT s.name, s.freq_type, s.freq_interval, s.active_start_time, js.next_run_date "
            "FROM msdb.dbo.sysjobschedules js JOIN msdb.dbo.sysschedules s ON s.schedule_id = "
            "js.schedule_id");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets[0].rows.size(), 1u);
  EXPECT_EQ(r.result_sets[0].rows[0][0], sqlclient::Value("Nightly"));
  EXPECT_EQ(r.result_sets[0].rows[0][3], sqlclient::Value(10000));

  r = RunOn(*inst, "master",
            "SELECT a.name, a.severity, a.message_id, o.name AS operator, n.notification_method "
            "FROM msdb.dbo.sysalerts a JOIN msdb.dbo.sysnotifications n ON n.alert_id = a.id JOIN "
            "msdb.dbo.sysoperators o ON o.id = n.operator_id");
  ASSERT_FALSE(r.error) << ErrText(r);
  ASSERT_EQ(r.result_sets[0].rows.size(), 1u);
  EXPECT_EQ(r.result_sets[0].rows[0][1], sqlclient::Value(17));
  EXPECT_EQ(r.result_sets[0].rows[0][3], sqlclient::Value("DBA"));

  r = RunOn(*inst, "master", "SELECT COUNT(*) AS n FROM msdb.dbo.sysjobservers");
  ASSERT_FALSE(r.error) << ErrText(r);
  EXPECT_EQ(r.result_sets[0].rows[0][0], sqlclient::Value(1));

  // The state file reads back from its dump.
  auto again = LoadState(sim->Dump());
  ASSERT_TRUE(again) << again.error().text();
  EXPECT_EQ(DumpState(*again), sim->Dump());
}

}  // namespace
}  // namespace orvel::sqlsim
