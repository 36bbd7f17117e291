-- The town's people: walkers that come out of house doors, walk to doors,
-- points of interest and crossings, talk in pairs and go in again; static
-- people sitting, standing and driving at their places.

LoadSurface = true
SaveSurface = true
UnitSurface = "Unit_walk_01"
WidthCells = 500
HeightCells = 500

BlendedAnimationTime = 0.2
DoorUseInterval = 3
POITimeMin = 5.0
POITimeMax = 10.0

US_INACTIVE = 0
US_MOVING_TO_DESTINATION = 1
US_WAITING = 2
US_GOING_THROUGH_PORTAL = 3

PeopleTalkTimeMin = 5
PeopleTalkTimeMax = 10
PeopleTalkAnimationLengthMin = 2
PeopleTalkAnimationLengthMax = 3
PeopleSeekNewTalkTime = 30
PeopleTalkDistance = 1

PeopleSpeedCtrlPrefix = "Units.People.Speeds."
PeopleOriginalSpeedCtrlPrefix = "Units.People.OrigSpeeds."

function DLog(text)
end

Zones = {
  {
    name = "North", numUnits = 0, maxUnits = 10,
    doors = {
      {index = 20}, {index = 21}, {index = 22}, {index = 23},
      {index = 27, automatic = true}, {index = 28, automatic = true},
      {index = 4}, {index = 6, publicPlace = true}, {index = 8, publicPlace = true},
      {index = 9, publicPlace = true}, {index = 37}, {index = 38},
      {index = 41, publicPlace = true}, {index = 42, publicPlace = true},
    },
    portals = {
      {name = "Crosswalk_01_03", destination = "Center"},
      {name = "Crosswalk_01_04", destination = "Center"},
      {name = "Crosswalk_02_03", destination = "Center"},
      {name = "Crosswalk_02_04", destination = "Center"},
      {name = "crosswalk_03_03", destination = "center"},
      {name = "crosswalk_03_04", destination = "center"},
    },
    POIs = {},
  },
  {
    name = "Center", numUnits = 0, maxUnits = 40,
    doors = {
      {index = 1, publicPlace = true}, {index = 2, publicPlace = true}, {index = 3},
      {index = 5, publicPlace = true}, {index = 7}, {index = 10}, {index = 11}, {index = 12},
      {index = 13, publicPlace = true}, {index = 14}, {index = 15},
      {index = 16, publicPlace = true}, {index = 17, publicPlace = true},
      {index = 18, publicPlace = true}, {index = 19, publicPlace = true},
      {index = 24, publicPlace = true}, {index = 29}, {index = 30}, {index = 31}, {index = 32},
      {index = 35, publicPlace = true}, {index = 36},
    },
    portals = {
      {name = "Crosswalk_01_01", destination = "North"},
      {name = "Crosswalk_01_02", destination = "North"},
      {name = "Crosswalk_02_01", destination = "North"},
      {name = "Crosswalk_02_02", destination = "North"},
      {name = "Crosswalk_03_01", destination = "North"},
      {name = "Crosswalk_03_02", destination = "North"},
      {name = "Crosswalk_04_01", destination = "South"},
      {name = "Crosswalk_04_02", destination = "South"},
    },
    POIs = {},
  },
  {
    name = "South", numUnits = 0, maxUnits = 1,
    doors = {
      {index = 25, publicPlace = true, needsOpen = false},
      {index = 26, publicPlace = true, needsOpen = false},
    },
    portals = {
      {name = "Crosswalk_04_03", destination = "Center"},
      {name = "Crosswalk_04_04", destination = "Center"},
    },
    POIs = {},
  },
}

