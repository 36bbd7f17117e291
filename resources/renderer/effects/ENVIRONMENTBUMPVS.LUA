-- Environment bump-mapping vertex shader element.

-- bIsFrensel: tangent and binormal as they come, divided by the distance
-- scale (used with a Fresnel term); otherwise the rotated normal is scaled.
function EnvironmentBumpVS(bIsFrensel)
  local t = {}
  t[#t + 1] = "<VertexShader>\n<Declaration>\n<Stream>\n"
  t[#t + 1] = '<Register Type="Float3" Number="0" Semantics="Position"/> \n'
  t[#t + 1] = '<Register Type="Float3" Number="1" Semantics="Normal"/> \n'
  t[#t + 1] = '<Register Type="Float2" Number="2" Semantics="TexCoord"/> \n'
  t[#t + 1] = "</Stream>\n<Stream>\n"
  t[#t + 1] = '<Register Type="Float4" Number="5" Semantics="Tangent"/> \n'
  t[#t + 1] = '<Register Type="Float4" Number="6" Semantics="Binormal"/> \n'
  t[#t + 1] = "</Stream>\n</Declaration>\n<Code><![CDATA[\nvs.1.1\n"
  t[#t + 1] = [[
dcl_position v0
dcl_normal v1
dcl_texcoord v2
dcl_tangent v3
dcl_binormal v4
m4x4 oPos, v0, c0
mov oT0.xy, v2
; direction to the eye and the distance scale k
m4x4 r0, v0, c5
sub r1, c4, r0
dp3 r2.x, r1, r1
add r2.y, r2.x, c30.y
rsq r2.z, r2.y
rcp r2.w, r2.z
mul r2.w, r2.w, c30.z
rsq r2.x, r2.x
mul r1, r1, r2.x
]]
  if bIsFrensel then
    t[#t + 1] = "rcp r6.x, r2.w\nmul r3, v3, r6.x\nmul r4, v4, r6.x\nmov r5, v1\n"
  else
    t[#t + 1] = "m3x3 r3, v3, c9\nm3x3 r4, v4, c9\nm3x3 r5, v1, c9\nmul r5, r5, r2.w\n"
  end
  t[#t + 1] = [[
; rows x, z and y of the frame, the eye direction in w
mov oT1.x, r3.x
mov oT1.y, r4.x
mov oT1.z, r5.x
mov oT1.w, r1.x
mov oT2.x, r3.z
mov oT2.y, r4.z
mov oT2.z, r5.z
mov oT2.w, r1.z
mov oT3.x, r3.y
mov oT3.y, r4.y
mov oT3.z, r5.y
mov oT3.w, r1.y
]]
  t[#t + 1] = "]]></Code>\n</VertexShader>\n"
  return table.concat(t)
end
