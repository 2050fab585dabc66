// The garden's water surface: a planar reflection mixed with the environment cube, refraction through
// the depth texture, a Fresnel blend of the two and distance fog; a second, additive pass adds the
// specular highlight of the scene's first light. Fog is off in both passes: the shader fogs itself.
//
// Macros: USE_SPECULAR_PLANAR_TEXTURE, USE_SPECULAR_LIGHTSOURCE, USE_REFRACTION_TEXTURE,
// USE_REFLECTION_DEPTH_TEXTURE.

texture TextureDiffuse : TextureDiffuse;
sampler samplerDiffuse = sampler_state { Texture = <TextureDiffuse>; };

texture TextureBump : TextureBump;
sampler samplerBump = sampler_state { Texture = <TextureBump>; };

texture TextureEnvironment : TextureEnvironment;
samplerCUBE samplerEnvironment = sampler_state { Texture = <TextureEnvironment>; };

texture TextureReflection : TextureReflection;
sampler samplerReflection = sampler_state { Texture = <TextureReflection>; };

#ifdef USE_REFRACTION_TEXTURE
texture TextureDepth : TextureDepth;
sampler samplerDepth = sampler_state { Texture = <TextureDepth>; };

texture TextureRefraction : TextureRefraction;
sampler samplerRefraction = sampler_state { Texture = <TextureRefraction>; };
#endif

#ifdef USE_REFLECTION_DEPTH_TEXTURE
texture TextureReflectionDepth : TextureReflectionDepth;
sampler samplerReflectionDepth = sampler_state { Texture = <TextureReflectionDepth>; };
#endif

#ifdef USE_SPECULAR_PLANAR_TEXTURE
texture TextureSpecular : TextureSpecular;
sampler samplerSpecular = sampler_state { Texture = <TextureSpecular>; };
#endif

float4x4 MatrixWorldViewProjection : MatrixWorldViewProjection;
float4x4 MatrixWorld : MatrixWorld;
float4x4 MatrixWorldView : MatrixWorldView;
float4 EyePosition : EyePosition;

float4 BumpTexCoordDispl1 : BumpTexCoordDispl1;
float4 BumpTexCoordDispl2 : BumpTexCoordDispl2;
float4 BumpTexCoordDispl3 : BumpTexCoordDispl3;
float BumpTexCoordTile : BumpTexCoordTile;

float ReflectIntensityPixel : ReflectIntensityPixel;
float4 ReflectShadeColor : ReflectShadeColor;
float FresnelPow : FresnelPow;
float ReflectionContrast : ReflectionContrast;
float ReflectionBrightness : ReflectionBrightness;
float PlanarVsCubemapFactor : PlanarVsCubemapFactor;

// Clip space to the texture space of the screen-sized water textures (the scale comes halved).
float4 ProjectionScale : ProjectionScale;
float4 ProjectionShift : ProjectionShift;

float4 FogColor : FogColor;
float FogDensity2 : FogDensity2;

#ifdef USE_REFRACTION_TEXTURE
float RefractIntensityPixel : RefractIntensityPixel;
float RefractAttenuation : RefractAttenuation;
float4 RefractFogColor : RefractFogColor;
#endif
float4 RefractShadeColor : RefractShadeColor;

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightPosition : LightPosition;
float4 LightColor : LightColor;
float SpecularPower : SpecularPower;
float SpecularLevel : SpecularLevel;
#endif

struct VS_INPUT {
  float3 position : POSITION;
  float3 normal : NORMAL;
  float2 texCoord : TEXCOORD0;
};

struct VS_OUTPUT {
  float4 position : POSITION;
  float4 screen : TEXCOORD0;
  float2 texCoord : TEXCOORD1;
  float3 world : TEXCOORD2;
  float2 bump1 : TEXCOORD3;
  float2 bump2 : TEXCOORD4;
  float2 bump3 : TEXCOORD5;
};

struct PS_INPUT {
  float4 screen : TEXCOORD0;
  float2 texCoord : TEXCOORD1;
  float3 world : TEXCOORD2;
  float2 bump1 : TEXCOORD3;
  float2 bump2 : TEXCOORD4;
  float2 bump3 : TEXCOORD5;
};

