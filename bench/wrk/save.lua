-- One SetMotivoDev insert of a new reason per request, each with a code of its
-- own (the thread's letter, the run's two digits from QVR_WRK_RUN, a counter):
-- the save's whole path, durable commit included. A refused save stops its
-- thread and is counted in the summary's failures.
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

local run = string.format("%02d", tonumber(os.getenv("QVR_WRK_RUN") or "0") % 100)
local counter = 0
function request()
  counter = counter + 1
  local code = letter .. run .. string.format("%07d", counter)
  local body = '{"jsonrpc":"2.0","id":1,"method":"SetMotivoDev","params":[{"fields":' .. fields ..
    ',"changes":[{"op":"insert","new":["' .. code .. '","Motivo ' .. code ..
    '","N","N","N",null,null,null,null,null,null]}]}]}'
  return wrk.format("POST", "/Qvr73000.rdmMotivoDev", {["Content-Type"] = "application/json"}, body)
end

function response(status, headers, body)
  if status ~= 200 or not string.find(body, '"ok":true', 1, true) then
    wrk.thread:stop()
  end
end
