-- The whole list of reasons per request (GetMotivoDev).
wrk.method = "POST"
wrk.path = "/Qvr73000.rdmMotivoDev"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"GetMotivoDev","params":[]}'
