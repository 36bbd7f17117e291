	float4 Count : register(c0);
float4 main(float4 t0 : TEXCOORD0) : COLOR {
  float s = 0;
  for (int i = 0; i < Count.x; i++) { s += t0.x; [branch] if (s > t0.y) break; }
  float4 r = s;
  [branch] if (t0.x > 0.5) r.g = 1; else r.b = 0.5;
  return r;
}
