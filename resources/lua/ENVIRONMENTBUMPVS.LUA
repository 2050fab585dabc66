-- Vertex shader of the bumped environment reflection.
--
-- The documents bind these constant registers before they print the shader:
--   c0-c3  WorldViewProjectionMatrix
--   c4-c7  WorldMatrix
--   c8     EyePosition (world space)
--   c9     (0.5, 0.5, 0.5, 1)
-- Outputs: oT0 the bump coordinates; oT1 to oT3 the rows of the tangent-to-world matrix with the
-- vector to the eye in their w, for texm3x3pad/texm3x3vspec; oD0 the reflection's strength: 1,
-- or with bIsFrensel (1 - N.E) squared, so that the surface reflects more at grazing angles.

function EnvironmentBumpVS(bIsFrensel)
  local text = "<VertexShader>\n<Declaration>\n" ..
               "<Stream>\n" ..
               '<Register Number="0" Type="FLOAT3" Semantics="Position"/>\n' ..
               '<Register Number="1" Type="FLOAT3" Semantics="Normal"/>\n' ..
               '<Register Number="2" Type="FLOAT2" Semantics="TexCoord"/>\n' ..
               "</Stream>\n<Stream>\n" ..
               '<Register Number="3" Type="FLOAT4" Semantics="Tangent"/>\n' ..
               '<Register Number="4" Type="FLOAT4" Semantics="Binormal"/>\n' ..
               "</Stream>\n</Declaration>\n<Code><![CDATA[\n"
  text = text .. "vs.1.0\n" ..
                 "dcl_position v0\ndcl_normal v1\ndcl_texcoord v2\ndcl_tangent v3\ndcl_binormal v4\n" ..
                 "m4x4 oPos, v0, c0\n" ..
                 "mov oT0.xy, v2\n" ..
                 "m3x3 r0.xyz, v3, c4\n" ..
                 "m3x3 r1.xyz, v4, c4\n" ..
                 "m3x3 r2.xyz, v1, c4\n" ..
                 "m4x4 r3, v0, c4\n" ..
                 "sub r4, c8, r3\n"
  local rows = {"x", "y", "z"}
  for i, row in ipairs(rows) do
    local out = "oT" .. i
    text = text .. "mov " .. out .. ".x, r0." .. row .. "\n" ..
                   "mov " .. out .. ".y, r1." .. row .. "\n" ..
                   "mov " .. out .. ".z, r2." .. row .. "\n" ..
                   "mov " .. out .. ".w, r4." .. row .. "\n"
  end
  if bIsFrensel then
    text = text .. "dp3 r5.w, r4, r4\n" ..
                   "rsq r5.w, r5.w\n" ..
                   "mul r5.xyz, r4, r5.w\n" ..
                   "dp3 r6.w, r2, r2\n" ..
                   "rsq r6.w, r6.w\n" ..
                   "mul r6.xyz, r2, r6.w\n" ..
                   "dp3 r7.x, r5, r6\n" ..
                   "sub r7.x, c9.w, r7.x\n" ..
                   "mul r7.x, r7.x, r7.x\n" ..
                   "mov oD0, r7.x\n"
  else
    text = text .. "mov oD0, c9.w\n"
  end
  return text .. "]]></Code>\n</VertexShader>\n"
end
