-- Vertex shaders of the bump-mapped documents: tangent-space lighting with a point light.
--
-- The documents bind these constant registers before they print the shader:
--   c0-c3    WorldViewProjectionMatrix
--   c4-c7    InverseWorldMatrix
--   c8       LightPosition (world space)
--   c9       (0.5, 0.5, 0.5, 1)
--   c10      EyePosition (world space)
--   c11-c14  DiffuseTransformMatrix (the diffuse map's texture matrix, not transposed)
-- Outputs: oT0 the diffuse coordinates, oT1 the bump coordinates, oT2 the light-map coordinates
-- (only with a light map), oD0 the vector to the light and oD1 the halfway vector, both in
-- tangent space and packed from -1..1 into 0..1.

-- One register of a vertex declaration.
function VSRegister(Type, Number, Semantics)
  return string.format('<Register Number="%i" Type="%s" Semantics="%s"/>\n', Number, Type, Semantics)
end

-- The vector from the vertex to the world-space point in register `point`, in tangent space,
-- normalised into `out`.
local function TangentVector(point, out, tangent, binormal)
  return "mov r1.xyz, " .. point .. "\n" ..
         "mov r1.w, c9.w\n" ..
         "m4x4 r2, r1, c4\n" ..
         "sub r2, r2, v0\n" ..
         "dp3 " .. out .. ".x, r2, " .. tangent .. "\n" ..
         "dp3 " .. out .. ".y, r2, " .. binormal .. "\n" ..
         "dp3 " .. out .. ".z, r2, v1\n" ..
         "dp3 " .. out .. ".w, " .. out .. ", " .. out .. "\n" ..
         "rsq " .. out .. ".w, " .. out .. ".w\n" ..
         "mul " .. out .. ".xyz, " .. out .. ", " .. out .. ".w\n"
end

-- A vertex shader element whose declaration holds one coordinate set up to the largest index;
-- LightTexCoordIndex -1 means no light map.
function BumpVS(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex)
  local last = math.max(DiffuseTexCoordIndex, BumpTexCoordIndex, LightTexCoordIndex, 0)
  local tangent = "v" .. (3 + last)
  local binormal = "v" .. (4 + last)

  local text = "<VertexShader>\n<Declaration>\n<Stream>\n"
  text = text .. VSRegister("FLOAT3", 0, "Position") .. VSRegister("FLOAT3", 1, "Normal")
  for set = 0, last do
    text = text .. VSRegister("FLOAT2", 2 + set, "TexCoord")
  end
  text = text .. "</Stream>\n<Stream>\n"
  text = text .. VSRegister("FLOAT4", 3 + last, "Tangent") .. VSRegister("FLOAT4", 4 + last, "Binormal")
  text = text .. "</Stream>\n</Declaration>\n<Code><![CDATA[\n"

  text = text .. "vs.1.1\ndcl_position v0\ndcl_normal v1\n"
  for set = 0, last do
    text = text .. "dcl_texcoord" .. set .. " v" .. (2 + set) .. "\n"
  end
  text = text .. "dcl_tangent " .. tangent .. "\ndcl_binormal " .. binormal .. "\n"
  text = text .. "m4x4 oPos, v0, c0\n"
  -- The diffuse coordinates move with the map's animation: u row0 + v row1 + row2.
  text = text .. "mov r0, v" .. (2 + DiffuseTexCoordIndex) .. "\n" ..
                 "mul r1, r0.x, c11\n" ..
                 "mad r1, r0.y, c12, r1\n" ..
                 "add oT0.xy, r1, c13\n"
  text = text .. "mov oT1.xy, v" .. (2 + BumpTexCoordIndex) .. "\n"
  if LightTexCoordIndex ~= -1 then
    text = text .. "mov oT2.xy, v" .. (2 + LightTexCoordIndex) .. "\n"
  end
  text = text .. TangentVector("c8", "r3", tangent, binormal)
  text = text .. "mad oD0.xyz, r3, c9, c9\nmov oD0.w, c9.w\n"
  text = text .. TangentVector("c10", "r4", tangent, binormal)
  text = text .. "add r4.xyz, r4, r3\n" ..
                 "dp3 r4.w, r4, r4\n" ..
                 "rsq r4.w, r4.w\n" ..
                 "mul r4.xyz, r4, r4.w\n" ..
                 "mad oD1.xyz, r4, c9, c9\nmov oD1.w, c9.w\n"
  return text .. "]]></Code>\n</VertexShader>\n"
end
