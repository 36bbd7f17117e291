	float4 main(float4 c : COLOR0) : COLOR { float4 a = {{}}; return a; }
