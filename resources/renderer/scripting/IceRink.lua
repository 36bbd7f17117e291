-- The skaters of the ice rink: each circles its own lane, a closed path
-- around the rink's long axis, changes speed, now and then stops pushing and
-- rolls or stands, and swaps lanes with a neighbour. Every visible skater has
-- a hidden spare circling far away; at a camera change one visible skater is
-- exchanged with a spare.

LoadSurface = true
SaveSurface = true
WidthCells = 100
HeightCells = 100
BlendedAnimationTime = 0.2

iRinkInitialRadius = 2.5
iSkaterLineWidth = 0.6
iSkaterSpeedLineMultiplier = 0.05
iSkaterMinDistToChangeLine = 7
iSkaterChangeLineProbability = 50
iSkaterChangeLineTime = 1
iSkaterChangeSpeedProbability = 50
iSkaterChangeSpeedTime = 4
iSkaterMinSpeed = 2.0
iSkaterMaxSpeed = 2.5
iStopSkaterProbability = 50
iTimeToStopSkater = 2
iMaxStoppedSkaters = 5
iStopSpeedMin = 1.5
iStopSpeedMax = 2.0
iLastTimeAnyOfSkatersStop = 0
iNumStoppedSkaters = 0

HiddenLine = 100
HiddenPath = "Path100"

-- Young women and adult men have no skating clips.
PeopleOrigNames = {
  {cloneCounter = 0, baseName = "Unit_teen_m_winter_01", numVariations = 4},
  {cloneCounter = 0, baseName = "Unit_teen_f_winter_01", numVariations = 4},
  {cloneCounter = 0, baseName = "Unit_adult_f_winter_01", numVariations = 4},
  {cloneCounter = 0, baseName = "Unit_young_m_winter_01", numVariations = 4},
  {cloneCounter = 0, baseName = "Unit_child_m_winter_01", numVariations = 1},
  {cloneCounter = 0, baseName = "Unit_child_f_winter_01", numVariations = 1},
}

-- Per skater: Number (lane; 100 = hidden), ChangingLine, LineChangeRequested,
-- ChangingTo (-1 = none), LastLineChange, Locked (true while stopped).
SkateData = {}
-- The hidden spares, 1 to n, and every skater in order of creation.
AltUnits = {}
Skaters = {}

function TwoDigits(i)
  return CompleteWithLeft(i, 2, "0")
end

-- Engine entry points.

function lua_Proxy:Init()
  MainScene = self:GetScene()
end

function lua_Proxy:Render()
end

function lua_Proxy:CameraChanged()
  Manager:CameraChanged()
end

function UnitManager:Init()
  self:InitSkating()
end

function UnitManager:Destroy()
end

-- Lanes: a rectangle with round ends at the half-width around the segment
-- between the two skating dummies.
function AddOneSkatePath(halfWidth, name)
  local first = MainScene:GetObject("Skating_Dummy01")
  local second = MainScene:GetObject("Skating_Dummy02")
  if first == nil or second == nil then
    return
  end
  local a = first:GetPosition()
  local b = second:GetPosition()
  Manager:AddCustomPathPoint(a[1], a[2], a[3])
  Manager:AddCustomPathPoint(b[1], b[2], b[3])
  Manager:AddCustomPathPoint(halfWidth, 6, 0)
  Manager:BuildCustomPath(name, "FilletRect")
  Manager:SetPathLoop(name, true)
end

