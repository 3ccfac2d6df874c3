# The instances with the role "web" serve the web application.

resource "login" "TEST\\svc_web" {
  ensure = "present"
}

resource "server_permission" "svc_web_state" {
  login      = "TEST\\svc_web"
  permission = "VIEW SERVER STATE"
  ensure     = "present"
}
