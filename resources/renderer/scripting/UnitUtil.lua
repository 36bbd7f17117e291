-- Helpers every population script can use: vectors, the blocking walk, turn,
-- wait and animation helpers of units, actions, events and small utilities.

-- Vectors: tables {x, y, z} under the keys 1, 2, 3.
Vector = {}
Vector.__index = Vector

function new_vector(t)
  setmetatable(t, Vector)
  return t
end

function Vector.__add(a, b)
  return new_vector({a[1] + b[1], a[2] + b[2], a[3] + b[3]})
end

function Vector.__sub(a, b)
  return new_vector({a[1] - b[1], a[2] - b[2], a[3] - b[3]})
end

function Vector.__mul(a, s)
  return new_vector({a[1] * s, a[2] * s, a[3] * s})
end

function Vector:ToLog()
  _ToLog("(" .. self[1] .. ", " .. self[2] .. ", " .. self[3] .. ")")
end

function Vector:length()
  return math.sqrt(self[1] * self[1] + self[2] * self[2] + self[3] * self[3])
end

function Vector:norm()
  local l = self:length()
  return new_vector({self[1] / l, self[2] / l, self[3] / l})
end

function Vector:negative()
  return new_vector({-self[1], -self[2], -self[3]})
end

function VectorDot(a, b)
  return a[1] * b[1] + a[2] * b[2] + a[3] * b[3]
end

function VectorCross(a, b)
  return new_vector({a[2] * b[3] - a[3] * b[2], a[3] * b[1] - a[1] * b[3], a[1] * b[2] - a[2] * b[1]})
end

function AngleBetweenVectors(a, b)
  local c = VectorDot(a, b) / (new_vector(a):length() * new_vector(b):length())
  if c > 1 then
    return 0
  end
  return math.acos(c)
end

function AngleBetweenNormVectors(a, b)
  local c = VectorDot(a, b)
  if c > 1 then
    return 0
  end
  return math.acos(c)
end

-- Events: Events[object][predicate] = action.
Events = {}

function AddEvent(object, predicate, action)
  if Events[object] == nil then
    Events[object] = {}
  end
  Events[object][predicate] = action
end

function CheckEvents(object)
  local list = Events[object]
  if list == nil then
    return
  end
  for predicate, action in pairs(list) do
    if predicate(object) then
      action(object)
    end
  end
end

-- Unit helpers: each loops over one native step a frame.
function Unit:Continue()
  coroutine.yield()
  CheckEvents(self)
end

function Unit:GoTo(position)
  self:MoveTo(position[1], position[2], position[3])
  while not self:OnPosition() do
    self:MoveTo(position[1], position[2], position[3])
    self:Continue()
  end
end

function Unit:GoToPath(position)
  new_vector(position)
  self:FollowPath(position[1], position[2], position[3])
  while not self:OnPosition() do
    self:FollowPath(position[1], position[2], position[3])
    self:Continue()
  end
  self:GoTo(position)
end

function Unit:GoToRoundPath(centre, finish)
  self:FollowRoundPath(centre, finish)
  while not self:OnPosition() do
    self:FollowRoundPath(centre, finish)
    self:Continue()
  end
end

function Unit:GoToRoundPathPos(centre, finish)
  self:FollowRoundPathPos(centre[1], centre[2], centre[3], finish[1], finish[2], finish[3])
  while not self:OnPosition() do
    self:FollowRoundPathPos(centre[1], centre[2], centre[3], finish[1], finish[2], finish[3])
    self:Continue()
  end
end

function Unit:Go()
  self:Move()
  self:Continue()
end

function Unit:GoToUnit(unit)
  local reach = self:GetRadius() * 1.2 + unit:GetRadius() * 1.2
  local p = unit:GetPosition()
  self:MoveTo(p[1], p[2], 0)
  local distance = 999999999
  while distance > reach do
    p = unit:GetPosition()
    self:MoveTo(p[1], p[2], 0)
    self:Continue()
    distance = (self:GetPosition() - unit:GetPosition()):length()
  end
end

-- The point to leave for: straight away from the other unit at d * d from
-- it, but at least `minimum` away; along the own reversed direction when
-- both stand on one point.
local function AwayTarget(self, unit, minimum)
  local other = unit:GetPosition()
  local v = self:GetPosition() - other
  local d = v:length()
  if d == 0 then
    return other + self:GetDirection():negative() * minimum
  end
  if d * d < minimum then
    return other + v:norm() * minimum
  end
  return other + v * d
