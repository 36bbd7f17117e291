// kept flow control
float4 K : register(c0);
struct VOut { float4 pos : POSITION; float4 c : COLOR0; };
VOut main(float4 p : POSITION, float4 t0 : TEXCOORD0) {
  VOut o; o.pos = p; float s = 0;
  for (int i = 0; i < K.x; i++) for (int j = 0; j < K.y; j++) s += 0.125;
  o.c = s;
  [branch] if (t0.x > 0.5) o.c.g = t0.y; else o.c.b = 1;
  return o;
}
