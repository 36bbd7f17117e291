#define ONE 1
#if defined(ONE) && ONE == 1 || !defined(TWO)
float4 a : A = {1, 2, 3, 4};
#elif ONE
float4 b : B;
#else
#error never
#endif
#ifndef TWO
float4 c : C < string name = "c"; >;
#endif
float4 main() : COLOR { return a + c; }
technique t { pass p { PixelShader = compile ps_2_0 main(); } }
