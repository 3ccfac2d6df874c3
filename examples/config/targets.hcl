# The instances orvel manages. In the demo each one is a simulated server on a
# port of this machine; against real servers write their names instead, for
# example fqdn = "sql01.corp.example" or fqdn = "sql02.corp.example\\PROD".
target "sql01" {
  fqdn  = "127.0.0.1:@SQL01_PORT@"
  roles = ["web"]
}

target "sql02" {
  fqdn  = "127.0.0.1:@SQL02_PORT@"
  roles = ["web"]
}

target "sql03" {
  fqdn  = "127.0.0.1:@SQL03_PORT@"
  roles = ["batch"]
}