local function Models(family, count, materials)
  local list = {}
  for i = 1, count do
    list[#list + 1] = {family .. "_" .. string.format("%02d", i), materials}
  end
  return list
end

PeopleGroups = {
  {models = Models("Unit_teen_m_winter_01", 4, 3), count = 7, staticsCount = 5},
  {models = Models("Unit_teen_f_winter_01", 4, 3), count = 7, staticsCount = 5},
  {models = Models("Unit_adult_m_winter_01", 4, 3), count = 7, staticsCount = 5},
  {models = Models("Unit_adult_f_winter_01", 4, 3), count = 7, staticsCount = 5},
  {models = Models("Unit_young_m_winter_01", 4, 3), count = 12, staticsCount = 12},
  {models = Models("Unit_young_f_winter_01", 4, 3), count = 12, staticsCount = 12},
  {models = Models("Unit_young_m_police_01", 3, 1), count = 1, staticsCount = 2, staticsGroup = 3},
  {models = Models("Unit_child_m_winter_01", 1, 3), count = 6, staticsCount = 3},
  {models = Models("Unit_child_f_winter_01", 1, 3), count = 6, staticsCount = 3},
}

People = {}
AllPeople = {}
PeopleTalkData = {}
StaticGroups = {}
StaticPeople = {}

-- Helpers.

local function TwoDigits(n)
  return string.format("%02d", n)
end

local function Shuffle(list)
  for i = #list, 2, -1 do
    local j = math.random(1, i)
    list[i], list[j] = list[j], list[i]
  end
  return list
end

local function ShuffledCopy(list)
  local copy = {}
  for i, value in ipairs(list) do
    copy[i] = value
  end
  return Shuffle(copy)
end

local function IsKidModel(model)
  return string.sub(model, 1, 10) == "Unit_child"
end

local function IsKid(unit)
  return unit:GetVariable("Group") == "kid"
end

local function SortedKeys(map)
  local keys = {}
  for key in pairs(map) do
    keys[#keys + 1] = key
  end
  table.sort(keys)
  return keys
end

-- The scene object of that name, or nil without a log line.
local function FindObject(name)
  if MainScene:HasObject(name) then
    return MainScene:GetObject(name)
  end
  return nil
end

local function FindGeomObject(name)
  if MainScene:HasObject(name) then
    return MainScene:GetGeomObject(name)
  end
  return nil
end

local function Occupy(record, unit)
  record.occupied = unit
end

local function Release(record, unit)
  if record.occupied == unit then
    record.occupied = false
  end
end

function Unit:StartBlended(clip)
  self:StartUnblockedAnimationBlending(clip, -1, BlendedAnimationTime, true, false)
end

function Unit:StartMoveAnimation()
  self:StartBlended(self:GetVariable("MoveAnimation"))
end

-- Proxy functions.

function lua_Proxy:Init()
  MainScene = self:GetScene()
  if MainScene:HasObject("UnitMatrixObject") then
    MatrixDummy = MainScene:GetObject("UnitMatrixObject")
  end
end

function lua_Proxy:Render()
end

function lua_Proxy:CameraChanged()
  UpdateStaticUnits()
end

function UnitManager:Destroy()
end

-- Start-up.

function UnitManager:Init()
  InitZones()
  InitUnits()
  SetUpPeopleAnimation()
  UpdatePeopleSpeeds()
  AssignUnitsToPOIs()
  InitStaticUnits()
end

local function InitDoor(door)
  local n = TwoDigits(door.index)
  door.mesh = FindGeomObject("Door_" .. n)
  door.inDummy = FindObject("In_Dummy" .. n)
  door.outDummy = FindObject("Out_Dummy" .. n)
  if door.mesh == nil or door.inDummy == nil or door.outDummy == nil then
    return false
  end
  door.occupied = false
  door.timesUsed = 0
  door.lastTimeUsed = 0
  door.weight = door.weight or 1
  door.publicPlace = door.publicPlace or false
  if door.needsOpen == nil then
    door.needsOpen = door.publicPlace
  end
  door.automatic = door.automatic or false
  door.mesh:AddAnimation("Open", 0, 19)
  door.mesh:AddAnimation("Close", 19, 39)
  return true
end

local function InitPortal(portal)
  portal.inDummy = FindGeomObject(portal.name .. "_in")
  portal.outDummy = FindGeomObject(portal.name .. "_out")
  portal.occupied = false
  return portal.inDummy ~= nil and portal.outDummy ~= nil and portal.destination ~= nil
end

function InitZones()
  for _, zone in ipairs(Zones) do
    local doors = {}
    for _, door in ipairs(zone.doors) do
      if InitDoor(door) then
        doors[#doors + 1] = door
      else
        DLog("Door " .. door.index .. " of " .. zone.name .. " is missing.")
      end
    end
    zone.doors = doors
    local portals = {}
    for _, portal in ipairs(zone.portals) do
      if InitPortal(portal) then
        portals[#portals + 1] = portal
      else
        DLog("Portal " .. portal.name .. " of " .. zone.name .. " is missing.")
      end
    end
    zone.portals = portals
    zone.POIs = {}
    for i = 1, 100 do
      local dummy = FindGeomObject("Poi_" .. string.lower(zone.name) .. "_" .. TwoDigits(i))
      if dummy == nil then
        break
      end
      zone.POIs[#zone.POIs + 1] = {dummy = dummy, occupied = false}
    end
  end
end

local function HideSkates(model, suffix)
  for s = 1, 2 do
    local skate = FindGeomObject(model .. "_skate_" .. TwoDigits(s) .. suffix)
    if skate ~= nil then
      skate:SetVisible(false)
    end
  end
end

-- Adds a unit of the model with the material; the unit and the suffix of
-- its copied objects.
local function AddPersonUnit(model, material, ai)
  local unit = Manager:AddUnit(model .. "_dummy", model, "_" .. model, ai)
  if unit == nil then
    return nil
  end
  local meshName = unit:GetGeomObjectName()
  MainScene:GetGeomObject(meshName):SetMaterial(material, 0)
  local suffix = string.sub(meshName, string.len(model) + 1)
  unit:SetVariable("pelvisName", model .. "_armature#Unit_Pelvis" .. suffix)
  return unit, suffix
end

-- Hardware skinning with the people's effect, no ambient, a smaller radius.
local function SetUpSkin(unit)
  local mesh = UnitScene:GetGeomObject(unit:GetGeomObjectName())
  if mesh ~= nil then
    mesh:SetEnableHardwareSkinning(true)
    mesh:EnableAmbient(false, true)
    for i = 0, mesh:GetNumMeshes() - 1 do
      local material = mesh:GetMesh(i):GetMaterial()
      if material ~= nil then
        material:SetEffectNameTemplate("DiffuseSkin")
      end
    end
  end
  unit:SetRadius(unit:GetRadius() * 0.8)
end

function AddHuman(model, material)
  local unit, suffix = AddPersonUnit(model, material, "UnitAI")
  if unit == nil then
    return nil
  end
  if IsKidModel(model) then
    unit:SetVariable("Group", "kid")
  else
    unit:SetVariable("Group", "adult")
  end
  People[unit] = {
    meshName = unit:GetGeomObjectName(),
    mainBone = model .. "_armature" .. suffix,
    speed = 1.0,
    origName = model,
    state = US_INACTIVE,
    index = #AllPeople,
  }
  AllPeople[#AllPeople + 1] = unit
  HideSkates(model, suffix)
  return unit
end

function InitUnits()
  for _, group in ipairs(PeopleGroups) do
    local wanted = group.count + group.staticsCount
    local list = {}
    while #list < wanted do
      for _, model in ipairs(group.models) do
        for k = 1, model[2] do
          list[#list + 1] = {model[1], model[1] .. "_" .. TwoDigits(k)}
        end
      end
    end
    group.candidates = Shuffle(list)
    for i = 1, math.min(group.count, #list) do
      AddHuman(list[i][1], list[i][2])
    end
  end
  for _, unit in ipairs(AllPeople) do
    SetUpSkin(unit)
  end
end

local KidClips = {
  {"Walk", 0, 24}, {"Run", 25, 41}, {"Look1", 42, 78}, {"Look2", 79, 115}, {"Stand", 116, 121},
  {"Open", 163, 233}, {"Knock", 234, 284}, {"Seat", 537, 538},
}
local AdultClips = {
  {"Look1", 0, 36}, {"Look2", 37, 73}, {"Stand", 75, 79}, {"Open", 80, 150}, {"Knock", 151, 201},
  {"Talk1", 202, 242}, {"Talk2", 243, 293}, {"Talk3", 294, 354}, {"Walk", 355, 391},
  {"Seat", 537, 538}, {"Drive", 539, 540},
}

function SetUpPeopleAnimation()
  for _, unit in ipairs(AllPeople) do
    local person = People[unit]
    local clips = AdultClips
    if IsKid(unit) then
      clips = KidClips
    end
    for _, clip in ipairs(clips) do
      unit:AddSkeletalAnimation(clip[1], person.mainBone, person.meshName, clip[2], clip[3])
    end
  end
end

function UpdatePeopleSpeeds()
  for _, unit in ipairs(AllPeople) do
    local person = People[unit]
    local family = string.sub(person.origName, 1, -4)
    local speed = Proxy:GetCtrlValue(PeopleSpeedCtrlPrefix .. family) * (1 + math.random() * 0.2)
    person.speed = speed
    unit:SetSpeed(speed)
    unit:AddSpeedDependentAnimation("Walk", Proxy:GetCtrlValue(PeopleOriginalSpeedCtrlPrefix .. family))
    unit:SetVariable("MoveAnimation", "Walk")
    if IsKid(unit) then
      local runKey = person.origName .. "_Run"
      local runSpeed = Proxy:GetCtrlValue(PeopleSpeedCtrlPrefix .. runKey)
      unit:SetVariable("SpeedWalk", tostring(speed))
      unit:SetVariable("SpeedRun", tostring(runSpeed))
      unit:AddSpeedDependentAnimation("Run", Proxy:GetCtrlValue(PeopleOriginalSpeedCtrlPrefix .. runKey))
      unit:SetSpeed(runSpeed)
      unit:SetVariable("MoveAnimation", "Run")
    end
  end
end

function AssignUnitsToPOIs()
  local order = ShuffledCopy(AllPeople)
  for _, zone in ipairs(Zones) do
    local n = math.min(#order, #zone.POIs, zone.maxUnits)
    for i = 1, n do
      local unit = table.remove(order)
      local person = People[unit]
      local poi = zone.POIs[i]
      person.startZone = zone
      person.startPOI = poi
      person.lastPOI = poi
      Occupy(poi, unit)
      zone.numUnits = zone.numUnits + 1
    end
  end
end

-- Doors.

function GetDoor(zone)
  local now = Proxy:GetTime()
  local best = nil
  for _, door in ipairs(zone.doors) do
    if not door.occupied and now - door.lastTimeUsed > DoorUseInterval then
      if best == nil or door.timesUsed < best.timesUsed then
        best = door
      end
    end
  end
  return best
end

function ReleaseDoor(door, unit, used)
  if door.occupied ~= unit then
    return
  end
  door.occupied = false
  door.lastTimeUsed = Proxy:GetTime()
  if used then
    door.timesUsed = door.timesUsed + 1 / door.weight
  end
end

function SelectOrigin()
  for _, zone in ipairs(ShuffledCopy(Zones)) do
    if zone.numUnits < zone.maxUnits then
      local door = GetDoor(zone)
      if door ~= nil then
        return zone, door
      end
    end
  end
  return nil, nil
end

function Unit:WalkOutTheDoor(door)
  local inside = door.inDummy:GetPosition()
  local outside = door.outDummy:GetPosition()
  self:SetGetPositionFromSurface(false)
  self:ForceSetPosition(inside[1], inside[2], inside[3])
  self:TurnToPositionAtOnce(outside[1], outside[2], outside[3])
  door.mesh:StartAnimation("Open", 1, false, false)
  self:StartMoveAnimation()
  self:GoTo(outside)
  self:SetGetPositionFromSurface(true)
  door.mesh:StartAnimation("Close", 1, false, false)
  PeopleTalkData[self].Busy = false
end

-- Whether the person went in.
function Unit:WalkIntoTheDoor(door)
  local talk = PeopleTalkData[self]
  talk.Busy = true
  local inside = door.inDummy:GetPosition()
  local outside = door.outDummy:GetPosition()
  if not door.automatic then
    self:SetPosition(outside[1], outside[2], outside[3])
    self:StartBlended("Stand")
    self:TurnToPositionAtOnce(inside[1], inside[2], inside[3])
    if door.publicPlace then
      if door.needsOpen then
        door.mesh:StartAnimation("Open", 1, false, false)
        self:Wait(1)
      end
    else
      if math.random(0, 100) < 50 then
        self:StartAnimation("Open", 1, true, false)
        door.mesh:StartAnimation("Open", 1, false, false)
      else
        for _ = 1, math.random(1, 3) do
          self:StartAnimation("Knock", 1, true, false)
          self:Wait(math.random(3, 5))
        end
        if math.random(0, 100) < 50 then
          talk.Busy = false
          return false
        end
        door.mesh:StartAnimation("Open", 1, false, false)
      end
      self:Wait(1)
    end
  end
  self:SetGetPositionFromSurface(false)
  self:StartMoveAnimation()
  self:GoTo(inside)
  self:SetGetPositionFromSurface(true)
  if not door.automatic then
    door.mesh:StartAnimation("Close", 1, false, false)
  end
  return true
end

-- Crossings.

function GetPortal(zone)
  for _, portal in ipairs(ShuffledCopy(zone.portals)) do
    if not portal.occupied then
      return portal
    end
  end
  return nil
end

-- Crosses the street when the traffic lets the person; the zone on the
-- other side, nil when the destination names no zone.
function Unit:GoThroughPortal(portal)
  local talk = PeopleTalkData[self]
  talk.Busy = true
  self:SetGetPositionFromSurface(false)
  self:TurnToPos(portal.outDummy:GetPosition())
  local name = portal.inDummy:GetName()
  portal.inDummy:SetVisible(true)
  Proxy:SendMessage("Crosswalk occupied: " .. name)
  local standing = false
  while not portal.outDummy:IsVisible() do
    if not standing then
      self:StartBlended("Stand")
      standing = true
    end
    self:Continue()
  end
  self:Wait(math.random(0.5, 1.5))
  portal.inDummy:SetVisible(false)
  Release(portal, self)
  self:StartMoveAnimation()
  self:GoTo(portal.outDummy:GetPosition())
  self:SetGetPositionFromSurface(true)
  Proxy:SendMessage("Crosswalk released: " .. name)
  talk.Busy = false
  for _, zone in ipairs(Zones) do
    if zone.name == portal.destination then
      return zone
    end
  end
  return nil
end

-- Points of interest.

function GetPOI(zone, excluded)
  for _, poi in ipairs(ShuffledCopy(zone.POIs)) do
    if not poi.occupied and poi ~= excluded then
      return poi
    end
  end
  return nil
end

function Unit:PerformPOIAction()
  if IsKid(self) then
    self:StartBlended("Stand")
  elseif math.random(0, 100) < 50 then
    self:StartBlended("Look1")
  else
    self:StartBlended("Look2")
  end
  self:Wait(math.random(POITimeMin, POITimeMax))
end

-- Talking.

function GetUnitToTalk(unit)
  local other = unit:GetNearestUnit()
  if other == nil then
    return nil
  end
  local mine = PeopleTalkData[unit]
  local theirs = PeopleTalkData[other]
  if other == mine.LastTalkUnit or theirs == nil then
    return nil
  end
  if theirs.Busy or theirs.TalkRequested then
    return nil
  end
  local now = Proxy:GetTime()
  if now - mine.LastTalkTime < PeopleSeekNewTalkTime or now - theirs.LastTalkTime < PeopleSeekNewTalkTime then
    return nil
  end
  if not unit:IsInFOV(other) or not other:IsInFOV(unit) then
    return nil
  end
  if IsKid(unit) or IsKid(other) then
    return nil
  end
  if unit:GetDistanceToUnit(other) > PeopleTalkDistance then
    return nil
  end
  if People[unit].origName == People[other].origName then
    return nil
  end
  return other
end

function CheckIfCanTalk(unit)
  local talk = PeopleTalkData[unit]
  if talk.Busy then
    return false
  end
  if talk.TalkRequested then
    return true
  end
  return GetUnitToTalk(unit) ~= nil
end

function Unit:RunTalkAnimation()
  local clips = {"Stand", "Talk1", "Talk2", "Talk3"}
  self:StartBlended(clips[math.random(1, 4)])
end

function TalkTo(unit)
  local talk = PeopleTalkData[unit]
  local partner, stop
  if talk.TalkRequested then
    partner = talk.UnitToTalk
    stop = talk.TimeToStopTalking
    talk.UnitToTalk = nil
    talk.TalkRequested = false
  else
    partner = GetUnitToTalk(unit)
    if partner == nil then
      return
    end
    stop = Proxy:GetTime() + math.random(PeopleTalkTimeMin, PeopleTalkTimeMax)
    local theirs = PeopleTalkData[partner]
    theirs.UnitToTalk = unit
    theirs.TalkRequested = true
    theirs.TimeToStopTalking = stop
  end
  talk.Busy = true
  unit:RunTalkAnimation()
  while not unit:c_TurnToUnit(partner) do
    coroutine.yield()
  end
  local nextGesture = Proxy:GetTime() + math.random(PeopleTalkAnimationLengthMin, PeopleTalkAnimationLengthMax)
  while Proxy:GetTime() < stop do
    if Proxy:GetTime() >= nextGesture then
      unit:RunTalkAnimation()
      nextGesture = Proxy:GetTime() + math.random(PeopleTalkAnimationLengthMin, PeopleTalkAnimationLengthMax)
    end
    coroutine.yield()
  end
  unit:StartMoveAnimation()
  talk.Busy = false
  talk.LastTalkTime = Proxy:GetTime()
  talk.LastTalkUnit = partner
end

-- Walking people.

function Unit:Hide()
  local person = People[self]
  PeopleTalkData[self].Busy = true
  self:SetGetPositionFromSurface(false)
  self:ForceSetPosition(1000 + 3 * person.index, 0, -100)
  person.state = US_INACTIVE
end

function Unit:UnitAI()
  local person = People[self]
  self:SetRotationSpeed(180)
  self:SetZPosChangeSpeed(1.3)
  AddEvent(self, CheckIfCanTalk, TalkTo)
  PeopleTalkData[self] = {
    Busy = false, TalkRequested = false, UnitToTalk = nil, LastTalkTime = Proxy:GetTime(), LastTalkUnit = nil,
  }
  self:Hide()
  local zone = nil
  local door = nil
  local canGoThroughPortal = true
  local standing = false
  while true do
    if person.startZone ~= nil and person.startPOI ~= nil then
      self:SetGetPositionFromSurface(true)
      local p = person.startPOI.dummy:GetPosition()
      self:SetPosition(p[1], p[2], p[3])
      person.state = US_WAITING
      zone = person.startZone
      person.startZone = nil
    end
    if person.state == US_INACTIVE then
      local origin, exit = SelectOrigin()
      if origin ~= nil then
        zone = origin
        zone.numUnits = zone.numUnits + 1
        self:SetGetPositionFromSurface(true)
        Occupy(exit, self)
        door = exit
        self:WalkOutTheDoor(exit)
        person.state = US_WAITING
        standing = false
      else
        self:Wait(1)
      end
    elseif person.state == US_WAITING then
      local kind
      if canGoThroughPortal then
        kind = math.random(1, 3)
      else
        kind = math.random(1, 2)
      end
      local target, targetDoor, targetPOI, targetPortal = nil, nil, nil, nil
      if kind == 1 then
        targetDoor = GetDoor(zone)
        if targetDoor ~= nil then
          Occupy(targetDoor, self)
          target = targetDoor.outDummy
          canGoThroughPortal = true
        end
      elseif kind == 2 then
        targetPOI = GetPOI(zone, person.lastPOI)
        if targetPOI ~= nil then
          Occupy(targetPOI, self)
          person.lastPOI = targetPOI
          target = targetPOI.dummy
        end
      else
        targetPortal = GetPortal(zone)
        if targetPortal ~= nil then
          Occupy(targetPortal, self)
          target = targetPortal.inDummy
          canGoThroughPortal = false
        end
      end
      if target ~= nil then
        if door ~= nil then
          ReleaseDoor(door, self, true)
          door = nil
        end
        if person.startPOI ~= nil then
          Release(person.startPOI, self)
          person.startPOI = nil
        end
        standing = false
        self:StartMoveAnimation()
        self:GoToPath(target:GetPosition())
        if targetDoor ~= nil then
          local wentIn = self:WalkIntoTheDoor(targetDoor)
          ReleaseDoor(targetDoor, self, true)
          if wentIn then
            self:StartBlended("Stand")
            self:Wait(1)
            self:Hide()
            zone.numUnits = zone.numUnits - 1
            zone = nil
          end
        elseif targetPOI ~= nil then
          self:PerformPOIAction()
          Release(targetPOI, self)
        else
          zone.numUnits = zone.numUnits - 1
          zone = self:GoThroughPortal(targetPortal)
          if zone ~= nil then
            zone.numUnits = zone.numUnits + 1
          else
            self:Hide()
          end
        end
      elseif not standing then
        self:StartBlended("Stand")
        standing = true
      end
    end
    coroutine.yield()
  end
end

-- Static people.

local function StaticGroup(g)
  if StaticGroups[g] == nil then
    StaticGroups[g] = {units = {}, dummies = {}, requiredDummies = {}, currentUnits = {}, probability = 50}
  end
  return StaticGroups[g]
end

local function Park(unit)
  unit:ForceSetPosition(-1000000, -1000000, -10000)
end

function AddStaticUnit(model, material, group, clips, noShadow)
  local unit, suffix = AddPersonUnit(model, material, "StaticAI")
  if unit == nil then
    return nil
  end
  unit:SetVariable("isStatic", "true")
  if noShadow then
    unit:SetVariable("noShadow", "true")
  end
  SetUpSkin(unit)
  unit:SetGetPositionFromSurface(false)
  Park(unit)
  local meshName = unit:GetGeomObjectName()
  for i, clip in ipairs(clips) do
    unit:AddSkeletalAnimation("Animation" .. i, model .. "_armature" .. suffix, meshName, clip[1], clip[2])
  end
  HideSkates(model, suffix)
  StaticPeople[unit] = {clips = #clips, group = group}
  local units = StaticGroup(group).units
  units[#units + 1] = unit
  return unit
end

function AddStaticDummy(name, group, required)
  local place = FindObject(name)
  if place == nil then
    return
  end
  local entry = StaticGroup(group)
  if required then
    entry.requiredDummies[#entry.requiredDummies + 1] = place
  else
    entry.dummies[#entry.dummies + 1] = place
  end
end

local function AddStaticDummies(pattern, group, required)
  local names = {}
  local count = MainScene:FillTableWithObjectNames(names, pattern)
  for i = 1, count or 0 do
    AddStaticDummy(names[i], group, required)
  end
  return count or 0
end

local StandingKid = {{42, 78}, {79, 115}, {116, 121}}
local StandingAdult = {{0, 36}, {37, 73}, {75, 79}}
local Seated = {{537, 538}}
local Driving = {{539, 540}}

function InitStaticUnits()
  -- 1. The heliport.
  AddStaticDummy("Unit_heliport_position_01", 1, true)
  AddStaticUnit("Unit_young_m_summer_02_03", "Unit_young_m_summer_02_03_01", 1,
                {{0, 36}, {37, 73}, {75, 79}, {80, 150}}, true)
  -- 2. The people groups' candidates after their walkers, standing and seated.
  for _, group in ipairs(PeopleGroups) do
    local staticsGroup = group.staticsGroup or 2
    local last = math.min(group.count + group.staticsCount, #group.candidates)
    for i = group.count + 1, last do
      local model, material = group.candidates[i][1], group.candidates[i][2]
      local standing = StandingAdult
      if IsKidModel(model) then
        standing = StandingKid
      end
      AddStaticUnit(model, material, staticsGroup, standing, false)
      AddStaticUnit(model, material, staticsGroup + 4, Seated, true)
    end
  end
  -- 3. Standing places.
  AddStaticDummies("Unit_(static|phone)_position_[0-9]+", 2, false)
  AddStaticDummies("Unit_permanent_position_[0-9]+", 2, true)
  AddStaticDummies("Policeman_static_position_[0-9]+", 3, false)
  -- 4. Stalls and booths.
  for m = 1, 4 do
    for k = 1, 3 do
      local model = "Unit_adult_f_winter_01_" .. TwoDigits(m)
      AddStaticUnit(model, model .. "_" .. TwoDigits(k), 4, StandingAdult, false)
    end
  end
  AddStaticDummy("Unit_ticketbooth_position_01", 4, true)
  AddStaticDummy("Unit_backerystall_position_01", 4, true)
  AddStaticDummy("Unit_tacotruck_position_01", 4, true)
  for n = 1, 4 do
    AddStaticDummy("Unit_fairstall_position_" .. TwoDigits(n), 4, true)
  end
  -- 5. Seats: the Ferris wheel, passengers, benches; seated kids.
  AddStaticDummies("Ferris_wheel_cab_position_.*", 6, false)
  AddStaticDummies(".*_passenger_position_.*", 6, false)
  AddStaticDummies("Unit_sit_position_[0-9]+", 6, false)
  for _, model in ipairs({"Unit_child_m_winter_01_01", "Unit_child_f_winter_01_01"}) do
    for k = 1, 3 do
      AddStaticUnit(model, model .. "_" .. TwoDigits(k), 6, Seated, true)
    end
  end
  -- 6. Pickup and sedan drivers.
  AddStaticDummies("Pickup.*_driver_position_CarClone_.*", 8, true)
  AddStaticDummies("Sedan.*_driver_position_CarClone_.*", 9, true)
  for i = 1, 3 do
    local material = "_" .. TwoDigits(i)
    for m = 1, 3 do
      for _, family in ipairs({"Unit_adult_m_winter_01_", "Unit_adult_f_winter_01_"}) do
        local model = family .. TwoDigits(m)
        AddStaticUnit(model, model .. material, 8, Driving, true)
      end
    end
    for m = 1, 3 do
      for _, family in ipairs({"Unit_young_m_winter_01_", "Unit_young_f_winter_01_"}) do
        local model = family .. TwoDigits(m)
        AddStaticUnit(model, model .. material, 9, Driving, true)
      end
    end
  end
  -- 7. Bus drivers, one per bus.
  local buses = AddStaticDummies("Bus.*_driver_position_CarClone_.*", 10, true)
  for _ = 1, buses do
    AddStaticUnit("Unit_young_m_summer_02_03", "Unit_young_m_summer_02_03_02", 10, Driving, true)
  end
  -- 8. The train drivers.
  AddStaticDummies("Loco.*_driver_position_.*", 11, true)
  AddStaticUnit("Unit_teen_m_winter_01_05", "Unit_teen_m_winter_01_05_01", 11, Seated, true)
  -- 9. The police car's driver.
  local police = {}
  if MainScene:FillTableWithObjectNames(police, "Police_01_01_driver_01_" .. "01" .. "_position_CarClone_.*") > 0 then
    AddStaticDummy(police[1], 13, true)
    AddStaticUnit("Unit_young_m_police_01_01", "Unit_young_m_police_01_01_01", 13, Driving, true)
  end
  -- 10. The coffee car.
  AddStaticDummy("Unit_coffeecar_sit_position_01", 14, true)
  AddStaticUnit("Unit_adult_f_winter_01_01", "Unit_adult_f_winter_01_01_" .. TwoDigits(math.random(1, 3)), 14, Seated,
                false)
  StaticGroup(6).probability = 70
end

local function RootDummy(unit)
  return MainScene:GetObject(unit:GetRootDummyName())
end

local function Seat(group, unit, place)
  local root = RootDummy(unit)
  root:SetMatrixFromObjectAbs(place)
  place:Link(root)
  group.currentUnits[#group.currentUnits + 1] = {unit = unit, place = place}
end

function UpdateStaticUnits()
  for _, g in ipairs(SortedKeys(StaticGroups)) do
    local group = StaticGroups[g]
    for _, current in ipairs(group.currentUnits) do
      current.place:Unlink(RootDummy(current.unit))
      Park(current.unit)
    end
    group.currentUnits = {}
    local people = ShuffledCopy(group.units)
    local nextPerson = 1
    for _, place in ipairs(ShuffledCopy(group.requiredDummies)) do
      if nextPerson > #people then
        break
      end
      Seat(group, people[nextPerson], place)
      nextPerson = nextPerson + 1
    end
    for _, place in ipairs(ShuffledCopy(group.dummies)) do
      if nextPerson > #people then
        break
      end
      if math.random(1, 100) <= group.probability then
        Seat(group, people[nextPerson], place)
        nextPerson = nextPerson + 1
      end
    end
  end
end

function Unit:StaticAI()
  while true do
    local record = StaticPeople[self]
    if record ~= nil and record.clips > 0 then
      self:StartAnimationBlending("Animation" .. math.random(1, record.clips), 1, BlendedAnimationTime, true, false)
    end
    self:Wait(1.0)
  end
end
