float4 K : register(c0);
float4 Offsets[4] : register(c4);
bool Shift : register(b1);
int Count : register(i0);
struct VOut { float4 pos : POSITION; float4 c : COLOR0; };
VOut main(float4 p : POSITION, float4 t0 : TEXCOORD0) {
  VOut o; o.pos = p; float4 s = 0;
  for (int i = 0; i < Count; i++) s += Offsets[i];
  o.c = float4(t0.x * 0.5, s.y, Count, 1);
  if (Shift) o.c.r += K.x; else o.c.b = K.y;
  return o;
}
