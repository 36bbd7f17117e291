float4 main(float4 t0 : TEXCOORD0, float4 c : COLOR0, float4 t1 : TEXCOORD1) : COLOR {
return float4(t0.x * 0.5 + t0.y * 0.25, (t0.x - t0.y) * 0.5 + 0.5, t0.x / (t0.y + 1), 1);
}
