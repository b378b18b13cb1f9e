-- Reads the table of pinned renders (tests/golden/cases.txt).
local M = {}

local function num(s)
  if s == "nan" then return 0 / 0 end
  if s == "inf" then return 1 / 0 end
  if s == "-inf" then return -1 / 0 end
  return assert(tonumber(s), "bad number " .. s)
end

function M.read(path)
  local cases = {}
  for line in io.lines(path) do
    line = line:gsub("\r$", "")
    if line ~= "" and line:sub(1, 1) ~= "#" then
      local f = {}
      for word in line:gmatch("%S+") do f[#f + 1] = word end
      local c = { name = f[1], width = num(f[2]), height = num(f[3]), imageSeed = num(f[4]),
                  hash = f[18], args = {} }
      for i = 5, 16 do c.args[#c.args + 1] = num(f[i]) end
      c.args[#c.args + 1] = f[17] ~= "0"
      cases[#cases + 1] = c
    end
  end
  return cases
end

return M
