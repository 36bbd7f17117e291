	// static flow control: bool and int constants
float4 K : register(c0);
bool Tint : register(b3);
int Count : register(i2);
bool Flags[2];
int Halvings;
float4 main(float4 t0 : TEXCOORD0, float4 c : COLOR0) : COLOR {
  float4 r = float4(t0.xy, 0, 1);
  if (Tint) r.rg *= K.rg; else r.b = 0.5;
  float s = 0;
  for (int i = 0; i < Count; i++) s += 0.125;
  r.b += s;
  if (!Flags[1]) r.g = 1 - r.g;
  for (int j = 0; j < Halvings; j++) r.r *= 0.5;
  return r;
}
