
float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float4 Tint : TINT <string UIName = "Tint"; float UIMin = 0;> = {1, 0.5, 0.25, 1};
float Alpha = 0.5;
texture Diffuse : DIFFUSE;
sampler DiffuseSampler = sampler_state { Texture = <Diffuse>; MinFilter = Linear; AddressU = Clamp; };
float Weights[3] = {1, 2, 3};
bool BlendOn = true;

struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VS_OUT vs_main(float4 pos : POSITION, float2 uv : TEXCOORD0) {
  VS_OUT o;
  o.pos = mul(pos, WorldViewProj);
  o.uv = uv;
  return o;
}
float4 ps_high(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint * Weights[2]; }
float4 ps_low(float2 uv : TEXCOORD0) : COLOR { return tex2D(Dif