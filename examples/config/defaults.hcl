# What every instance must hold.

resource "configuration" "cost_threshold" {
  name   = "cost threshold for parallelism"
  value  = 50
  ensure = "alter"
}

# The sa login stays disabled.
resource "login" "sa" {
  disabled = true
  ensure   = "alter"
}

# A departed administrator's login must not exist anywhere.
resource "login" "TEST\\old_admin" {
  ensure = "absent"
}

resource "agent_operator" "dba" {
  name   = "DBA team"
  email  = "dba@example.com"
  ensure = "present"
}