end

local function MinimumDistance(self, unit, minimum)
  local radii = self:GetRadius() + unit:GetRadius()
  if minimum < radii then
    return radii
  end
  return minimum
end

-- Walks toward the target until `done` or the distance reaches the minimum
-- or the unit stands on the target.
local function LeaveUnit(self, unit, minimum, done)
  local target = AwayTarget(self, unit, minimum)
  local distance = (self:GetPosition() - unit:GetPosition()):length()
  while distance < minimum and not done() do
    self:MoveTo(target[1], target[2], 0)
    if self:OnPosition() then
      return
    end
    self:Continue()
    distance = (self:GetPosition() - unit:GetPosition()):length()
  end
end

function Unit:GoAwayFromUnit(unit, minimum)
  minimum = MinimumDistance(self, unit, minimum)
  LeaveUnit(self, unit, minimum, function() return false end)
end

function Unit:GoAwayFromUnitTime(unit, seconds)
  local minimum = MinimumDistance(self, unit, seconds * self:GetSpeed())
  local start = os.clock()
  LeaveUnit(self, unit, minimum, function() return os.clock() - start >= seconds end)
end

function Unit:Wait(seconds)
  if seconds == nil then
    _ToLog("Script error: In function Unit:Wait time to wait is not specified. ")
  end
  local stop = Proxy:GetTime() + seconds
  while Proxy:GetTime() < stop do
    self:Continue()
  end
end

function Unit:TurnTo(object)
  if object == nil then
    _ToLog("Script error: In function Unit:TurnTo() object to turn to is not specified. ")
  end
  while not self:TurnToObject(object) do
    self:Continue()
  end
  self:Continue()
end

function Unit:TurnToUnit(unit)
  if unit == nil then
    _ToLog("Script error: In function Unit:TurnToUnit() unit to turn to is not specified. ")
  end
  while not self:c_TurnToUnit(unit) do
    self:Continue()
  end
  self:Continue()
end

function Unit:TurnToPos(position)
  local x, y, z
  if position == nil then
    _ToLog("Script error: In function Unit:TurnToPos() position to turn to is not specified. ")
  else
    x, y, z = position[1], position[2], position[3]
  end
  while not self:TurnToPosition(x, y, z) do
    self:Continue()
  end
  self:Continue()
end

function Unit:TurnToPathDir(destination)
  local x, y, z
  if destination == nil then
    _ToLog("Script error: In function Unit:TurnToPathDir() destination to turn to is not specified. ")
  else
    x, y, z = destination[1], destination[2], destination[3]
  end
  while not self:TurnToPathDirection(x, y, z) do
    self:Continue()
  end
  self:Continue()
end

function Unit:StartAnimation(name, cycles, startForChildren, resetOnEnd)
  self:StartUnblockedAnimation(name, cycles, startForChildren, resetOnEnd)
  while self:IsAnimationStarted(name) do
    self:Continue()
  end
end

function Unit:StartAnimationBlending(name, cycles, blendTime, startForChildren, resetOnEnd)
  self:StartUnblockedAnimationBlending(name, cycles, blendTime, startForChildren, resetOnEnd)
  while self:IsAnimationStarted(name) do
    self:Continue()
  end
end

function Unit:DoNothing()
  while true do
    self:Continue()
  end
end

-- Actions: Actions[unit][target] = function (unit, target).
function UnitManager:InitActions()
  Actions = {}
end

function UnitManager:InitActionsFor(unit)
  Actions[unit] = {}
end

function UnitManager:AddAction(unit, target, action)
  Actions[unit][target] = action
end

function UnitManager:CheckAction(unit, target)
  local action = Actions[unit][target]
  if action then
    action(unit, target)
  end
end

-- Utilities.
function CompleteWithLeft(text, size, character)
  text = tostring(text)
  if character == nil or character == "" then
    return text
  end
  while string.len(text) < size do
    text = character .. text
  end
  return text
end

function CompleteWithRight(text, size, character)
  text = tostring(text)
  if character == nil or character == "" then
    return text
  end
  while string.len(text) < size do
    text = text .. character
  end
  return text
