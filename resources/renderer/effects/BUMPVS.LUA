-- Bump-mapping vertex shader element for a material's texture-coordinate layout.

function VSRegister(Type, Number, Semantics)
  return string.format('<Register Type="%s" Number="%d" Semantics="%s"/>', Type, Number, Semantics) .. " \n"
end

-- LightTexCoordIndex -1: no light map.
function BumpVS(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
  local m = math.max(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
  local t = {}
  t[#t + 1] = "<VertexShader>\n<Declaration>\n<Stream>\n"
  t[#t + 1] = VSRegister("Float3", 0, "Position")
  t[#t + 1] = VSRegister("Float3", 1, "Normal")
  for i = 0, m do
    t[#t + 1] = VSRegister("Float2", i + 2, "TexCoord")
  end
  t[#t + 1] = "</Stream>\n<Stream>\n"
  t[#t + 1] = VSRegister("Float4", m + 3, "Tangent")
  t[#t + 1] = VSRegister("Float4", m + 4, "Binormal")
  t[#t + 1] = "</Stream>\n</Declaration>\n<Code><![CDATA[\nvs.1.1\n"
  t[#t + 1] = "dcl_position v0\ndcl_normal v1\n"
  for i = 0, m do
    t[#t + 1] = string.format("dcl_texcoord%d v%d\n", i, i + 2)
  end
  local tangent, binormal = m + 3, m + 4
  t[#t + 1] = string.format("dcl_tangent v%d\ndcl_binormal v%d\n", tangent, binormal)
  t[#t + 1] = "; position and map coordinates (c18: the diffuse transform's offset row)\n"
  t[#t + 1] = "m4x4 oPos, v0, c0\n"
  t[#t + 1] = string.format("add oT0.xy, v%d, c18\n", DiffuseTexCoordIndex + 2)
  t[#t + 1] = string.format("add oT1.xy, v%d, c18\n", BumpTexCoordIndex + 2)
  if LightTexCoordIndex > -1 then
    t[#t + 1] = string.format("mov oT3.xy, v%d\n", LightTexCoordIndex + 2)
  end
  t[#t + 1] = [[
; light direction and distance in world space
m4x4 r0, v0, c4
sub r1, c8, r0
dp3 r2.x, r1, r1
rsq r2.y, r2.x
mul r1, r1, r2.y
rcp r2.z, r2.y
; attenuation 0.25 / (constant + linear d + quadratic d^2), 0 beyond the range
mad r3.x, c10.z, r2.z, c10.y
mad r3.x, r3.x, r2.z, c10.x
rcp r3.x, r3.x
mul r3.x, r3.x, c15.w
slt r3.y, r2.z, c10.w
mul oD0, r3.x, r3.y
; half vector of light and eye directions
sub r4, c9, r0
dp3 r4.w, r4, r4
rsq r4.w, r4.w
mul r4, r4, r4.w
add r5, r1, r4
; tangent frame in world space
]]
  t[#t + 1] = string.format("m3x3 r6, v%d, c11\nm3x3 r7, v%d, c11\n", tangent, binormal)
  t[#t + 1] = [[
m3x3 r8, v1, c11
; light direction in tangent space, mapped into 0..1
dp3 r9.x, r1, r6
dp3 r9.y, r1, r7
dp3 r9.z, r1, r8
mad oD1.xyz, r9, c15, c15
; normalised half vector in tangent space
dp3 r10.x, r5, r6
dp3 r10.y, r5, r7
dp3 r10.z, r5, r8
dp3 r10.w, r10, r10
rsq r10.w, r10.w
mul oT2.xyz, r10, r10.w
]]
  t[#t + 1] = "]]></Code>\n</VertexShader>\n"
  return table.concat(t)
end
