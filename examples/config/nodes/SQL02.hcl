# Files under nodes/ are named after the machine (or machine__INSTANCE) the server
# reports; what they declare overrides the files above for that server alone.
resource "configuration" "cost_threshold" {
  name   = "cost threshold for parallelism"
  value  = 40
  ensure = "alter"
}
