texture T;
sampler D = sampler_state { Texture = <T>; };
float3 D;
float4 main() : COLOR { return 0; }
technique t { pass p { PixelShader = compile ps_2_0 main(); } }
