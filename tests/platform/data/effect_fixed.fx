texture T;
sampler S = sampler_state { Texture = <T>; MipFilter = Point; AddressV = Mirror; };
float4 C = {1, 2, 3, 4};
float4x4 W;
technique ff { pass a { ColorOp[0] = SelectArg1; ColorArg1[0] = Texture | AlphaReplicate; Sampler[0] = (S);
  VertexShaderConstantF[4] = <W>; WorldTransform[0] = <W>; FogStart = 0.5; AlphaRef = 0x80; ZFunc = LessEqual; } }