VS_OUTPUT vs20(VS_INPUT input) {
  VS_OUTPUT output;
  float4 position = float4(input.position, 1);
  output.position = mul(position, MatrixWorldViewProjection);
  output.screen = output.position;
  output.texCoord = input.texCoord;
  output.world = mul(position, MatrixWorld).xyz;
  // Three layers of the bump map at rising frequencies, each scrolling on its own.
  float2 tiled = input.texCoord * BumpTexCoordTile;
  output.bump1 = (tiled + BumpTexCoordDispl1.xy) * 2;
  output.bump2 = (tiled + BumpTexCoordDispl2.xy) * 4;
  output.bump3 = (tiled + BumpTexCoordDispl3.xy) * 8;
  return output;
}

float3 BumpSum(PS_INPUT input) {
  return tex2D(samplerBump, input.bump1).rgb + tex2D(samplerBump, input.bump2).rgb +
         tex2D(samplerBump, input.bump3).rgb;
}

float4 ps20(PS_INPUT input) : COLOR {
  float3 n = normalize(BumpSum(input) - 1.5);
  float3 nr = normalize(n * float3(ReflectIntensityPixel, ReflectIntensityPixel, 1));

  float3 v = input.world - EyePosition.xyz;
  float d2 = dot(v, v);
  v = v / sqrt(d2);

  float3 r = reflect(v, nr);
  float4 environment = texCUBE(samplerEnvironment, float3(-r.x, r.z, -r.y));

  float2 f = (input.screen.xy / input.screen.w + ProjectionShift.xy) * ProjectionScale.xy + 0.5;
  float2 s = float2(f.x, -f.y);

  // The planar reflection moves with the turn of the reflected ray; near objects of the reflection
  // (small depth) move less.
  float2 shift = float2(r.x * v.y - r.y * v.x, -v.z - r.z);
#ifdef USE_REFLECTION_DEPTH_TEXTURE
  shift *= saturate(tex2D(samplerReflectionDepth, f + 0.1).r);
#endif
  float2 p = f + shift;
  float4 reflection = tex2D(samplerReflection, p);
  float4 reflected = lerp(reflection, environment, saturate(r.z * PlanarVsCubemapFactor)) * ReflectShadeColor;

#ifdef USE_REFRACTION_TEXTURE
  float depth = tex2D(samplerDepth, s).r;
  float2 q = s + (refract(v, n, 0.01) - refract(v, float3(0, 0, 1), 0.01)).xy * RefractIntensityPixel * depth;
  float depth2 = tex2D(samplerDepth, q).r;
  float a = saturate(exp(-RefractAttenuation * max(depth, depth2)));
  float4 refraction = lerp(RefractFogColor, tex2D(samplerRefraction, q), a) * RefractShadeColor;
#else
  float4 refraction = RefractShadeColor;
#endif

  float w = pow(saturate(dot(r, v)), FresnelPow);
  float fresnel = w * 0.85741376962 + 0.14258623038;
  float4 water = lerp(refraction, reflected, fresnel);

  float g = 1 / exp(d2 * FogDensity2);
  float4 result = lerp(FogColor, water, g);
#ifdef USE_SPECULAR_PLANAR_TEXTURE
  result += tex2D(samplerSpecular, p);
#endif
  return result;
}

#ifdef USE_SPECULAR_LIGHTSOURCE
float4 specular(PS_INPUT input) : COLOR {
  float3 n = normalize(2 * BumpSum(input) - 3);
  float3 e = normalize(EyePosition.xyz - input.world);
  float3 l = normalize(input.world - LightPosition.xyz);
  float value = saturate(dot(reflect(l, n), e));
  return pow(abs(value), SpecularPower) * SpecularLevel * LightColor;
}
#endif

technique main {
  pass p0 {
    VertexShader = compile vs_1_1 vs20();
    PixelShader = compile ps_2_0 ps20();
    AlphaBlendEnable = false;
    AlphaTestEnable = false;
    FogEnable = false;
  }
#ifdef USE_SPECULAR_LIGHTSOURCE
  pass p1 {
    VertexShader = compile vs_1_1 vs20();
    PixelShader = compile ps_2_0 specular();
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    AlphaTestEnable = false;
    FogEnable = false;
  }
#endif
}
