a = "%{for k, v in {a = [1, 2.5e3]}}${k}:${v[0] % 2}%{endfor}"
b = {for x in [1,2]: x => x...}
c = <<EOT
${~ "x" ~}
EOT
d = x[*].y.0
e = !true ? -1 : (2 <= 3 && "x" != "y")
f = fn(1, [2]...)
