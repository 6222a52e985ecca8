-- wrk: every request posts the text of the environment variable KV_BODY to the url's path,
-- as the page's script does (a plain text body).
wrk.method = "POST"
wrk.body = os.getenv("KV_BODY")
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
