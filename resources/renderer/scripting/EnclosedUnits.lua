-- A small crowd on a closed walk area (the helipad, the station platform):
-- people wander between the area's points of interest and random places of
-- the walk grid and stand a while at each stop. Their number follows the
-- tuning value live.

LoadSurface = true
SaveSurface = true
WidthCells = 100
HeightCells = 100
BlendedAnimationTime = 0.2
StandTimeMin = 10.0
StandTimeMax = 30.0

PeopleOrigNames = {
  "Unit_teen_m_winter_01_01", "Unit_teen_m_winter_01_02", "Unit_teen_m_winter_01_03", "Unit_teen_m_winter_01_04",
  "Unit_teen_f_winter_01_01", "Unit_teen_f_winter_01_02", "Unit_teen_f_winter_01_03", "Unit_teen_f_winter_01_04",
  "Unit_adult_m_winter_01_01", "Unit_adult_m_winter_01_02", "Unit_adult_m_winter_01_03", "Unit_adult_m_winter_01_04",
  "Unit_adult_f_winter_01_01", "Unit_adult_f_winter_01_02", "Unit_adult_f_winter_01_03", "Unit_adult_f_winter_01_04",
  "Unit_young_m_winter_01_01", "Unit_young_m_winter_01_02", "Unit_young_m_winter_01_03", "Unit_young_m_winter_01_04",
  "Unit_young_f_winter_01_01", "Unit_young_f_winter_01_02", "Unit_young_f_winter_01_03", "Unit_young_f_winter_01_04",
}

PeopleMaterials = {}
for _, model in ipairs(PeopleOrigNames) do
  PeopleMaterials[model] = {model .. "_01", model .. "_02", model .. "_03"}
end

PeopleSpeedCtrlPrefix = "Units.People.Speeds."
PeopleOriginalSpeedCtrlPrefix = "Units.People.OrigSpeeds."

HelipadSurface = "Unit_walk_helipad_01"
HelipadModel = "Unit_teen_m_winter_01_05"
HelipadMaterial = "Unit_teen_m_winter_01_05_01"

POIs = {}
prevTarget = nil
People = {}
-- The manager's people in order of creation, and their number.
units = {}
numUnits = 0

function DLog(message)
  _ToLog("LUA: " .. message)
end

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
end

function UnitManager:Init()
  units = {}
  numUnits = 0
  InitPOIs()
  self:InitUnits()
end

function UnitManager:Destroy()
end

-- Points of interest: "Poi_" .. UnitSurface .. "_01" upward until the first
-- missing one.

