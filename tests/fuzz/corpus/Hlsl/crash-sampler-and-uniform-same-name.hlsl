sampler D;
float3 D;
float4 main() : COLOR { return 0; }
