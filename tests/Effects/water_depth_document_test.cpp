// The water depth document: what the pond binds by name, and what its pass puts in force when the
// pond draws an object with it.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "effects_fixture.h"

namespace {

using platform_testing::Journal;

using WaterDepthDocumentTest = BuiltInEffectsFixture;

// Registers are four floats wide, so count is in registers: a matrix passes 4 and compares 16
// floats, a vector passes 1 and compares 4.
void ExpectRegisters(const float* actual, const float* expected, int count, const std::string& what) {
  for (int i = 0; i < count * 4; ++i) EXPECT_FLOAT_EQ(actual[i], expected[i]) << what << " [" << i << "]";
}

TEST_F(WaterDepthDocumentTest, ThePassDrawsWithTheValuesThePondBinds) {
  Effect* found = effects->FindWaterDepthEffect();
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->GetTechniqueCount(), 1);
  Technique depth = found->GetTechnique(0);  // the pond's own copy
  EXPECT_EQ(depth.GetName(), "Depth");
  ASSERT_EQ(depth.GetPassCount(), 1);
  // The same seven names are bound below, so one the document lacks is reported here by name,
  // ahead of the register checks.
  for (const char* name : {"ViewProjectionMatrix", "WorldMatrix", "Diffuse", "EyePosition", "DepthFactor",
                           "WaterPosition", "ClipPlane"})
    EXPECT_EQ(depth.GetVariables().count(name), 1u) << name;
  // The shaders read positions only.
  EXPECT_EQ(depth.GetPass(0).GetVertexElements(), 1u << VEPosition);

  IDirect3DTexture9* leaves = FilledTexture(1, 1, {0x80FFFFFF});
  D3DXMATRIX viewProjection, world;
  // A translation keeps 1, 2, 3 in floats 12 to 14 of the matrix, so a transposed upload would
  // fail the comparison. The scaling is diagonal and could not show that.
  D3DXMatrixTranslation(&viewProjection, 1.f, 2.f, 3.f);
  D3DXMatrixScaling(&world, 2.f, 3.f, 4.f);
  const D3DXVECTOR4 eye(1, 2, 30, 0), factor(0.01f, 0, 0, 0), water(4, 5, 6, 0), plane(0, 0, -1, 6.5f);
  depth.SetMatrix("ViewProjectionMatrix", viewProjection);
  depth.SetMatrix("WorldMatrix", world);
  depth.SetTexture("Diffuse", leaves);
  depth.SetVector("EyePosition", eye);
  depth.SetVector("DepthFactor", factor);
  depth.SetVector("WaterPosition", water);
  depth.SetVector("ClipPlane", plane);

  // Both states are switched on first, so the FALSE found in the draw record has to come from the
  // pass.
  manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  Journal journal(device);
  journal.Clear();
  depth.ApplyPass(0);
  // Four corners in strip order make the two triangles. The stride is 12 bytes, matching the
  // three-float position checked at the end.
  const float positions[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, positions, sizeof(positions[0])), S_OK);
  device->EndScene();

  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHAREF], 100u);
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHATESTENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(draw.textures[0], leaves);
  EXPECT_NE(draw.vertexShader, nullptr);
  EXPECT_NE(draw.pixelShader, nullptr);
  EXPECT_NE(draw.declaration, nullptr);
  // Each matrix fills four vertex registers, which is why the second starts at 4. The four vectors
  // take one pixel register each, 0 to 3.
  ExpectRegisters(draw.VertexConstant(0), viewProjection, 4, "ViewProjectionMatrix");
  ExpectRegisters(draw.VertexConstant(4), world, 4, "WorldMatrix");
  ExpectRegisters(draw.PixelConstant(0), eye, 1, "EyePosition");
  ExpectRegisters(draw.PixelConstant(1), factor, 1, "DepthFactor");
  ExpectRegisters(draw.PixelConstant(2), water, 1, "WaterPosition");
  ExpectRegisters(draw.PixelConstant(3), plane, 1, "ClipPlane");

  // The vertex declaration is the document's: one position of three floats.
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
  // GetDeclaration counts the end marker as well, so a single element gives 2. The marker is
  // recognised by its stream, 0xFF.
  UINT count = 0;
  ASSERT_EQ(draw.declaration->GetDeclaration(elements, &count), S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(elements[0].Usage, D3DDECLUSAGE_POSITION);
  EXPECT_EQ(elements[0].Type, D3DDECLTYPE_FLOAT3);
  EXPECT_EQ(elements[1].Stream, 0xFF);
  leaves->Release();
}

}  // namespace
