-- Projected depth shadows: the receiver pass and the two depth passes.
-- A receiver draws its maps, then darkens what the shadow camera's depth
-- texture (the Projection map) shows as nearer than itself toward ShadowColor.

local function Register(Type, Number, Semantics)
  return string.format('<Register Type="%s" Number="%d" Semantics="%s"/>\n', Type, Number, Semantics)
end

local function Stage(map, stage)
  local t = {"<Stage>\n", string.format('<Texture Value="Variable:%s"/>\n', map)}
  if map == "Projection" then
    t[#t + 1] = '<SamplerState State="AddressU" Value="Clamp"/>\n<SamplerState State="AddressV" Value="Clamp"/>\n'
    t[#t + 1] = '<SamplerState State="MinFilter" Value="Point"/>\n<SamplerState State="MagFilter" Value="Point"/>\n'
    t[#t + 1] = '<SamplerState State="MipFilter" Value="None"/>\n'
  else
    t[#t + 1] = string.format('<SamplerState State="AddressU" Value="Variable:%sAddressU"/>\n', map)
    t[#t + 1] = string.format('<SamplerState State="AddressV" Value="Variable:%sAddressV"/>\n', map)
    t[#t + 1] = '<SamplerState State="MinFilter" Value="Linear"/>\n<SamplerState State="MagFilter" Value="Linear"/>\n'
    t[#t + 1] = '<SamplerState State="MipFilter" Value="Linear"/>\n'
  end
  t[#t + 1] = "</Stage>\n"
  return table.concat(t)
end

-- The nine shadow variables, then the material's colour and the ambient light.
local ShadowConstants = [==[
<PixelShaderConstant Type="Float4" Register="0" Value="Variable:ShadowColor"/>
<PixelShaderConstant Type="Float4" Register="1" Value="Variable:ShadowColorAlt"/>
<PixelShaderConstant Type="Float4" Register="2" Value="Variable:DistanceBias"/>
<PixelShaderConstant Type="Float4" Register="3" Value="Variable:ShadowThreshold"/>
<PixelShaderConstant Type="Float4" Register="4" Value="Variable:BlurStrength"/>
<PixelShaderConstant Type="Float4" Register="5" Value="Variable:BlurSettings"/>
<PixelShaderConstant Type="Float4" Register="6" Value="Variable:ProjectionSize"/>
<PixelShaderConstant Type="Float4" Register="7" Value="Variable:TextureSize"/>
<PixelShaderConstant Type="Float4" Register="8" Value="Variable:MaterialDiffuse"/>
<PixelShaderConstant Type="Float4" Register="9" Value="Variable:AmbientColor"/>
<VertexShaderConstant Type="Matrix" Register="0" Value="Variable:WorldViewProjectionMatrix"/>
<VertexShaderConstant Type="Matrix" Register="4" Value="Variable:WorldMatrix"/>
<VertexShaderConstant Type="Matrix" Register="8" Value="Variable:ShadowWorldViewProjectionMatrix"/>
]==]

-- maps: the colour maps in stage order (Projection comes last);
-- coords: their texture-coordinate indices; mode: "Basic", "MatDiffMix" or "Skinning".
function DepthShadowsReceiver(maps, coords, mode)
  local t = {'<RenderState State="ZEnable" Value="True"/>\n'}
  for i, map in ipairs(maps) do t[#t + 1] = Stage(map, i - 1) end
  t[#t + 1] = Stage("Projection", #maps)
  t[#t + 1] = ShadowConstants
  local skinned = mode == "Skinning"
  if skinned then
    t[#t + 1] = '<VertexShaderConstant Type="Matrix" Register="12" Value="Variable:ViewProjectionMatrix"/>\n'
    t[#t + 1] = '<VertexShaderConstant Type="Float4Array" Register="16" ArraySize="180" Value="Variable:BoneMatrices"/>\n'
  end
  -- Only the diffuse and light maps are sampled; the others are bound for the
  -- effect's condition and need no coordinates.
  local sampled = function(i) return maps[i] == "Diffuse" or maps[i] == "Light" end
  local m = 0
  for i = 1, #maps do
    if sampled(i) then m = math.max(m, coords[i] or 0) end
  end
  t[#t + 1] = "<VertexShader>\n<Declaration>\n<Stream>\n"
  t[#t + 1] = Register("Float3", 0, "Position")
  t[#t + 1] = Register("Float3", 1, "Normal")
  for i = 0, m do t[#t + 1] = Register("Float2", i + 2, "TexCoord") end
  if skinned then
    t[#t + 1] = "</Stream>\n<Stream>\n"
    t[#t + 1] = Register("Float3", m + 3, "BlendWeight")
    t[#t + 1] = Register("UBYTE4", m + 4, "BlendIndices")
  end
  t[#t + 1] = '</Stream>\n</Declaration>\n<Code Type="HLSL" Profile="vs_2_0" Entry="main"><![CDATA[\n'
  t[#t + 1] = "struct Output {\n  float4 position : POSITION;\n  float4 shadow : TEXCOORD0;\n"
  for i = 1, #maps do
    if sampled(i) then t[#t + 1] = string.format("  float2 uv%d : TEXCOORD%d;\n", i, i) end
  end
  t[#t + 1] = "};\nstruct Input {\n  float4 position : POSITION;\n"
  for i = 0, m do t[#t + 1] = string.format("  float2 tc%d : TEXCOORD%d;\n", i, i) end
  if skinned then t[#t + 1] = "  float3 weights : BLENDWEIGHT;\n  float4 indices : BLENDINDICES;\n" end
  t[#t + 1] = "};\nOutput main(Input v)\n{\n  Output o;\n  float4 p = v.position;\n"
  if skinned then
    t[#t + 1] = [==[
  float4 w = float4(v.weights, 1.0 - v.weights.x - v.weights.y - v.weights.z);
  float3 s = float3(0, 0, 0);
  for (int k = 0; k < 4; ++k) {
    int b = (int)v.indices[k] * 3;
    s += w[k] * float3(dot(p, BoneMatrices[b]), dot(p, BoneMatrices[b + 1]), dot(p, BoneMatrices[b + 2]));
  }
  float4 world = float4(s, 1.0);
  o.position = mul(world, ViewProjectionMatrix);
]==]
  else
    t[#t + 1] = "  float4 world = mul(p, WorldMatrix);\n  o.position = mul(p, WorldViewProjectionMatrix);\n"
  end
  t[#t + 1] = "  o.shadow = mul(world, ShadowWorldViewProjectionMatrix);\n"
  for i = 1, #maps do
    if sampled(i) then t[#t + 1] = string.format("  o.uv%d = v.tc%d;\n", i, coords[i] or 0) end
  end
  t[#t + 1] = "  return o;\n}\n]]></Code>\n</VertexShader>\n"

  t[#t + 1] = '<PixelShader>\n<Code Type="HLSL" Profile="ps_2_0" Entry="main"><![CDATA[\n'
  t[#t + 1] = "float4 main(float4 shadow : TEXCOORD0"
  for i = 1, #maps do
    if sampled(i) then t[#t + 1] = string.format(", float2 uv%d : TEXCOORD%d", i, i) end
  end
  t[#t + 1] = ") : COLOR\n{\n  float4 c = MaterialDiffuse * saturate(AmbientColor + 0.5);\n"
  for i, map in ipairs(maps) do
    if i == 1 and mode == "MatDiffMix" then
      t[#t + 1] = string.format("  c.rgb = lerp(c.rgb, tex2D(%s, uv%d).rgb, tex2D(%s, uv%d).a);\n", map, i, map, i)
    elseif map == "Light" then
      t[#t + 1] = string.format("  c.rgb *= 2.0 * tex2D(%s, uv%d).rgb;\n", map, i)
    elseif map == "Diffuse" then
      t[#t + 1] = string.format("  c *= tex2D(%s, uv%d);\n", map, i)
    end
  end
  t[#t + 1] = [==[
  float3 s = shadow.xyz / shadow.w;
  float2 uv = s.xy * float2(0.5, -0.5) + 0.5;
  float stored = tex2D(Projection, uv).r;
  float inside = step(0.0, uv.x) * step(uv.x, 1.0) * step(0.0, uv.y) * step(uv.y, 1.0) * step(s.z, 1.0);
  float shade = inside * step(stored + DistanceBias.x, s.z) * (1.0 - ShadowThreshold.x);
  c.rgb *= lerp(float3(1, 1, 1), ShadowColor.rgb, shade);
  return c;
}
]]></Code>
</PixelShader>
]==]
  return table.concat(t)
end

-- The depth passes: z / w of the shadow camera into the red channel.
function DepthShadowsDepth(skinned)
  local t = {[==[
<RenderState State="ZEnable" Value="True"/>
<RenderState State="ZWriteEnable" Value="True"/>
<RenderState State="AlphaBlendEnable" Value="False"/>
<RenderState State="AlphaTestEnable" Value="False"/>
<RenderState State="FogEnable" Value="False"/>
<RenderState State="CullMode" Value="None"/>
<VertexShaderConstant Type="Matrix" Register="0" Value="Variable:WorldViewProjectionMatrix"/>
<VertexShaderConstant Type="Matrix" Register="4" Value="Variable:WorldMatrix"/>
<VertexShaderConstant Type="Matrix" Register="8" Value="Variable:ViewProjectionMatrix"/>
]==]}
  if skinned then
    t[#t + 1] = '<VertexShaderConstant Type="Float4Array" Register="12" ArraySize="180" Value="Variable:BoneMatrices"/>\n'
  end
  t[#t + 1] = "<VertexShader>\n<Declaration>\n<Stream>\n" .. Register("Float3", 0, "Position")
  if skinned then
    t[#t + 1] = "</Stream>\n<Stream>\n" .. Register("Float3", 1, "BlendWeight") .. Register("UBYTE4", 2, "BlendIndices")
  end
  t[#t + 1] = '</Stream>\n</Declaration>\n<Code Type="HLSL" Profile="vs_2_0" Entry="main"><![CDATA[\n'
  t[#t + 1] = "struct Output {\n  float4 position : POSITION;\n  float2 depth : TEXCOORD0;\n};\n"
  if skinned then
    t[#t + 1] = [==[
Output main(float4 p : POSITION, float3 weights : BLENDWEIGHT, float4 indices : BLENDINDICES)
{
  Output o;
  float4 w = float4(weights, 1.0 - weights.x - weights.y - weights.z);
  float3 s = float3(0, 0, 0);
  for (int k = 0; k < 4; ++k) {
    int b = (int)indices[k] * 3;
    s += w[k] * float3(dot(p, BoneMatrices[b]), dot(p, BoneMatrices[b + 1]), dot(p, BoneMatrices[b + 2]));
  }
  o.position = mul(float4(s, 1.0), ViewProjectionMatrix);
]==]
  else
    t[#t + 1] = "Output main(float4 p : POSITION)\n{\n  Output o;\n  o.position = mul(p, WorldViewProjectionMatrix);\n"
  end
  t[#t + 1] = [==[
  o.depth = o.position.zw;
  return o;
}
]]></Code>
</VertexShader>
<PixelShader>
<Code Type="HLSL" Profile="ps_2_0" Entry="main"><![CDATA[
float4 main(float2 depth : TEXCOORD0) : COLOR
{
  return float4(depth.x / depth.y, 1.0, 1.0, 1.0);
}
]]></Code>
</PixelShader>
]==]
  return table.concat(t)
end
