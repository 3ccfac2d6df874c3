target_defaults {
  roles = ["base"]
  connect_timeout = 30
}

target "SQL0000" {
  fqdn = "SQL0000.corp.example.com,1433"
  roles = ["base", "web"]
  dial_timeout = "5"
}

target "SQL0001" {
  fqdn = "SQL0001.corp.example.com,1433"
  roles = ["base", "reporting"]
  dial_timeout = "5"
}

target "SQL0002" {
  fqdn = "SQL0002.corp.example.com,1433"
  roles = ["base", "etl"]
