-- One incremental Cache.GetChanges per request, from the version in
-- QVR_WRK_SINCE: what an open screen asks again and again.
wrk.method = "POST"
wrk.path = "/Cache"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"GetChanges","params":["MOTIVODEV",' .. (os.getenv("QVR_WRK_SINCE") or "0") .. ']}'
