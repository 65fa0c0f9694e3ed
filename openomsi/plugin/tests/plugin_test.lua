-- Runs the identification plugin against a scripted openOMSI host.
-- Usage: lua5.x plugin_test.lua PATH/TO/norvale_identification.lua
-- Plain Lua that runs on 5.1 and 5.4, like the plugin itself.

local plugin_path = arg[1]
assert(plugin_path, "usage: plugin_test.lua PLUGIN")

local failures = 0
local current = "?"

local function check(condition, message)
  if not condition then
    failures = failures + 1
    io.stderr:write("FAIL [" .. current .. "] " .. message .. "\n")
  end
end

local function check_eq(actual, expected, what)
  check(actual == expected, what .. ": expected " .. tostring(expected) .. ", got " .. tostring(actual))
end

-- A host whose bus, map and send result the test sets between ticks.
local function new_host()
  local host = {
    number = nil, file = nil, map = nil, now = 1700000000,
    send_ok = true, send_reason = "refus simule",
    logs = {}, sent = {}, timers = {}, vehicle_handlers = {},
  }
  local omsi = {
    bus = {
      number = function() return host.number end,
      file = function() return host.file end,
    },
    json = {
      -- Keep the table itself so the test can look at each field; the
      -- plugin must treat the text as opaque anyway.
      encode = function(t)
        host.last_encoded = t
        return "datagram#" .. tostring(#host.sent + 1)
      end,
    },
    util = { now = function() return host.now end },
  }
  function omsi.log(text) table.insert(host.logs, text) end
  function omsi.on(event, handler)
    host.vehicle_handlers[event] = handler
  end
  function omsi.every(interval, handler)
    table.insert(host.timers, { interval = interval, handler = handler })
  end
  function omsi.info_value(key)
    if key == "map" then return host.map end
    return nil
  end
  function omsi.send(port, text)
    table.insert(host.sent, { port = port, text = text, fields = host.last_encoded })
    if host.send_ok then return true end
    return false, host.send_reason
  end
  host.omsi = omsi
  function host.tick()
    for _, timer in ipairs(host.timers) do timer.handler() end
  end
  function host.change_vehicle(name)
    host.vehicle_handlers["vehicle"](name)
  end
  return host
end

local function load_plugin()
  local host = new_host()
  omsi = host.omsi
  dofile(plugin_path)
  return host
end

local P = "NORVALE-DETECTION-V2 : "

local function case(name, body)
  current = name
  local ok, err = pcall(body)
  if not ok then
    failures = failures + 1
    io.stderr:write("FAIL [" .. name .. "] error: " .. tostring(err) .. "\n")
  end
end

case("load registers one timer of 1 s and a vehicle handler", function()
  local host = load_plugin()
  check_eq(#host.logs, 1, "log lines at load")
  check_eq(host.logs[1], P .. "plugin Lua charge", "load line")
  check_eq(#host.timers, 1, "timers")
  check_eq(host.timers[1].interval, 1, "timer interval")
  check(type(host.vehicle_handlers["vehicle"]) == "function", "vehicle handler registered")
  check_eq(#host.sent, 0, "nothing sent before the first second")
end)

case("each tick sends one datagram with every field", function()
  local host = load_plugin()
  host.number, host.file, host.map = "101", "Vehicles\\MAN_NL202\\MAN_NL202.bus", "Grundorf"
  host.now = 1700000123.5
  host.tick()
  host.tick()
  host.tick()
  check_eq(#host.sent, 3, "datagrams after three ticks")
  local d = host.sent[3]
  check_eq(d.port, 48753, "port")
  check_eq(d.text, "datagram#3", "the encoded text is what goes out")
  check_eq(d.fields.source, "norvale", "source")
  check_eq(d.fields.version, 1, "version")
  check_eq(d.fields.number, "101", "number")
  check_eq(d.fields.bus_file, "Vehicles\\MAN_NL202\\MAN_NL202.bus", "bus_file")
  check_eq(d.fields.map, "Grundorf", "map")
  check_eq(d.fields.timestamp, 1700000123.5, "timestamp")
  local keys = 0
  for _ in pairs(d.fields) do keys = keys + 1 end
  check_eq(keys, 6, "no other field")
  check_eq(#host.logs, 2, "one identification line for three ticks of the same bus")
  check_eq(host.logs[2], P .. "numero=101 ; fichier=Vehicles\\MAN_NL202\\MAN_NL202.bus", "identification line")
end)

case("no bus: empty texts are sent and nil is logged", function()
  local host = load_plugin()
  host.tick()
  host.tick()
  check_eq(#host.sent, 2, "datagrams without a bus")
  for i = 1, 2 do
    check_eq(host.sent[i].fields.number, "", "number without a bus")
    check_eq(host.sent[i].fields.bus_file, "", "bus_file without a bus")
    check_eq(host.sent[i].fields.map, "", "map without a map")
  end
  check_eq(host.logs[2], P .. "numero=nil ; fichier=nil", "first pass logs nil forms")
  check_eq(#host.logs, 2, "nil stays nil: no second line")
end)

case("nil number with a file is sent empty, logged nil", function()
  local host = load_plugin()
  host.file = "Vehicles\\Solo\\Solo.bus"
  host.tick()
  check_eq(host.sent[1].fields.number, "", "number")
  check_eq(host.sent[1].fields.bus_file, "Vehicles\\Solo\\Solo.bus", "bus_file")
  check_eq(host.logs[2], P .. "numero=nil ; fichier=Vehicles\\Solo\\Solo.bus", "log line")
end)

case("a new file with the same number logs nothing but is sent", function()
  local host = load_plugin()
  host.number, host.file = "101", "a.bus"
  host.tick()
  host.file = "b.bus"
  host.tick()
  check_eq(#host.logs, 2, "no line for the file change")
  check_eq(host.sent[2].fields.bus_file, "b.bus", "next datagram carries the new file")
end)

case("each change of number is logged once", function()
  local host = load_plugin()
  local numbers = { "101", "101", "205", nil, nil, "101" }
  local expected_lines = { P .. "numero=101 ; fichier=x.bus", P .. "numero=205 ; fichier=x.bus",
                           P .. "numero=nil ; fichier=x.bus", P .. "numero=101 ; fichier=x.bus" }
  host.file = "x.bus"
  for i = 1, 6 do
    host.number = numbers[i]
    host.tick()
  end
  check_eq(#host.logs, 1 + #expected_lines, "identification lines")
  for i, line in ipairs(expected_lines) do
    check_eq(host.logs[i + 1], line, "line " .. i)
  end
end)

case("a numeric bus number is passed through as the host gives it", function()
  local host = load_plugin()
  host.number, host.file = 7, "x.bus"
  host.tick()
  check_eq(host.sent[1].fields.number, 7, "number")
  check_eq(host.logs[2], P .. "numero=7 ; fichier=x.bus", "log line")
end)

case("at most three send failures are logged, sending goes on", function()
  local host = load_plugin()
  host.number, host.file = "101", "x.bus"
  host.send_ok = false
  host.send_reason = "port ferme"
  for _ = 1, 5 do host.tick() end
  host.send_ok = true
  host.tick()
  host.send_ok = false
  host.tick()
  check_eq(#host.sent, 7, "a datagram every tick regardless of failures")
  local refused = 0
  for _, line in ipairs(host.logs) do
    if line == P .. "envoi local refuse : port ferme" then refused = refused + 1 end
  end
  check_eq(refused, 3, "logged send failures")
  check_eq(#host.logs, 5, "load, identification and three failures")
end)

case("a failure without a reason logs nil", function()
  local host = load_plugin()
  host.send_ok = false
  host.send_reason = nil
  host.tick()
  check_eq(host.logs[3], P .. "envoi local refuse : nil", "failure line")
end)

case("vehicle changes are logged with the name as text", function()
  local host = load_plugin()
  host.change_vehicle("MAN NL202")
  host.change_vehicle(nil)
  host.change_vehicle(12)
  check_eq(host.logs[2], P .. "changement de vehicule : MAN NL202", "named vehicle")
  check_eq(host.logs[3], P .. "changement de vehicule : nil", "nil vehicle")
  check_eq(host.logs[4], P .. "changement de vehicule : 12", "numeric name")
end)

case("a reload starts counting again", function()
  local host = load_plugin()
  host.send_ok = false
  for _ = 1, 4 do host.tick() end
  local again = load_plugin()
  again.send_ok = false
  again.tick()
  check_eq(again.logs[2], P .. "numero=nil ; fichier=nil", "first read again after reload")
  check_eq(again.logs[3], P .. "envoi local refuse : refus simule", "failure logged again after reload")
end)

if failures > 0 then
  io.stderr:write(failures .. " failure(s) under " .. _VERSION .. "\n")
  os.exit(1)
end
print("plugin tests passed under " .. _VERSION)
