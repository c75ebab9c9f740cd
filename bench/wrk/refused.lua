-- The save of save.lua on every connection, counting the answers by status
-- instead of stopping at the first refusal; done() prints
-- "balancer_refused_pct: N", the share of 503 answers among all, in percent.
local fields = '[{"name":"CDMOTIVODEV","type":"string","size":10},{"name":"NMMOTIVODEV","type":"string","size":150},' ..
  '{"name":"IDSENHAAUTDEV","type":"string","size":1},{"name":"IDGERAOCORATE","type":"string","size":1},' ..
  '{"name":"IDGERAPEDOL","type":"string","size":1},{"name":"CDLOTEENVPEDPRI","type":"string","size":10},' ..
  '{"name":"CDLOTEENVPEDSEG","type":"string","size":10},{"name":"DSHORALIMPRI","type":"string","size":4},' ..
  '{"name":"DSHORALIMSEG","type":"string","size":4},{"name":"NMLOTENVITOLPRI","type":"string","size":30},' ..
  '{"name":"NMLOTENVITOLSEG","type":"string","size":30}]'

local threads = {}
function setup(thread)
  thread:set("letter", string.char(65 + #threads))
  table.insert(threads, thread)
end

local counter = 0
-- Globals: done() reads them from each thread.
refused = 0
answered = 0
function request()
  counter = counter + 1
  local code = letter .. string.format("%09d", counter)
  local body = '{"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[{"fields":' .. fields ..
    ',"changes":[{"op":"insert","new":["' .. code .. '","Motivo ' .. code ..
    '","N","N","N",null,null,null,null,null,null]}]}]}'
  return wrk.format("POST", "/Qvr73000.rdmMotivoDev", {["Content-Type"] = "application/json"}, body)
end

function response(status, headers, body)
  answered = answered + 1
  if status == 503 then
    refused = refused + 1
  end
end

function done(summary, latency, requests)
  local all, no = 0, 0
  for _, t in ipairs(threads) do
    all = all + t:get("answered")
    no = no + t:get("refused")
  end
  io.stderr:write(string.format("# balanceador: %d respostas, %d recusadas (503), %d erros de conexão\n", all, no,
    summary.errors.connect + summary.errors.read + summary.errors.write))
  io.write(string.format("balancer_refused_pct: %.3f\n", all > 0 and 100.0 * no / all or 100.0))
end
