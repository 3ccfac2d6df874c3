# synthetic resource file 7

variable "env_7" {
  value = "bench"
}

# object_permission op_f7_0
resource "object_permission" "op_f7_0" {
  database = "db_f7_0"
  schema = "dbo"
  object = "T_f7_0"
  user = "app_f7_0"
  permission = "SELECT"
}

// configuration cfg_f7_1
resource "configuration" "cfg_f7_1" {
  name = "cfg option f7_1"
  value = 3221
}

/* agent_operator
   op_f7_2 */
resource "agent_operator" "op_f7_2" {
  name = "ops_f7_2"
  email = "ops_f7_2@example.com"
}

# sql_script script_f7_3
resource "sql_script" "script_f7_3" {
  script_file = "script_3.sql"
  test_query = <<-EOT
    SELECT name
    FROM sys.tables
    WHERE name = 'T_f7_3'
    EOT
  expected_rows = 1
  owner_path = "C:\data\f7_3"
}

// login login_f7_4
resource "login" "login_f7_4" {
  name = "CORP\svc_f7_4"
  default_database = "db_f7_4"
  check_policy = true
  disabled = false
}

/* database
   db_f7_5 */
resource "database" "db_f7_5" {
  name = "db_f7_5"
  owner = "sa"
  recovery_model = "SIMPLE"
  rcsi = true
}

# database_user user_f7_6
resource "database_user" "user_f7_6" {
  user = "CORP\app_f7_6"
