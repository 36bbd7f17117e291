-- Bump-mapping pixel shader element; the specular exponent follows SpecularPow.

-- Specular term from s = saturate(N.H) in r1, by squaring.
local specular = {
  [4] = "mul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\n",
  [5] = "mul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\n",
  [6] = "mul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmov_x4_sat r1, r1\n",
  [7] = "mul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmov_x4_sat r1, r1\nmul_x4_sat r1, r1, r1\n",
  [8] = "mul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\nmov_x4_sat r1, r1\nmul_x4_sat r1, r1, r1\n" ..
        "mul_x4_sat r1, r1, r1\n",
}
local defaultSpecular = "mul r1, r1, r1\nmul r1, r1, r1\nmul r1, r1, r1\n"

function BumpPS(SpecularPow, bLight)
  local t = {}
  t[#t + 1] = "<PixelShader>\n<Code><![CDATA[\nps.1.1\n"
  t[#t + 1] = "; t0 diffuse, t1 normal map, t2 half vector through the normalisation cube map\n"
  t[#t + 1] = "tex t0\ntex t1\ntex t2\n"
  if bLight then
    t[#t + 1] = "tex t3\n"
  end
  t[#t + 1] = "dp3_sat r1, t1_bx2, t2_bx2\n"
  t[#t + 1] = specular[SpecularPow] or defaultSpecular
  t[#t + 1] = [[
mul r1, r1, c2
dp3_sat r0, t1_bx2, v1_bx2
mad r0, r0, c1, c0
mad r0, r0, t0, r1
]]
  if bLight then
    t[#t + 1] = "mul_x2 r0.rgb, r0, t3\nmov_x4 r0.a, v0.a\n"
  else
    t[#t + 1] = "mul_x4 r0.rgb, r0, v0\nmov r0.a, t0.a\n"
  end
  t[#t + 1] = "]]></Code>\n</PixelShader>\n"
  return table.concat(t)
end
