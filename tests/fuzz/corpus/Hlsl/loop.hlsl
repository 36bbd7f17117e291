float4 main(float4 t0 : TEXCOORD0) : COLOR {
float s = 0; for (int i = 0; i < 4; i++) s += t0.x * i; return float4(s / 6, t0.y, 0, 1);
}
