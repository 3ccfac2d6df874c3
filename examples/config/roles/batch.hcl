# The instances with the role "batch" run the nightly jobs.

resource "configuration" "backup_compression" {
  name   = "backup compression default"
  value  = 1
  ensure = "alter"
}
