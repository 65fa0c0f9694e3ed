-- Norvale identification plugin for openOMSI.
-- Once a second it tells the Norvale driver engine on this PC which bus the
-- player has loaded. It sends to the loopback address only, never guesses a
-- missing value, and writes its diagnosis lines to openOMSI's log.

local PORT = 48753
local PREFIX = "NORVALE-DETECTION-V2 : "
local MAX_LOGGED_SEND_ERRORS = 3

local first_read = true
local previous = nil
local send_error_count = 0

-- The datagram carries the empty text, never nil, so that the engine can tell
-- "plugin running, no bus" from a broken datagram.
local function or_empty(value)
  if value == nil then
    return ""
  end
  return value
end

local function identify()
  local number = omsi.bus.number()
  local file = omsi.bus.file()
  local map = omsi.info_value("map")

  if first_read or number ~= previous then
    omsi.log(PREFIX .. "numero=" .. tostring(number) .. " ; fichier=" .. tostring(file))
    previous = number
    first_read = false
  end

  local datagram = omsi.json.encode({
    source = "norvale",
    version = 1,
    number = or_empty(number),
    bus_file = or_empty(file),
    map = or_empty(map),
    timestamp = omsi.util.now(),
  })

  local sent, reason = omsi.send(PORT, datagram)
  if not sent and send_error_count < MAX_LOGGED_SEND_ERRORS then
    send_error_count = send_error_count + 1
    omsi.log(PREFIX .. "envoi local refuse : " .. tostring(reason))
  end
end

omsi.log(PREFIX .. "plugin Lua charge")

omsi.on("vehicle", function(name)
  omsi.log(PREFIX .. "changement de vehicule : " .. tostring(name))
end)

omsi.every(1, identify)