end

function StartAnimationsParallel(list)
  if list == nil then
    _ToLog("ScriptError: Failed to run parallel animaitions. Animation list is nil. ")
    return
  end
  if #list == 0 then
    _ToLog("ScriptError: Failed to run parallel animations. Animation list is empty. ")
    return
  end
  for _, entry in ipairs(list) do
    entry[1]:StartUnblockedAnimation(entry[2], entry[3], entry[4], entry[5])
  end
  local playing = true
  while playing do
    coroutine.yield()
    playing = false
    for _, entry in ipairs(list) do
      if entry[1]:IsAnimationStarted(entry[2]) then
        playing = true
      end
    end
  end
end

local function CallAction(action, parameters)
  if parameters ~= nil and #parameters > 0 then
    action(unpack(parameters))
  else
    action()
  end
end

function SelectRandomAction(actions, parameters)
  if actions == nil then
    _ToLog("ScriptError: Failed to select random action. nil is passed instead of the list. ")
    return
  end
  if #actions == 0 then
    _ToLog("ScriptError: Failed to select random action. list is empty. ")
    return
  end
  CallAction(actions[math.random(1, #actions)], parameters)
end

function SelectActionWithProbability(actions, weights, parameters)
  if actions == nil or weights == nil then
    _ToLog("ScriptError: Failed to select random action with probability. ")
    if actions == nil then
      _ToLog("             ActionList is nil.")
    end
    if weights == nil then
      _ToLog("             ProbabilityList is nil.")
    end
    return
  end
  if #actions == 0 or #weights == 0 then
    _ToLog("ScriptError: Failed to select random action with probability. ")
    if #actions == 0 then
      _ToLog("             ActionList is empty.")
    end
    if #weights == 0 then
      _ToLog("             ProbabilityList is empty.")
    end
    return
  end
  if #actions ~= #weights then
    _ToLog("ScriptError: Failed to select random action with probability.")
    _ToLog("             List sizes are not equal.")
    return
  end
  local total = 0
  for _, weight in ipairs(weights) do
    total = total + weight
  end
  if total <= 0 then
    _ToLog("ScriptError: Failed to select random action with probability. ")
    _ToLog("             Total probability less of equal 0. Must be a positive number greater then 0. ")
    return
  end
  local r = math.random(1, total)
  local chosen = actions[1]
  local sum = 0
  for i, weight in ipairs(weights) do
    if r > sum and r <= sum + weight then
      chosen = actions[i]
      break
    end
    sum = sum + weight
  end
  CallAction(chosen, parameters)
end

function AddSkeletalAnimationsForUnit(unit, rootBone, meshName, list)
  local usage = function()
    _ToLog("Call this function like this. ")
    _ToLog("AddSkeletalAnimationsForUnit(Man01, \"Man01_Bip01\", \"Man01_mesh\",")
    _ToLog("    {")
    _ToLog("        {\"Walk\", 0, 30},")
    _ToLog("        {\"Stand\", 31, 90},")
    _ToLog("    })")
  end
  if unit == nil or rootBone == nil or meshName == nil or list == nil then
    _ToLog("Error: Failed to add multiple skeletal animations for Unit. One of parameters is nil. ")
    usage()
    return
  end
  if #list == 0 then
    _ToLog("Error while adding animatios. Animation list is empty. ")
    usage()
    return
  end
  for _, entry in ipairs(list) do
    unit:AddSkeletalAnimation(entry[1], rootBone, meshName, entry[2], entry[3])
  end
end

function AddAnimationsForObject(object, list)
  local usage = function()
    _ToLog("Call this function like this. ")
    _ToLog("AddAnimationsForObject(Door01,")
    _ToLog("    {")
    _ToLog("        {\"Open\", 0, 20},")
    _ToLog("        {\"Close\", 21, 40},")
    _ToLog("    })")
  end
  if object == nil or list == nil then
    _ToLog("Error: Failed to add multiple animations for object. One of paramters is nil. ")
    usage()
    return
  end
  if #list == 0 then
    _ToLog("Error: Failed to add multiple animations for object. Animation list is empty. ")
    usage()
    return
  end
  for _, entry in ipairs(list) do
    object:AddAnimation(entry[1], entry[2], entry[3])
  end
end
