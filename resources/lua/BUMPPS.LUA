-- Pixel shaders of the bump-mapped documents, for the vertex shaders of BumpVS.
--
-- Stages: 0 the diffuse texture, 1 the normal map, 2 the light map (only with bLight).
-- The colour is diffuse x (N.L) [x 2 light map] + (N.H) raised to a power: SpecularPow 4 takes
-- N.H as it is, each step up to 8 squares it once more.

function BumpPS(SpecularPow, bLight)
  local squarings = math.min(math.max(SpecularPow - 4, 0), 4)
  local text = "<PixelShader>\n<Code><![CDATA[\nps.1.1\ntex t0\ntex t1\n"
  if bLight then
    text = text .. "tex t2\n"
  end
  text = text .. "dp3_sat r0, t1_bx2, v0_bx2\n"
  text = text .. "dp3_sat r1, t1_bx2, v1_bx2\n"
  for i = 1, squarings do
    text = text .. "mul r1, r1, r1\n"
  end
  if bLight then
    text = text .. "mul_x2 r0, r0, t2\n"
  end
  text = text .. "mad r0, r0, t0, r1\n"
  return text .. "]]></Code>\n</PixelShader>\n"
end
