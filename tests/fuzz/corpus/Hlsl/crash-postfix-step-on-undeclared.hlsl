float4 main(float4 c : TEXCOORD0) : POSITION { return 1 + foo++; }
