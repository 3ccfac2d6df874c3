// The Agent handlers (agent_job, agent_job_step, agent_schedule, agent_alert) and the
// schedule mapping against the in-process simulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vetra/agent_schedule_map.h"
#include "vetra/handler_sim_test.h"
#include "vetra/vetra_file.h"

namespace orvel::vetra {
namespace {

using testing::HandlerSim;
using testing::Lines;
using testing::SimState;

const std::string kState = SimState(R"json(
  "logins": [{"name": "sa"}, {"name": "app"}],
  "databases": [{"name": "Sales"}],
  "operators": [{"name": "DBA", "email_address": "dba@example.com"},
                {"name": "Night'Shift", "email_address": "n@example.com"}],
  "schedules": [{"name": "Nightly", "freq_type": 4, "freq_interval": 1, "freq_subday_type": 1,
                 "active_start_time": 10000},
                {"name": "Hourly", "freq_type": 4, "freq_interval": 1, "freq_subday_type": 8,
                 "freq_subday_interval": 1}],
  "jobs": [{"name": "Backup", "owner": "sa", "description": "Nightly full",
            "schedules": ["Nightly"],
            "steps": [{"step_name": "full", "command": "BACKUP DATABASE [Sales] TO DISK = N'x'",
                       "database_name": "master", "on_success_action": 3},
                      {"step_name": "log", "command": "BACKUP LOG [Sales] TO DISK = N'y'",
                       "database_name": "master"}]},
           {"name": "Idle", "on_local_server": false}],
  "alerts": [{"name": "Sev 17", "severity": 17, "email_operators": ["DBA"]}])json");

std::string Res(std::string_view type, std::string_view id, std::string_view attrs = "") {
  return "resource \"" + std::string(type) + "\" \"" + std::string(id) + "\" {\n" +
         std::string(attrs) + "\n}\n";
}

class AgentHandlers : public HandlerSim {};

TEST_F(AgentHandlers, JobDifferences) {
  ExpectCases(
      {
          {"InLine",
           Res("agent_job", "b",
               "job_name = \"backup\"\nowner = \"SA\"\nschedules = [\"nightly\"]"),
           "", ""},
          {"Create",
           Res("agent_job", "n",
               "job_name = \"O'Neil ]nightly\"\ndescription = \"Zoë's\"\ncategory = \"Database "
               "Maintenance\"\nnotify_email_operator = \"DBA\"\nnotify_level_email = "
               "\"on_failure\"\nschedules = [\"Nightly\"]"),
           Lines("Agent Job: 'O'Neil ]nightly' is absent; should be PRESENT",
                 "EXEC msdb.dbo.sp_add_job @job_name = N'O''Neil ]nightly', @description = "
                 "N'Zoë''s', @category_name = N'Database Maintenance', @notify_level_email = 2, "
                 "@notify_email_operator_name = N'DBA';") +
               Lines("Agent Job: 'O'Neil ]nightly' runs on no server; should run on the local one",
                     "EXEC msdb.dbo.sp_add_jobserver @job_name = N'O''Neil ]nightly', "
                     "@server_name = N'(local)';") +
               Lines("Agent Job: 'O'Neil ]nightly' schedule 'Nightly' is detached; should be "
                     "ATTACHED",
                     "EXEC msdb.dbo.sp_attach_schedule @job_name = N'O''Neil ]nightly', "
                     "@schedule_name = N'Nightly';"),
           ""},
          {"Settings",
           Res("agent_job", "b",
               "job_name = \"Backup\"\nenabled = false\ndescription = \"x\"\nowner = \"app\""),
           "[SQL01\\PROD] Agent Job: 'Backup' enabled is TRUE; should be FALSE\r\n[SQL01\\PROD] "
           "SQL: EXEC msdb.dbo.sp_update_job @job_name = N'Backup', @enabled = 0;\r\n" +
               Lines("Agent Job: 'Backup' description is 'Nightly full'; should be 'x'",
                     "EXEC msdb.dbo.sp_update_job @job_name = N'Backup', @description = N'x';") +
               Lines("Agent Job: 'Backup' owner is 'sa'; should be 'app'",
                     "EXEC msdb.dbo.sp_update_job @job_name = N'Backup', @owner_login_name = "
                     "N'app';"),
           ""},
          {"ExactSchedules",
           Res("agent_job", "b", "job_name = \"Backup\"\nschedules = [\"Hourly\"]"),
           Lines("Agent Job: 'Backup' schedule 'Hourly' is detached; should be ATTACHED",
                 "EXEC msdb.dbo.sp_attach_schedule @job_name = N'Backup', @schedule_name = "
                 "N'Hourly';") +
               Lines("Agent Job: 'Backup' schedule 'Nightly' is attached; should be DETACHED",
                     "EXEC msdb.dbo.sp_detach_schedule @job_name = N'Backup', @schedule_name = "
                     "N'Nightly', @delete_unused_schedule = 0;"),
           ""},
          {"NoTargetServer", Res("agent_job", "i", "job_name = \"Idle\""),
           Lines("Agent Job: 'Idle' runs on no server; should run on the local one",
                 "EXEC msdb.dbo.sp_add_jobserver @job_name = N'Idle', @server_name = N'(local)';"),
           ""},
          {"Drop", Res("agent_job", "b", "job_name = \"backup\"\nensure = \"absent\""),
           Lines("Agent Job: 'backup' is present; should be ABSENT",
                 "EXEC msdb.dbo.sp_delete_job @job_name = N'Backup', @delete_unused_schedule = 0;"),
           ""},
          {"BadNotifyLevel",
           Res("agent_job", "b", "job_name = \"Backup\"\nnotify_level_email = \"sometimes\""), "",
           "notify_level_email 'sometimes' is not one of"},
          {"LevelWithoutOperator",
           Res("agent_job", "b", "job_name = \"Backup\"\nnotify_level_email = \"on_failure\""), "",
           "notify_level_email 'on_failure' needs notify_email_operator"},
      },
      kState);
}

TEST_F(AgentHandlers, StepDifferences) {
  ExpectCases(
      {
          {"InLine",
           Res("agent_job_step", "full",
               "job_name = \"backup\"\nstep_id = 1\nsubsystem = \"tsql\"\ncommand = \"BACKUP "
               "DATABASE [Sales] TO DISK = N'x'\"\non_success_action = \"next_step\""),
           "", ""},
          {"Create",
           Res("agent_job_step", "check",
               "job_name = \"Backup\"\nsubsystem = \"cmdexec\"\ncommand = \"echo 'hi' ]\""),
           Lines("Agent Job Step: 'check' of job 'Backup' is absent; should be PRESENT",
                 "EXEC msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'check', "
                 "@subsystem = N'CmdExec', @command = N'echo ''hi'' ]';"),
           ""},
          // The command's texts are shown at the verbose level (the fixture's).
          {"CommandDiffers",
           Res("agent_job_step", "log",
               "job_name = \"Backup\"\ncommand = \"BACKUP LOG [Sales] TO DISK = N'z'\""),
           "[SQL01\\PROD] Agent Job Step: 'log' of job 'Backup' command on the server:\nBACKUP "
           "LOG [Sales] TO DISK = N'y'\r\n[SQL01\\PROD] Agent Job Step: 'log' of job 'Backup' "
           "command declared:\nBACKUP LOG [Sales] TO DISK = N'z'\r\n" +
               Lines("Agent Job Step: 'log' of job 'Backup' command differs",
                     "EXEC msdb.dbo.sp_update_jobstep @job_name = N'Backup', @step_id = 2, "
                     "@command = N'BACKUP LOG [Sales] TO DISK = N''z''';"),
           ""},
          {"Actions",
           Res("agent_job_step", "log",
               "job_name = \"Backup\"\non_fail_action = \"next_step\"\nretry_attempts = 3"),
           Lines("Agent Job Step: 'log' of job 'Backup' on fail action is 'quit_failure'; should "
                 "be 'next_step'",
                 "EXEC msdb.dbo.sp_update_jobstep @job_name = N'Backup', @step_id = 2, "
                 "@on_fail_action = 3;") +
               Lines("Agent Job Step: 'log' of job 'Backup' retry attempts is 0; should be 3",
                     "EXEC msdb.dbo.sp_update_jobstep @job_name = N'Backup', @step_id = 2, "
                     "@retry_attempts = 3;"),
           ""},
          {"Moved", Res("agent_job_step", "log", "job_name = \"Backup\"\nstep_id = 1"),
           Lines("Agent Job Step: 'log' of job 'Backup' step id is 2; should be 1 (dropped and "
                 "added again)",
                 "EXEC msdb.dbo.sp_delete_jobstep @job_name = N'Backup', @step_id = 2;\r\nEXEC "
                 "msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'log', @step_id = "
                 "1, @subsystem = N'TSQL', @command = N'BACKUP LOG [Sales] TO DISK = N''y''', "
                 "@database_name = N'master', @on_success_action = 1, @on_fail_action = 2, "
                 "@retry_attempts = 0, @retry_interval = 0;"),
           ""},
          {"Drop",
           Res("agent_job_step", "x",
               "job_name = \"Backup\"\nstep_name = \"FULL\"\nensure = \"absent\""),
           Lines("Agent Job Step: 'FULL' of job 'Backup' is present; should be ABSENT",
                 "EXEC msdb.dbo.sp_delete_jobstep @job_name = N'Backup', @step_id = 1;"),
           ""},
          {"JobNowhere", Res("agent_job_step", "s", "job_name = \"Ghost\"\ncommand = \"x\""), "",
           "agent_job_step 's': job 'Ghost' is neither on the server nor declared for this target"},
          {"BadSubsystem",
           Res("agent_job_step", "s", "job_name = \"Backup\"\nsubsystem = \"bash\""), "",
           "subsystem 'bash' is not one of TSQL, CmdExec, PowerShell"},
      },
      kState);
}

TEST_F(AgentHandlers, ScheduleDifferences) {
  ExpectCases(
      {
          {"InLine",
           Res("agent_schedule", "nightly", "frequency = \"daily\"\nstart_time = \"01:00:00\""), "",
           ""},
          {"Create",
           Res("agent_schedule", "Weekend",
               "frequency = \"weekly\"\nweekdays = [\"saturday\", \"Sunday\"]\nstart_time = "
               "\"23:00:00\""),
           Lines("Agent Schedule: 'Weekend' is absent; should be PRESENT",
                 "EXEC msdb.dbo.sp_add_schedule @schedule_name = N'Weekend', @freq_type = 8, "
                 "@freq_interval = 65, @freq_subday_type = 1, @freq_subday_interval = 0, "
                 "@freq_recurrence_factor = 1, @active_start_time = 230000;"),
           ""},
          {"Frequency",
           Res("agent_schedule", "Nightly",
               "frequency = \"weekly\"\nweekdays = [\"monday\", \"friday\"]\nevery = 2"),
           Lines("Agent Schedule: 'Nightly' frequency is 'daily'; should be 'weekly on monday, "
                 "friday, every 2 weeks'",
                 "EXEC msdb.dbo.sp_update_schedule @name = N'Nightly', @freq_type = 8, "
                 "@freq_interval = 34, @freq_subday_type = 1, @freq_subday_interval = 0, "
                 "@freq_recurrence_factor = 2;"),
           ""},
          {"RepeatAndTimes",
           Res("agent_schedule", "Hourly",
               "frequency = \"daily\"\nrepeat_minutes = 15\nstart_time = \"08:00:00\"\nend_time = "
               "\"18:00:00\""),
           Lines("Agent Schedule: 'Hourly' repeat is 'every 1 hours'; should be 'every 15 minutes'",
                 "EXEC msdb.dbo.sp_update_schedule @name = N'Hourly', @freq_subday_type = 4, "
                 "@freq_subday_interval = 15;") +
               Lines("Agent Schedule: 'Hourly' start time is '00:00:00'; should be '08:00:00'",
                     "EXEC msdb.dbo.sp_update_schedule @name = N'Hourly', @active_start_time = "
                     "80000;") +
               Lines("Agent Schedule: 'Hourly' end time is '23:59:59'; should be '18:00:00'",
                     "EXEC msdb.dbo.sp_update_schedule @name = N'Hourly', @active_end_time = "
                     "180000;"),
           ""},
          {"Drop", Res("agent_schedule", "hourly", "ensure = \"absent\""),
           Lines("Agent Schedule: 'hourly' is present; should be ABSENT",
                 "EXEC msdb.dbo.sp_delete_schedule @schedule_name = N'Hourly';"),
           ""},
      },
      kState);
}

TEST_F(AgentHandlers, AlertDifferences) {
  ExpectCases(
      {
          {"InLine",
           Res("agent_alert", "sev 17", "severity = 17\nnotify_email_operators = [\"dba\"]"), "",
           ""},
          {"Create",
           Res("agent_alert", "Error 823",
               "message_id = 823\ndelay_between_responses = 60\ninclude_event_description = "
               "\"email\"\nnotify_email_operators = [\"DBA\", \"Night'Shift\"]"),
           Lines("Agent Alert: 'Error 823' is absent; should be PRESENT",
                 "EXEC msdb.dbo.sp_add_alert @name = N'Error 823', @message_id = 823, "
                 "@delay_between_responses = 60, @include_event_description_in = 1;") +
               Lines("Agent Alert: 'Error 823' e-mail to operator 'DBA' is absent; should be "
                     "PRESENT",
                     "EXEC msdb.dbo.sp_add_notification @alert_name = N'Error 823', "
                     "@operator_name = N'DBA', @notification_method = 1;") +
               Lines("Agent Alert: 'Error 823' e-mail to operator 'Night'Shift' is absent; should "
                     "be PRESENT",
                     "EXEC msdb.dbo.sp_add_notification @alert_name = N'Error 823', "
                     "@operator_name = N'Night''Shift', @notification_method = 1;"),
           ""},
          {"SeverityAndOperators",
           Res("agent_alert", "Sev 17", "severity = 18\nnotify_email_operators = []"),
           Lines("Agent Alert: 'Sev 17' severity is 17; should be 18",
                 "EXEC msdb.dbo.sp_update_alert @name = N'Sev 17', @message_id = 0, @severity = "
                 "18;") +
               "[SQL01\\PROD] Agent Alert: 'Sev 17' e-mail to operator 'DBA' is present; should "
               "be ABSENT\r\n[SQL01\\PROD] SQL: EXEC msdb.dbo.sp_delete_notification @alert_name "
               "= N'Sev 17', @operator_name = N'DBA';\r\n",
           ""},
          {"BothKinds", Res("agent_alert", "x", "severity = 17\nmessage_id = 823"), "",
           "an agent_alert declares exactly one of severity and message_id"},
          {"SeverityOutOfRange", Res("agent_alert", "x", "severity = 26"), "",
           "severity must be a whole number from 1 to 25, not 26"},
      },
      kState);
}

TEST_F(AgentHandlers, Converge) {
  ExpectConverged(
      {
          {"Schedule",
           Res("agent_schedule", "Month end",
               "frequency = \"monthly\"\nday_of_month = 28\nrepeat_hours = 6"),
           {"msdb: EXEC msdb.dbo.sp_add_schedule @schedule_name = N'Month end', @freq_type = 16, "
            "@freq_interval = 28, @freq_subday_type = 8, @freq_subday_interval = 6, "
            "@freq_recurrence_factor = 1"}},
          {"JobWithSchedule",
           Res("agent_job", "j",
               "job_name = \"Zoë ]job\"\nenabled = false\nschedules = [\"Hourly\"]"),
           {"msdb: EXEC msdb.dbo.sp_add_job @job_name = N'Zoë ]job', @enabled = 0",
            "msdb: EXEC msdb.dbo.sp_add_jobserver @job_name = N'Zoë ]job', @server_name = "
            "N'(local)'",
            "msdb: EXEC msdb.dbo.sp_attach_schedule @job_name = N'Zoë ]job', @schedule_name = "
            "N'Hourly'"}},
          {"Step",
           Res("agent_job_step", "verify",
               "job_name = \"Backup\"\nstep_id = 2\ncommand = \"RESTORE VERIFYONLY FROM DISK = "
               "N'x'\"\ndatabase = \"master\""),
           {"msdb: EXEC msdb.dbo.sp_add_jobstep @job_name = N'Backup', @step_name = N'verify', "
            "@step_id = 2, @command = N'RESTORE VERIFYONLY FROM DISK = N''x''', @database_name = "
            "N'master'"}},
          {"Alert",
           Res("agent_alert", "Sev 17", "severity = 17\nenabled = false"),
           {"msdb: EXEC msdb.dbo.sp_update_alert @name = N'Sev 17', @enabled = 0"}},
      },
      kState);
}

// sp_add_schedule's documented codes for each readable frequency, and every
// attribute that cannot be mapped named in its error.
TEST(AgentScheduleMap, MapsToTheDocumentedCodes) {
  struct Case {
    const char* name;
    const char* attrs;
    std::int64_t type, interval, recurrence, subdayType, subdayInterval;
    const char* error;
  } cases[] = {
      {"once", "frequency = \"once\"\nstart_date = \"2027-03-01\"", 1, 0, 0, 0, 0, ""},
      {"daily every 3 days", "frequency = \"DAILY\"\nevery = 3", 4, 3, 0, 1, 0, ""},
      {"weekly monday to friday",
       "frequency = \"weekly\"\nweekdays = [\"monday\", \"tuesday\", \"wednesday\", \"thursday\", "
       "\"friday\"]",
       8, 62, 1, 1, 0, ""},
      {"weekly sunday every 2", "frequency = \"weekly\"\nweekdays = [\"sunday\"]\nevery = 2", 8, 1,
       2, 1, 0, ""},
      {"monthly on the 1st every 3 months", "frequency = \"monthly\"\nday_of_month = 1\nevery = 3",
       16, 1, 3, 1, 0, ""},
      {"every 30 minutes", "frequency = \"daily\"\nrepeat_minutes = 30", 4, 1, 0, 4, 30, ""},
      {"every 4 hours", "frequency = \"daily\"\nrepeat_hours = 4", 4, 1, 0, 8, 4, ""},
      {"at startup", "frequency = \"at_startup\"", 64, 0, 0, 0, 0, ""},
      {"when idle", "frequency = \"when_idle\"", 128, 0, 0, 0, 0, ""},
      {"unknown frequency", "frequency = \"hourly\"", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'frequency' is 'hourly'; want once, daily"},
      {"weekly without days", "frequency = \"weekly\"", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'weekdays' is needed by a weekly frequency"},
      {"days on a daily", "frequency = \"daily\"\nweekdays = [\"monday\"]", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'weekdays' goes with a weekly frequency only"},
      {"a day that is none", "frequency = \"weekly\"\nweekdays = [\"funday\"]", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'weekdays' holds 'funday'"},
      {"day 32", "frequency = \"monthly\"\nday_of_month = 32", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'day_of_month' must be from 1 to 31"},
      {"both repeats", "frequency = \"daily\"\nrepeat_minutes = 5\nrepeat_hours = 1", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'repeat_hours' and repeat_minutes cannot both be given"},
      {"repeat once", "frequency = \"once\"\nrepeat_minutes = 5", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'repeat_minutes' needs a daily, weekly or monthly frequency"},
      {"bad time", "frequency = \"daily\"\nstart_time = \"25:00:00\"", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'start_time' is '25:00:00'; want HH:MM:SS"},
      {"end without repeat", "frequency = \"daily\"\nend_time = \"18:00:00\"", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'end_time' needs repeat_minutes or repeat_hours"},
      {"bad date", "frequency = \"once\"\nstart_date = \"2027-02-29\"", 0, 0, 0, 0, 0,
       "agent_schedule attribute 'start_date' is '2027-02-29'; want YYYY-MM-DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto f = GetResourceBlocks(
        "resource \"agent_schedule\" \"s\" {\n" + std::string(c.attrs) + "\n}\n", "s.hcl");
    ASSERT_EQ(f.file.Resources.size(), 1u);
    auto codes = MapSchedule(f.file.Resources[0]);
    if (*c.error) {
      ASSERT_FALSE(codes);
      EXPECT_TRUE(codes.error().text().starts_with(c.error)) << codes.error().text();
      continue;
    }
    ASSERT_TRUE(codes) << codes.error().text();
    EXPECT_EQ(codes->FreqType, c.type);
    EXPECT_EQ(codes->FreqInterval, c.interval);
    EXPECT_EQ(codes->FreqRecurrenceFactor, c.recurrence);
    EXPECT_EQ(codes->FreqSubdayType, c.subdayType);
    EXPECT_EQ(codes->FreqSubdayInterval, c.subdayInterval);
    // What export writes back maps to the same codes.
    auto attrs = UnmapSchedule(c.type, c.interval, c.recurrence, c.subdayType, c.subdayInterval);
    ASSERT_TRUE(attrs);
    EXPECT_EQ(attrs->RepeatMinutes, c.subdayType == 4 ? c.subdayInterval : 0);
  }
  EXPECT_FALSE(UnmapSchedule(32, 1, 1, 1, 0)) << "monthly relative has no attributes";
  EXPECT_FALSE(UnmapSchedule(4, 1, 0, 2, 30)) << "nor a repeat in seconds";
  EXPECT_EQ(TimeText(93000), "09:30:00");
  EXPECT_EQ(DateText(20270102), "2027-01-02");
}

}  // namespace
}  // namespace orvel::vetra
