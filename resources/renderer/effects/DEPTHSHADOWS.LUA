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

-- A map's stage for the fixed-function vertex pipeline: its own coordinates
-- and texture transform, as the plain effects set them.
local function LitStage(map, stage)
  local t = {(Stage(map, stage):gsub("</Stage>\n$", ""))}
  t[#t + 1] = string.format('<TextureStageState State="TexCoordIndex" Value="Variable:%sTexCoordIndex"/>\n', map)
  t[#t + 1] = string.format('<TextureStageState State="TextureTransformFlags" Value="Variable:%sTransformFlags"/>\n', map)
  t[#t + 1] = "</Stage>\n"
  return table.concat(t)
end

-- A stage that hands the pixel shader a camera-space vector (no texture).
local function CameraSpaceStage(texture, what)
  local t = {"<Stage>\n"}
  if texture then t[#t + 1] = Stage(texture, 0):gsub("^<Stage>\n", ""):gsub("</Stage>\n$", "") end
  t[#t + 1] = string.format('<TextureStageState State="TexCoordIndex" Value="%s"/>\n', what)
  t[#t + 1] = '<TextureStageState State="TextureTransformFlags" Value="Disable"/>\n'
  t[#t + 1] = "</Stage>\n"
  return table.concat(t)
end

-- The looks a receiver keeps from the effect it stands for, by mode and maps.
-- Each gives the pixel shader's lines from the lit colour `lit`, the
-- specular colour `specular`, the camera-space normal `n` and the samplers.
local function Look(maps, mode, uv)
  local has = {}
  for i, map in ipairs(maps) do has[map] = i end
  local t = {}
  if mode == "Ice" then
    t[#t + 1] = "  float facing = saturate(abs(normalize(n).z));\n"
    t[#t + 1] = "  float fresnel = saturate(MinReflect.x + ReflectFactor.x * pow(1.0 - facing, FresnelPow.x));\n"
    t[#t + 1] = string.format("  float4 c = tex2D(Diffuse, %s) * lit;\n", uv.Diffuse)
    t[#t + 1] = string.format("  c.rgb += texCUBE(Environment, %s).rgb * EnvironmentFactor.x * fresnel;\n", uv.Environment)
    t[#t + 1] = "  c.rgb += SpecularFactor.x * pow(facing, max(SpecularPower.x, 1.0));\n"
    t[#t + 1] = "  c.a = 1.0;\n"
    return table.concat(t)
  end
  if mode == "WaterSpec" then
    t[#t + 1] = "  float4 c = float4(pow(saturate(specular.rgb), max(SpecularPower.x * 0.01, 1.0)) * SpecularLevel.x, 1.0);\n"
    return table.concat(t)
  end
  if mode == "Glass" then
    t[#t + 1] = string.format("  float4 c = tex2D(Diffuse, %s) * lit;\n", uv.Diffuse)
    t[#t + 1] = string.format("  c.rgb += specular.rgb + texCUBE(Environment, %s).rgb;\n", uv.Environment)
    return table.concat(t)
  end
  t[#t + 1] = "  float4 c = lit;\n"
  if has.Diffuse then
    if mode == "MatDiffMix" then
      t[#t + 1] = string.format("  float4 mix = tex2D(Diffuse, %s);\n", uv.Diffuse)
      t[#t + 1] = "  c.rgb *= lerp(float3(1, 1, 1), mix.rgb, mix.a);\n"
    else
      t[#t + 1] = string.format("  c *= tex2D(Diffuse, %s);\n", uv.Diffuse)
    end
  end
  if has.Light then t[#t + 1] = string.format("  c.rgb *= 2.0 * tex2D(Light, %s).rgb;\n", uv.Light) end
  if has.Bump then
    t[#t + 1] = string.format("  float3 bump = tex2D(Bump, %s).rgb * 2.0 - 1.0;\n", uv.Bump)
    t[#t + 1] = "  c.rgb *= 0.75 + 0.25 * saturate(bump.z);\n"
    if has.EnvironmentAlpha then
      t[#t + 1] = string.format("  c.rgb += tex2D(EnvironmentAlpha, %s).a * pow(saturate(bump.z), 8.0) * 0.15;\n",
                                uv.EnvironmentAlpha)
    end
  end
  if has.Environment then t[#t + 1] = string.format("  c.rgb += texCUBE(Environment, %s).rgb;\n", uv.Environment) end
  return table.concat(t)
end

-- A blended layer with the device's specular, without depth writes.
local function LayerStates(source, destination)
  return string.format([==[
<RenderState State="SpecularEnable" Value="True"/>
<RenderState State="AlphaBlendEnable" Value="True"/>
<RenderState State="SrcBlend" Value="%s"/>
<RenderState State="DestBlend" Value="%s"/>
<RenderState State="ZWriteEnable" Value="False"/>
]==], source, destination)
end

local LookStates = {
  Ice = "",
  Glass = LayerStates("SrcAlpha", "InvSrcAlpha"),
  WaterSpec = LayerStates("One", "One"),
}

local LookConstants = {
  Ice = [==[
<PixelShaderConstant Type="Float4" Register="18" Value="Variable:EnvironmentFactor" Params="EnvironmentFactor"/>
<PixelShaderConstant Type="Float4" Register="19" Value="Variable:FresnelPow" Params="FresnelPow"/>
<PixelShaderConstant Type="Float4" Register="20" Value="Variable:MinReflect" Params="MinReflect"/>
<PixelShaderConstant Type="Float4" Register="21" Value="Variable:ReflectFactor" Params="ReflectFactor"/>
<PixelShaderConstant Type="Float4" Register="22" Value="Variable:SpecularFactor" Params="SpecularFactor"/>
<PixelShaderConstant Type="Float4" Register="23" Value="Variable:SpecularPower" Params="SpecularPower"/>
]==],
  WaterSpec = [==[
<PixelShaderConstant Type="Float4" Register="18" Value="Variable:SpecularPower" Params="Specular.Power"/>
<PixelShaderConstant Type="Float4" Register="19" Value="Variable:SpecularLevel" Params="Specular.Level"/>
]==],
}

-- The shadow term on c, from the pixel's shadow-camera position s4.
local ShadowTerm = [==[
  float3 s = s4.xyz / s4.w;
  float2 uv = s.xy * float2(0.5, -0.5) + 0.5;
  float stored = tex2D(Projection, uv).r;
  float2 edge = step(abs(s.xy), 1.0);
  float inside = edge.x * edge.y * step(s.z, 1.0);
  float shade = inside * step(stored + DistanceBias.x, s.z) * (1.0 - ShadowThreshold.x);
  c.rgb *= lerp(float3(1, 1, 1), ShadowColor.rgb, shade);
  return c;
}
]]></Code>
</PixelShader>
]==]

-- A receiver on the fixed-function vertex pipeline: the device lights the
-- vertices (colour, specular and fog as the plain effects get them) and the
-- pixel shader finds the world position from the camera-space one with the
-- view in use, so reflections and every camera shadow alike.
local function LitReceiver(maps, mode)
  local t = {'<RenderState State="Lighting" Value="True"/>\n<RenderState State="ZEnable" Value="True"/>\n'}
  t[#t + 1] = LookStates[mode] or ""
  local uv, inputs = {}, {}
  for i, map in ipairs(maps) do
    t[#t + 1] = LitStage(map, i - 1)
    local size = map == "Environment" and 3 or 2
    uv[map] = "t" .. (i - 1)
    inputs[#inputs + 1] = string.format("float%d t%d : TEXCOORD%d", size, i - 1, i - 1)
  end
  local p = #maps
  t[#t + 1] = CameraSpaceStage("Projection", "CameraSpacePosition")
  inputs[#inputs + 1] = string.format("float3 position : TEXCOORD%d", p)
  if mode == "Ice" then
    t[#t + 1] = CameraSpaceStage(nil, "CameraSpaceNormal")
    inputs[#inputs + 1] = string.format("float3 n : TEXCOORD%d", p + 1)
  end
  for i, map in ipairs(maps) do
    if map ~= "Projection" then
      t[#t + 1] = string.format('<Transform State="Texture%d" Value="Variable:%sTransformMatrix"/>\n', i - 1, map)
    end
  end
  t[#t + 1] = ShadowConstants:gsub("<VertexShaderConstant[^\n]*\n", "")
  t[#t + 1] = '<PixelShaderConstant Type="Matrix" Register="10" Value="Variable:ShadowWorldViewProjectionMatrix"/>\n'
  t[#t + 1] = '<PixelShaderConstant Type="Matrix" Register="14" Value="Variable:InverseTransposeViewMatrix"/>\n'
  t[#t + 1] = LookConstants[mode] or ""
  inputs[#inputs + 1] = "float4 lit : COLOR0"
  inputs[#inputs + 1] = "float4 specular : COLOR1"
  t[#t + 1] = '<PixelShader>\n<Code Type="HLSL" Profile="ps_2_a" Entry="main"><![CDATA[\n'
  t[#t + 1] = "float4 main(" .. table.concat(inputs, ", ") .. ") : COLOR\n{\n"
  t[#t + 1] = Look(maps, mode, uv)
  t[#t + 1] = "  float4 world = mul(InverseTransposeViewMatrix, float4(position, 1.0));\n"
  t[#t + 1] = "  float4 s4 = mul(world, ShadowWorldViewProjectionMatrix);\n"
  t[#t + 1] = ShadowTerm
  return table.concat(t)
end

-- maps: the colour maps in stage order (Projection comes last);
-- coords: their texture-coordinate indices (skinned receivers);
-- mode: "Basic", "MatDiffMix", "Ice", "Glass", "WaterSpec" or "Skinning". Skinned
-- receivers place their vertices with their own shader and light with the
-- material colour and the ambient light, held below MaxLightStrength; the
-- others keep the look of the effect they stand for.
function DepthShadowsReceiver(maps, coords, mode)
  if mode ~= "Skinning" then return LitReceiver(maps, mode) end
  local t = {'<RenderState State="ZEnable" Value="True"/>\n'}
  for i, map in ipairs(maps) do t[#t + 1] = Stage(map, i - 1) end
  t[#t + 1] = Stage("Projection", #maps)
  t[#t + 1] = ShadowConstants
  t[#t + 1] = '<PixelShaderConstant Type="Float4" Register="10" Value="Variable:MaxLightStrength" Params="MaxLightStrength"/>\n'
  t[#t + 1] = '<VertexShaderConstant Type="Matrix" Register="12" Value="Variable:ViewProjectionMatrix"/>\n'
  t[#t + 1] = '<VertexShaderConstant Type="Float4Array" Register="16" ArraySize="180" Value="Variable:BoneMatrices"/>\n'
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
  t[#t + 1] = "</Stream>\n<Stream>\n"
  t[#t + 1] = Register("Float3", m + 3, "BlendWeight")
  t[#t + 1] = Register("UBYTE4", m + 4, "BlendIndices")
  t[#t + 1] = '</Stream>\n</Declaration>\n<Code Type="HLSL" Profile="vs_2_0" Entry="main"><![CDATA[\n'
  t[#t + 1] = "struct Output {\n  float4 position : POSITION;\n  float4 shadow : TEXCOORD0;\n"
  for i = 1, #maps do
    if sampled(i) then t[#t + 1] = string.format("  float2 uv%d : TEXCOORD%d;\n", i, i) end
  end
  t[#t + 1] = "};\nstruct Input {\n  float4 position : POSITION;\n"
  for i = 0, m do t[#t + 1] = string.format("  float2 tc%d : TEXCOORD%d;\n", i, i) end
  t[#t + 1] = "  float3 weights : BLENDWEIGHT;\n  float4 indices : BLENDINDICES;\n"
  t[#t + 1] = "};\nOutput main(Input v)\n{\n  Output o;\n  float4 p = v.position;\n"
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
  t[#t + 1] = ") : COLOR\n{\n  float4 light = saturate(AmbientColor + 0.5);\n"
  -- The light stays below MaxLightStrength; an unset limit (zero) leaves it.
  t[#t + 1] = "  light.rgb = MaxLightStrength.x > 0.0 ? min(light.rgb, MaxLightStrength.xxx) : light.rgb;\n"
  t[#t + 1] = "  float4 c = MaterialDiffuse * light;\n"
  for i, map in ipairs(maps) do
    if map == "Light" then
      t[#t + 1] = string.format("  c.rgb *= 2.0 * tex2D(%s, uv%d).rgb;\n", map, i)
    elseif map == "Diffuse" then
      t[#t + 1] = string.format("  c *= tex2D(%s, uv%d);\n", map, i)
    end
  end
  t[#t + 1] = "  float4 s4 = shadow;\n"
  t[#t + 1] = ShadowTerm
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