function InitPOIs()
  POIs = {}
  for i = 1, 99 do
    local name = "Poi_" .. UnitSurface .. "_" .. TwoDigits(i)
    if UnitScene:GetGeomObject(name) == nil then
      break
    end
    DLog("Adding POI " .. name)
    POIs[#POIs + 1] = {dummy = MainScene:GetGeomObject(name), occupied = false, unit = nil}
  end
end

function OccupyPOI(poi, unit)
  if poi.occupied then
    DLog("OccupyPOI(" .. poi.dummy:GetName() .. "): Already occupied.")
    return
  end
  poi.occupied = true
  poi.unit = unit
end

function ReleasePOI(poi, unit)
  if not poi.occupied then
    DLog("ReleasePOI(" .. poi.dummy:GetName() .. "): Not occupied.")
    return
  end
  if poi.unit ~= unit then
    DLog("ReleasePOI(" .. poi.dummy:GetName() .. "): Occupied by another unit.")
    return
  end
  poi.occupied = false
  poi.unit = nil
end

-- In shuffled order the first free POI that is not the one last left.
function GetPOI()
  local order = {}
  for i = 1, #POIs do
    order[i] = i
  end
  for i = #order, 2, -1 do
    local j = math.random(1, i)
    order[i], order[j] = order[j], order[i]
  end
  for _, i in ipairs(order) do
    local poi = POIs[i]
    if not poi.occupied and poi ~= prevTarget then
      return poi
    end
  end
  return nil
end

-- People.

function TuningPrefix()
  return "Units.People." .. UnitSurface .. "."
end

function UnitManager:InitUnits()
  local prefix = TuningPrefix()
  local count = math.floor(Proxy:GetCtrlValue(prefix .. "NumPeople"))
  StandTimeMin = Proxy:GetCtrlValue(prefix .. "StandTimeMin")
  StandTimeMax = Proxy:GetCtrlValue(prefix .. "StandTimeMax")
  for _ = 1, count do
    self:AddOneUnit()
  end
  numUnits = count
  local manager = self
  if Ctrl ~= nil then
    Ctrl:AddParameterLink(prefix .. "NumPeople", function(value) manager:ChangeNumUnits(value) end)
    Ctrl:AddParameterLink(prefix .. "StandTimeMin", function(value) StandTimeMin = value end)
    Ctrl:AddParameterLink(prefix .. "StandTimeMax", function(value) StandTimeMax = value end)
  end
end

function UnitManager:ChangeNumUnits(value)
  local n = value >= 0 and math.floor(value) or math.ceil(value)
  if n < 0 then
    n = 0
  end
  while #units > n do
    local unit = table.remove(units, 1)
    ForgetUnit(unit)
    self:DeleteUnit(unit:GetName())
  end
  while #units < n do
    if self:AddOneUnit() == nil then
      break
    end
  end
  numUnits = n
end

-- A deleted person gives back the POI it holds.
function ForgetUnit(unit)
  for _, poi in ipairs(POIs) do
    if poi.unit == unit then
      poi.occupied = false
      poi.unit = nil
    end
  end
  People[unit] = nil
end

function UnitManager:AddOneUnit()
  local model, material
  if UnitSurface == HelipadSurface then
    model = HelipadModel
    material = HelipadMaterial
  else
    model = PeopleOrigNames[math.random(1, #PeopleOrigNames)]
    local materials = PeopleMaterials[model]
    material = materials[math.random(1, #materials)]
  end
  local unit = self:AddUnit(model .. "_dummy", model, "_" .. model, "EnclosedUnitAI")
  if unit == nil then
    return nil
  end
  local meshName = unit:GetGeomObjectName()
  local suffix = string.sub(meshName, string.len(model) + 1)
  People[unit] = {
    origName = model,
    meshName = meshName,
    mainBone = model .. "_armature" .. suffix,
    speed = 1.0,
  }
  unit:SetVariable("pelvisName", model .. "_armature#Unit_Pelvis" .. suffix)

  MainScene:GetGeomObject(meshName):SetMaterial(material, 0)
  local mesh = UnitScene:GetGeomObject(meshName)
  if mesh ~= nil then
    mesh:SetEnableHardwareSkinning(true)
    mesh:EnableAmbient(false, true)
    for i = 0, mesh:GetNumMeshes() - 1 do
      local part = mesh:GetMesh(i)
      local partMaterial = part and part:GetMaterial()
      if partMaterial ~= nil then
        partMaterial:SetEffectNameTemplate("DiffuseSkin")
      end
    end
  end

  unit:SetupAnimations()
  unit:SetRadius(unit:GetRadius() * 0.8)
  local position = unit:GetRandomSurfacePosition()
  if position ~= nil then
    unit:SetPosition(position[1], position[2], position[3])
  end
  unit:SetVisible(true)
  unit:SetUserAngleZ(180.0)
  for _, skate in ipairs({"_skate_01", "_skate_02"}) do
    local skateMesh = UnitScene:GetGeomObject(model .. skate .. suffix)
    if skateMesh ~= nil then
      skateMesh:SetVisible(false, true)
    end
  end
  units[#units + 1] = unit
  return unit
end

function Unit:SetupAnimations()
  local person = People[self]
  local bone, mesh = person.mainBone, person.meshName
  AddSkeletalAnimationsForUnit(self, bone, mesh, {
    {"Look1", 0, 36},
    {"Look2", 37, 73},
    {"Stand", 75, 79},
    {"Open", 80, 150},
    {"Knock", 151, 201},
    {"Talk1", 202, 242},
    {"Talk2", 243, 293},
    {"Talk3", 294, 354},
    {"Walk", 355, 391},
  })
  local family = string.sub(person.origName, 1, -4)
  person.speed = Proxy:GetCtrlValue(PeopleSpeedCtrlPrefix .. family) * (1 + math.random() * 0.2)
  self:SetSpeed(person.speed)
  self:AddSpeedDependentAnimation("Walk", Proxy:GetCtrlValue(PeopleOriginalSpeedCtrlPrefix .. family))
end

-- Behaviour.

function Unit:StopAction()
  if StandTimeMin < 0.1 then
    return
  end
  local clip = "Look1"
  if math.random(0, 100) < 50 then
    clip = "Look2"
  end
  self:StartUnblockedAnimationBlending(clip, -1, BlendedAnimationTime, true, false)
  -- A maximum tuned below the minimum stays at the minimum.
  self:Wait(math.random(StandTimeMin, math.max(StandTimeMin, StandTimeMax)))
end

function Unit:EnclosedUnitAI()
  self:SetRotationSpeed(180)
  self:SetZPosChangeSpeed(1.3)
  self:SetSpeed(People[self].speed)
  while true do
    local target = GetPOI()
    self:StartUnblockedAnimationBlending("Walk", -1, BlendedAnimationTime, true, false)
    if target == nil then
      local position = self:GetRandomSurfacePosition()
      if position ~= nil then
        self:GoToPath(position)
      end
      self:StopAction()
    else
      OccupyPOI(target, self)
      self:GoToPath(target.dummy:GetPosition())
      self:StopAction()
      ReleasePOI(target, self)
      prevTarget = target
    end
    coroutine.yield()
  end
end
