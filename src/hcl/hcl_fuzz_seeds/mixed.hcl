# comment
target "SQL01\PROD" {
  fqdn = "SQL01,1433"
  roles = ["base", "web"]
  connect_timeout = "30"
  n = 1 + 2 * 3
  s = "a${1+1}b %{if true}yes%{else}no%{endif}"
  h = <<-EOT
    hello
      world
    EOT
  f = [for x in [1,2,3]: x * 2 if x > 1]
  o = {for k, v in {a = 1, b = 2}: v => k}
  v = var.x
  c = upper("a")
  sp = [{a=1},{a=2}][*].a
}
one { x = 1 }
