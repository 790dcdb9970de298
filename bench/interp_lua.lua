-- The programs of bench/interp_speed.py's second set, written as a Lua
-- programmer would write the same algorithms. Run by that benchmark:
--   lua5.4 bench/interp_lua.lua REPEATS
-- prints one line per program: its name, its result, and the best and worst
-- wall-clock seconds of REPEATS runs after one warm-up.

local function matrix(n, seed)
  local rows = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do row[j] = ((i * seed + j * 3) % 7) + 0.0 end
    rows[i] = row
  end
  return rows
end

local function mmul(a, b, n)
  local c = {}
  for i = 1, n do
    for j = 1, n do
      local s = 0.0
      local k = 1
      while k <= n do
        s = s + a[i][k] * b[k][j]
        k = k + 1
      end
      c[#c + 1] = s
    end
  end
  local total = 0.0
  for i = 1, #c do total = total + c[i] end
  return total
end

local function add(x, y) return x + y end
local function projection_calls(n)
  local p = function(x) return add(x, 1) end
  local i, s = 0, 0
  while i < n do
    s = s + p(i)
    i = i + 1
  end
  return s
end

local function collatz(n)
  local total = 0
  local m = 1
  while m < n do
    local x = m
    local len = 1
    while x ~= 1 do
      if x % 2 == 0 then x = x // 2 else x = 3 * x + 1 end
      len = len + 1
    end
    total = total + len
    m = m + 1
  end
  return total
end

local function loop2(n)
  local i, s = 0, 0
  while i < n do
    s = s + i
    i = i + 1
  end
  return s
end

local function add1(x) return x + 1 end
local function calls(n)
  local i, s = 0, 0
  while i < n do
    s = s + add1(i)
    i = i + 1
  end
  return s
end

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end

local function dictionary(n)
  local d = {}
  local i = 0
  while i < n do
    d["k" .. tostring(i)] = i
    i = i + 1
  end
  local s = 0
  i = 0
  while i < n do
    s = s + d["k" .. tostring(i)]
    i = i + 1
  end
  return s
end

local function strings(n)
  local s = ""
  local i = 0
  while i < n do
    s = s .. "ab"
    i = i + 1
  end
  return s
end

local function appends(n)
  local x = {}
  local i = 0
  while i < n do
    x[#x + 1] = i
    i = i + 1
  end
  return #x
end

local function catches(m)
  local n = 0
  local i = 0
  while i < m do
    local ok = pcall(function()
      if i % 3 == 0 then error("x") end
      n = n + 1
    end)
    if not ok then n = n + 10 end
    i = i + 1
  end
  return n
end

local a, b = matrix(100, 5), matrix(100, 11)
local programs = {
  {"matrix", function() return mmul(a, b, 100) end},
  {"projection", function() return projection_calls(1000000) end},
  {"collatz", function() return collatz(100000) end},
  {"loop", function() return loop2(1000000) end},
  {"calls", function() return calls(1000000) end},
  {"fib", function() return fib(25) end},
  {"dictionary", function() return dictionary(100000) end},
  {"strings", function() return strings(20000) end},
  {"appends", function() return appends(1000000) end},
  {"catches", function() return catches(100000) end},
}

local repeats = tonumber(arg[1]) or 5
local wanted = arg[2]
for _, entry in ipairs(programs) do
  local name, run = entry[1], entry[2]
  if wanted == nil or wanted == name then
    run()
    local best, worst, result = math.huge, 0, nil
    for _ = 1, repeats do
      local start = os.clock()
      result = run()
      local took = os.clock() - start
      if took < best then best = took end
      if took > worst then worst = took end
    end
    if type(result) == "string" then
      print(string.format("%s %s %.9f %.9f", name, result, best, worst))
    elseif math.type(result) == "float" then
      print(string.format("%s %.17g %.9f %.9f", name, result, best, worst))
    else
      print(string.format("%s %d %.9f %.9f", name, result, best, worst))
    end
  end
end
