struct S { float4 m[65536]; };
S a[65536];
float4 main() : COLOR { return a[0].m[0]; }
