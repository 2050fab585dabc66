-- Pixel shader of the bumped environment reflection, for the vertex shader of EnvironmentBumpVS.
--
-- Stages: 0 the normal map, 1 and 2 no texture, 3 the cube map reflected. The colour is the
-- reflection, the alpha its strength from the vertex shader.

function EnvironmentBumpPS()
  return "<PixelShader>\n<Code><![CDATA[\n" ..
         "ps.1.0\n" ..
         "tex t0\n" ..
         "texm3x3pad t1, t0_bx2\n" ..
         "texm3x3pad t2, t0_bx2\n" ..
         "texm3x3vspec t3, t0_bx2\n" ..
         "mov r0.rgb, t3\n" ..
         "+mov r0.a, v0.a\n" ..
         "]]></Code>\n</PixelShader>\n"
end