function UnitManager:InitSkating()
  local value = Proxy:GetCtrlValue("Units.Skaters.NumSkaters")
  local n = value >= 0 and math.floor(value) or math.ceil(value)
  AddOneSkatePath(10000.0, HiddenPath)
  for i = 1, n do
    local lane = "Path" .. i
    AddOneSkatePath(iRinkInitialRadius + iSkaterLineWidth * i, lane)
    local skater = AddSkatingUnit()
    if skater ~= nil then
      AddSkater(skater, lane, i)
    end
    local spare = AddSkatingUnit()
    if spare ~= nil then
      AddSkater(spare, HiddenPath, HiddenLine)
      AltUnits[#AltUnits + 1] = spare
      spare:MakeHidden()
    end
  end
end

-- A model of the families made least often so far.
function GetNextCloneName()
  local least = nil
  for _, family in ipairs(PeopleOrigNames) do
    if least == nil or family.cloneCounter < least then
      least = family.cloneCounter
    end
  end
  local candidates = {}
  for _, family in ipairs(PeopleOrigNames) do
    if family.cloneCounter == least then
      candidates[#candidates + 1] = family
    end
  end
  local family = candidates[math.random(1, #candidates)]
  family.cloneCounter = family.cloneCounter + 1
  return family.baseName .. "_" .. TwoDigits(math.random(1, family.numVariations))
end

function AddSkatingUnit()
  local model = GetNextCloneName()
  local unit = Manager:AddUnit(model .. "_dummy", model, "_" .. model, "TestSkateAI")
  if unit == nil then
    return nil
  end
  unit:SetUserAngleZ(180.0)
  local meshName = unit:GetGeomObjectName()
  local suffix = string.sub(meshName, string.len(model) + 1)
  local mesh = UnitScene:GetGeomObject(meshName)
  if mesh ~= nil then
    mesh:SetEnableHardwareSkinning(true)
    mesh:EnableAmbient(false, true)
    for i = 0, mesh:GetNumMeshes() - 1 do
      local part = mesh:GetMesh(i)
      local material = part and part:GetMaterial()
      if material ~= nil then
        material:SetEffectNameTemplate("DiffuseSkin")
      end
    end
  end
  local first = 401
  if string.find(unit:GetName(), "child", 1, true) then
    first = 285
  end
  AddSkeletalAnimationsForUnit(unit, model .. "_armature" .. suffix, meshName, {
    {"Skate", first, first + 40},
    {"Slide", first + 75, first + 100},
    {"Stand", first + 110, first + 120},
  })
  unit:StartUnblockedAnimation("Skate", -1, true, false)
  unit:AddSpeedDependentAnimation("Skate", 2.0)
  unit:SetVariable("pelvisName", model .. "_armature#Unit_Pelvis" .. suffix)
  unit:SetVariable("origName", model)
  -- Skaters take no part in collisions and keep their lane's height.
  unit:SetRadius(-1.0)
  unit:SetGetPositionFromSurface(false)
  unit:SetMaxSpeed(3)
  unit:SetMinSpeed(1)
  unit:SetAccelerationDist(7.0)
  unit:SetDecelerationDist(5.0)
  unit:SetUseAcceleration(true)
  unit:SetAccelerationType("Manual")
  Skaters[#Skaters + 1] = unit
  return unit
end

-- Puts the skater at a random place of the lane with a fresh record.
function AddSkater(unit, lane, number)
  unit:SetCustomPath(lane)
  unit:SetPathLoop(true)
  unit:SetPositionOnPath(math.random(0, unit:GetPathLength()))
  SkateData[unit] = {
    Number = number,
    ChangingLine = false,
    LineChangeRequested = false,
    ChangingTo = -1,
    LastLineChange = Proxy:GetTime(),
    Locked = false,
  }
end

function Unit:MakeHidden()
  SkateData[self].Number = HiddenLine
  self:SetCustomPath(HiddenPath)
  self:SetPathLoop(true)
end

function LineSpeed(number)
  return math.random(iSkaterMinSpeed, iSkaterMaxSpeed) + number * iSkaterSpeedLineMultiplier
end

function Unit:UpdateSpeed()
  local speed = LineSpeed(SkateData[self].Number)
  self:SetSpeed(speed)
  self:SetDestSpeed(speed)
end

-- The visible skater on lane `number`, or nil.
function SkaterOnLine(number)
  for _, unit in ipairs(Skaters) do
    local data = SkateData[unit]
    if data ~= nil and data.Number == number then
      return unit
    end
  end
  return nil
end

-- Behaviour.

function Unit:TestSkateAI()
  self:UpdateSpeed()
  local lastSpeedChange = Proxy:GetTime()
  SkateData[self].LastLineChange = Proxy:GetTime()
  self:SetVisible(true)
  while true do
    self:Go()
    local data = SkateData[self]
    if data.Number >= HiddenLine then
      -- Spares move every second frame.
      coroutine.yield()
    else
      local now = Proxy:GetTime()
      if now - lastSpeedChange >= iSkaterChangeSpeedTime then
        lastSpeedChange = now
        if math.random(0, 100) < iSkaterChangeSpeedProbability then
          self:SetDestSpeed(LineSpeed(data.Number))
        end
      end
      if data.LineChangeRequested then
        self:SkateChangeLine(data.ChangingTo)
        SkateData[self].LastLineChange = Proxy:GetTime()
      else
        if now - iLastTimeAnyOfSkatersStop > iTimeToStopSkater and iNumStoppedSkaters < iMaxStoppedSkaters then
          if math.random(0, 100) < iStopSkaterProbability then
            self:SkateStop()
          else
            iLastTimeAnyOfSkatersStop = now
          end
        end
        data = SkateData[self]
        if data.Number < HiddenLine and Proxy:GetTime() - data.LastLineChange > iSkaterChangeLineTime then
          if math.random(0, 100) < iSkaterChangeLineProbability then
            local line = self:SkateGetChangeLine()
            if line ~= -1 then
              self:SkateChangeLine(line)
            end
          end
          SkateData[self].LastLineChange = Proxy:GetTime()
        end
      end
    end
  end
end

-- Rolls or stands for 3 to 5 s, then speeds up again for 2 to 3 s.
function Unit:SkateStop()
  iLastTimeAnyOfSkatersStop = Proxy:GetTime()
  iNumStoppedSkaters = iNumStoppedSkaters + 1
  SkateData[self].Locked = true
  if math.random(0, 100) > 50 then
    self:SetDestSpeed(iStopSpeedMin)
    self:StartUnblockedAnimationBlending("Stand", -1, BlendedAnimationTime, true, false)
  else
    self:SetDestSpeed(math.random(iStopSpeedMin, iStopSpeedMax))
    self:StartUnblockedAnimationBlending("Slide", -1, BlendedAnimationTime, true, false)
  end
  local stop = Proxy:GetTime() + math.random(3, 5)
  while Proxy:GetTime() < stop do
    self:Go()
  end
  self:SetDestSpeed(math.random(iSkaterMinSpeed, iSkaterMaxSpeed))
  stop = Proxy:GetTime() + math.random(2, 3)
  while Proxy:GetTime() < stop do
    self:Go()
  end
  self:StartUnblockedAnimationBlending("Skate", -1, BlendedAnimationTime, true, false)
  SkateData[self].Locked = false
  iNumStoppedSkaters = iNumStoppedSkaters - 1
end

-- Moves over a bridge onto lane `line`; unless asked itself, the skater of
-- that lane is asked to take this one (a swap).
function Unit:SkateChangeLine(line)
  local data = SkateData[self]
  if not data.LineChangeRequested then
    local other = SkaterOnLine(line)
    if other ~= nil then
      local otherData = SkateData[other]
      otherData.LineChangeRequested = true
      otherData.ChangingTo = data.Number
    end
  end
  data.ChangingLine = true
  data.ChangingTo = line
  local lane = "Path" .. line
  local join = self:BuildIntermediatePath(lane, 5)
  if join ~= nil then
    while self:GetPositionOnPath() < self:GetPathLength() and not self:OnPosition() do
      self:Move()
      self:Continue()
    end
    local overshoot = self:GetPositionOnPath() - self:GetPathLength()
    if overshoot < 0 then
      overshoot = 0
    end
    self:SetCustomPath(lane)
    self:SetPathLoop(true)
    self:SetPositionOnPath(join + overshoot)
    data.Number = line
  else
    -- No bridge: stay on the own lane.
    self:SetCustomPath("Path" .. data.Number)
    self:SetPathLoop(true)
  end
  data.ChangingLine = false
  data.LineChangeRequested = false
  data.ChangingTo = -1
  self:Continue()
  self:Go()
end

-- A neighbouring lane whose skater may swap, or -1.
function Unit:SkateGetChangeLine()
  local number = SkateData[self].Number
  if number == 1 then
    if self:CheckIfCanGoToLine(2) then
      return 2
    end
    return -1
  end
  local first, second = number - 1, number + 1
  if math.random(0, 100) > 50 then
    first, second = number + 1, number - 1
  end
  if self:CheckIfCanGoToLine(first) then
    return first
  end
  if self:CheckIfCanGoToLine(second) then
    return second
  end
  return -1
end

function Unit:CheckIfCanGoToLine(number)
  local other = SkaterOnLine(number)
  if other == nil or other == self then
    return false
  end
  local data = SkateData[other]
  if data.ChangingLine or data.LineChangeRequested or data.Locked then
    return false
  end
  return self:GetDistanceToUnit(other) >= iSkaterMinDistToChangeLine
end

-- One visible skater (not changing lanes) hands its lane to a random spare;
-- up to three tries.
function UnitManager:CameraChanged()
  if #AltUnits == 0 then
    return
  end
  for _ = 1, 3 do
    local visible = {}
    for _, unit in ipairs(Skaters) do
      local data = SkateData[unit]
      if data ~= nil and data.Number < HiddenLine then
        visible[#visible + 1] = unit
      end
    end
    if #visible == 0 then
      return
    end
    local skater = visible[math.random(1, #visible)]
    local data = SkateData[skater]
    if not data.ChangingLine and not data.LineChangeRequested then
      local slot = math.random(1, #AltUnits)
      local spare = AltUnits[slot]
      AddSkater(spare, "Path" .. data.Number, data.Number)
      spare:UpdateSpeed()
      skater:MakeHidden()
      AltUnits[slot] = skater
      return
    end
  end
end
