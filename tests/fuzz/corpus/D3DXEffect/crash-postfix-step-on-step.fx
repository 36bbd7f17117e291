// The river's surface: three scrolling bump layers bend the planar
// reflection, the environment cube and, with USE_REFRACTION_TEXTURE, the
// view of what lies under the water; a Fresnel term mixes the two.
// USE_SPECULAR_PLANAR_TEXTURE adds the specular target,
// USE_REFLECTION_DEPTH_TEXTURE lets the reflection depth damp the bending,
// USE_SPECULAR_LIGHTSOURCE adds a highlight pass of the first light.

float4x4 MatrixWorldViewProjection : MatrixWorldViewProjection;
float4x4 MatrixWorld : MatrixWorld;
float4x4 MatrixWorldView : MatrixWorldView;

float4 BumpTexCoordDispl1 : BumpTexCoordDispl1;
float4 BumpTexCoordDispl2 : BumpTexCoordDispl2;
float4 BumpTexCoordDispl3 : BumpTexCoordDispl3;
float BumpTexCoordTile : BumpTexCoordTile = 1.0;
float4 BumpCorrection : BumpCorrection = {0.5, 0.5, 0.5, 0.0};
float BumpAttenuationMin : BumpAttenuationMin = 0.0;
float BumpAttenuationMax : BumpAttenuationMax = 1000000.0;

float ReflectIntensityVertex : ReflectIntensityVertex;
float ReflectIntensityPixel : ReflectIntensityPixel = 1.0;
float4 ReflectShadeColor : ReflectShadeColor = {1, 1, 1, 1};
float4 ProjectionScale : ProjectionScale = {0.5, 0.5, 1, 1};
float4 ProjectionShift : ProjectionShift;
float FresnelPow : FresnelPow = 3.0;
float4 EyePosition : EyePosition;
float FogDensity : FogDensity;
float FogDensity2 : FogDensity2;
float4 FogColor : FogColor;
float ReflectionContrast : ReflectionContrast = 1.0;
float ReflectionBrightness : ReflectionBrightness = 1.0;
float PlanarVsCubemapFactor : PlanarVsCubemapFactor = 1.0;

texture TextureDiffuse : TextureDiffuse;
texture TextureBump : TextureBump;
texture TextureBump1 : TextureBump1;
texture TextureBump2 : TextureBump2;
texture TextureEnvironment : TextureEnvironment;
texture TextureReflection : TextureReflection;

sampler2D BumpSampler = sampler_state {
  Texture = <TextureBump>;
  AddressU = Wrap;
  AddressV = Wrap;
  MinFilter = Linear;
  MagFilter = Linear;
  MipFilter = Linear;
};
samplerCUBE EnvironmentSampler = sampler_state {
  Texture = <TextureEnvironment>;
  MinFilter = Linear;
  MagFilter = Linear;
};
sampler2D ReflectionSampler = sampler_state {
  Texture = <TextureReflection>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Linear;
  MagFilter = Linear;
};

#ifdef USE_REFRACTION_TEXTURE
float RefractExpansionVertex : RefractExpansionVertex;
float RefractDisplVertex : RefractDisplVertex;
float RefractIntensityPixel : RefractIntensityPixel;
float RefractDepth : RefractDepth;
float4 RefractFogColor : RefractFogColor;
float4 RefractShadeColor : RefractShadeColor = {1, 1, 1, 1};
float RefractAttenuation : RefractAttenuation;
texture TextureRefraction : TextureRefraction;
texture TextureDepth : TextureDepth;
sampler2D RefractionSampler = sampler_state {
  Texture = <TextureRefraction>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Linear;
  MagFilter = Linear;
};
sampler2D DepthSampler = sampler_state {
  Texture = <TextureDepth>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Point;
  MagFilter = Point;
};
#else
// Without the refraction target the water's body is one colour.
float4 RefractShadeColor : RefractShadeColor = {1, 1, 1, 1};
#endif

#ifdef USE_SPECULAR_PLANAR_TEXTURE
texture TextureSpecular : TextureSpecular;
sampler2D SpecularSampler = sampler_state {
  Texture = <TextureSpecular>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Linear;
  MagFilter = Linear;
};
#endif

#ifdef USE_REFLECTION_DEPTH_TEXTURE
texture TextureReflectionDepth : TextureReflectionDepth;
sampler2D ReflectionDepthSampler = sampler_state {
  Texture = <TextureReflectionDepth>;
  AddressU = Clamp;
  AddressV = Clamp;
  MinFilter = Point;
  MagFilter = Point;
};
#endif

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightPosition : LightPosition;
float4 LightColor : LightColor;
float SpecularPower : SpecularPower = 64.0;
float SpecularLevel : SpecularLevel = 1.0;
float SpecularIntensityPixel : SpecularIntensityPixel = 1.0;
#endif

struct WaterVertex {
  float4 position : POSITION;
  float2 bump1 : TEXCOORD0;
  float2 bump2 : TEXCOORD1;
  float2 bump3 : TEXCOORD2;
  float4 screen : TEXCOORD3;
  float3 world : TEXCOORD4;
};

