-- HLSL for the colour-mix documents: colour helpers and the blend modes that mix a diffuse
-- texture with the material's diffuse colour.

local SupportCode = [[
// ---- colour helpers ----

float3 Desaturate(float3 colour, float amount)
{
    float grey = dot(colour, float3(0.3, 0.59, 0.11));
    return lerp(colour, float3(grey, grey, grey), amount);
}

float3 RGBToHSL(float3 colour)
{
    float high = max(max(colour.r, colour.g), colour.b);
    float low = min(min(colour.r, colour.g), colour.b);
    float delta = high - low;
    float3 hsl = float3(0.0, 0.0, (high + low) / 2.0);
    if (delta > 0.0)
    {
        hsl.y = hsl.z < 0.5 ? delta / (high + low) : delta / (2.0 - high - low);
        float3 d = ((high - colour) / 6.0 + delta / 2.0) / delta;
        if (colour.r == high)
            hsl.x = d.b - d.g;
        else if (colour.g == high)
            hsl.x = 1.0 / 3.0 + d.r - d.b;
        else
            hsl.x = 2.0 / 3.0 + d.g - d.r;
        hsl.x = frac(hsl.x);
    }
    return hsl;
}

float HueToRGB(float p, float q, float hue)
{
    hue = frac(hue);
    if (hue < 1.0 / 6.0)
        return p + (q - p) * 6.0 * hue;
    if (hue < 1.0 / 2.0)
        return q;
    if (hue < 2.0 / 3.0)
        return p + (q - p) * (2.0 / 3.0 - hue) * 6.0;
    return p;
}

float3 HSLToRGB(float3 hsl)
{
    if (hsl.y == 0.0)
        return float3(hsl.z, hsl.z, hsl.z);
    float q = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
    float p = 2.0 * hsl.z - q;
    return float3(HueToRGB(p, q, hsl.x + 1.0 / 3.0), HueToRGB(p, q, hsl.x), HueToRGB(p, q, hsl.x - 1.0 / 3.0));
}

// Contrast, saturation and brightness, each 1 for no change.
float3 ContrastSaturationBrightness(float3 colour, float brightness, float saturation, float contrast)
{
    float3 average = float3(0.5, 0.5, 0.5);
    float3 bright = colour * brightness;
    float grey = dot(bright, float3(0.2125, 0.7154, 0.0721));
    float3 saturated = lerp(float3(grey, grey, grey), bright, saturation);
    return lerp(average, saturated, contrast);
}

// ---- blend modes: base is the texture, blend the material colour ----

#define BlendMultiply(base, blend) ((base) * (blend))
#define BlendScreen(base, blend) (1.0 - (1.0 - (base)) * (1.0 - (blend)))
#define BlendAdd(base, blend) min((base) + (blend), 1.0)

float BlendOverlayChannel(float base, float blend)
{
    return base < 0.5 ? 2.0 * base * blend : 1.0 - 2.0 * (1.0 - base) * (1.0 - blend);
}

float3 BlendOverlay(float3 base, float3 blend)
{
    return float3(BlendOverlayChannel(base.r, blend.r), BlendOverlayChannel(base.g, blend.g),
                  BlendOverlayChannel(base.b, blend.b));
}

// The hue and saturation of the blend colour with the lightness of the base.
float3 BlendColor(float3 base, float3 blend)
{
    float3 hsl = RGBToHSL(blend);
    return HSLToRGB(float3(hsl.x, hsl.y, RGBToHSL(base).z));
}
]]

function BlendingModesPS()
  return SupportCode
end

-- The blend functions by mode number.
local Modes = {"BlendMultiply", "BlendOverlay", "BlendAdd", "BlendColor", "BlendScreen"}

-- One statement that blends the rgb of the named colour variable with MaterialDiffuse; nothing
-- for a mode outside 1 to 5.
function PhotoshopBlend(DiffuseVar, MatDiffMixType)
  local mode = Modes[MatDiffMixType]
  if mode == nil then
    return ""
  end
  return string.format("%s.rgb = %s(%s.rgb, MaterialDiffuse.rgb);\n", DiffuseVar, mode, DiffuseVar)
end
