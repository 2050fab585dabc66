#define N 3
float4x4 M : register(c4);
float4 L[N];
struct S { float4 a; float b; };
S s;
sampler2D t;
float4 main(float4 p : POSITION, float2 uv : TEXCOORD0) : COLOR { return mul(p, M) + L[1] + s.a + tex2D(t, uv); }