WaterVertex WaterVS(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  WaterVertex o;
  o.position = mul(position, MatrixWorldViewProjection);
  o.screen = o.position;
  o.world = mul(position, MatrixWorld).xyz;
  float2 tiled = uv * BumpTexCoordTile;
  o.bump1 = (tiled + BumpTexCoordDispl1.xy) * 2.0;
  o.bump2 = (tiled + BumpTexCoordDispl2.xy) * 4.0;
  o.bump3 = (tiled + BumpTexCoordDispl3.xy) * 8.0;
  return o;
}

// refract() spelled out: the ray i through a surface of normal n, index eta.
float3 Refracted(float3 i, float3 n, float eta) {
  float c = dot(n, i);
  float k = max(1.0 - eta * eta * (1.0 - c * c), 0.0);
  return eta * i - (eta * c + sqrt(k)) * n;
}

float4 WaterPS(WaterVertex v) : COLOR {
  float3 bump = tex2D(BumpSampler, v.bump1).xyz + tex2D(BumpSampler, v.bump2).xyz + tex2D(BumpSampler, v.bump3).xyz;
  float3 normal = normalize(bump - BumpCorrection.xyz * 3.0);
  float3 reflectNormal = normalize(normal * float3(ReflectIntensityPixel, ReflectIntensityPixel, 1.0));
  float3 e = normalize(v.world - EyePosition.xyz);
  float3 r = reflect(e, reflectNormal);
  float4 environment = texCUBE(EnvironmentSampler, float3(-r.x, r.z, -r.y));

  float2 screen = (v.screen.xy / v.screen.w + ProjectionShift.xy) * ProjectionScale.xy + 0.5;
  float2 flipped = float2(screen.x, 1.0 - screen.y);
  float2 shift = float2(r.x * e.y - r.y * e.x, -e.z - r.z);
#ifdef USE_REFLECTION_DEPTH_TEXTURE
  shift *= saturate(tex2D(ReflectionDepthSampler, screen).x + 0.1);
#endif
  float2 planar = screen + shift;
  float4 reflected = lerp(tex2D(ReflectionSampler, planar), environment, saturate(r.z++++++++++++++++++++++++++++++++ * PlanarVsCubemapFactor));
  reflected *= ReflectShadeColor;

#ifdef USE_REFRACTION_TEXTURE
  float d = tex2D(DepthSampler, flipped).x;
  float3 up = float3(0.0, 0.0, 1.0);
  float2 bend = (Refracted(e, normal, 0.01) - Refracted(e, up, 0.01)).xy * RefractIntensityPixel * d;
  float2 refractedAt = flipped + bend;
  float d2 = tex2D(DepthSampler, refractedAt).x;
  float factor = clamp(exp(-RefractAttenuation * max(d, d2)), 0.0, 1.0);
  float4 refracted = lerp(RefractFogColor, tex2D(RefractionSampler, refractedAt), factor) * RefractShadeColor;
#else
  float4 refracted = RefractShadeColor;
#endif

  float fresnel = pow(saturate(dot(r, e)), FresnelPow) * 0.85741376962 + 0.14258623038;
  float4 color = lerp(refracted, reflected, fresnel);
#ifdef USE_SPECULAR_PLANAR_TEXTURE
  color += tex2D(SpecularSampler, planar);
#endif
  return color;
}

#ifdef USE_SPECULAR_LIGHTS·ª­¼ºõŒ‹ruct HighlightVertex {
  float4 position : POSITION;
  float2 bump1 : TEXCOORD0;
  float2 bump2 : TEXCOORD1;
  float2 bump3 : TEXCOORD2;
  float3 world : TEXCOORD3;
};

HighlightVertex HighlightVS(float4 position : POSITION, float3 normal : NORMAL, float2 uv : TEXCOORD0) {
  HighlightVertex o;
  o.position = mul(position, MatrixWorldViewProjection);
  o.world = mul(position, MatrixWorld).xyz;
  float2 tiled = uv * BumpTexCoordTile;
  o.bump1 = (tiled + BumpTexCoordDispl1.xy) * 2.0;
  o.bump2 = (tiled + BumpTexCoordDispl2.xy) * 4.0;
  o.bump3 = (tiled + BumpTexCoordDispl3.xy) * 8.0;
  return o;
}

float4 HighlightPS(HighlightVertex v) : COLOR {
  float3 bump = tex2D(BumpSampler, v.bump1).xyz + tex2D(BumpSampler, v.bump2).xyz + tex2D(BumpSampler, v.bump3).xyz;
  float3 normal = normalize(bump * 2.0 - 3.0);
  float3 toPixel = normalize(v.world - LightPosition.xyz);
  float3 toEye = normalize(EyePosition.xyz - v.world);
  float highlight = pow(saturate(dot(reflect(toPixel, normal), toEye)), SpecularPower) * SpecularLevel;
  return highlight * LightColor;
}
#endif

technique main {
  pass p0 {
    AlphaBlendEnable = false;
    AlphaTestEnable = false;
    FogEnable = false;
    VertexShader = compile vs_3_0 WaterVS();
    PixelShader = compile ps_3_0 WaterPS();
  }
#ifdef USE_SPECULARDestBlend = One;
    AlphaTestEnable =N false;
    FogEnable = false;
    VertexShader = compile vs_1_1 HighlightVS();
    PixelShader = compile ps_2_0 HighlightPS();
  }
#endif
}
