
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
float4 ps_low(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint; }

technique High <string Quality = "high";> {
  pass p0 {
    VertexShader = compile vs_2_0 vs_main();
    PixelShader = compile ps_3_0 ps_high();
    ZEnable = true;
    AlphaBlendEnable = <BlendOn>;
  }
}
technique Low {
  pass p0 {
    VertexShader = compile vs_2_0 vs_main();
    PixelShader = compile ps_2_0 ps_low();
    AlphaBlendEnable = <BlendOn>;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    CullMode = None;
  }
  pass p1 {
    VertexShader = NULL;
    PixelShader = asm {
      ps_1_1
      tex t0
      mul r0, t0, c0
    };
    PixelShaderConstantF[0] = <Tint>;
    ColorOp[0] = Modulate;
    ColorArg1[0] = Texture;
    Sampler[0] = <DiffuseSampler>;
    AlphaBlendEnable = false;
  }
}
