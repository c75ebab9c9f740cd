-- One GetLotePed call per request on kept-alive connections: the server's own
-- path (head, routing, JSON-RPC, a small read), with no commit in it.
wrk.method = "POST"
wrk.path = "/Qvr73000.rdmMotivoDev"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"jsonrpc":"2.0","id":1,"method":"GetLotePed","params":["T"]}'
