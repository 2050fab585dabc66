// Debug drawing of meshes: their normals and tangent frames, and boxes around their bones.
#include <algorithm>

#include "DebugInfo.h"
#include "DebugVectors.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"

void Mesh::RenderNormals() {
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  IDirect3DDevice9* pDevice = pManager->GetDevice();
  // Leaving here, before PushStates, keeps the push matched with the PopStates on the last line.
  if (!pDevice || !m_pVertexBuffer || !m_pIndexBuffer) return;
  pManager->PushStates();
  pDevice->SetIndices(m_pIndexBuffer->GetBuffer());
  pDevice->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), 0, m_nStride);
  pDevice->SetFVF(m_nFVF);
  pDevice->SetVertexShader(nullptr);
  pDevice->SetPixelShader(nullptr);
  pManager->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
  pManager->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
  // Stage 0 selects the texture factor for colour and alpha, so neither textures nor lighting tint
  // the white wireframe, and disabling stage 1 ends the cascade there.
  pManager->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
  pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
  pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  pManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  if (m_nTriangleCount)
    pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, static_cast<INT>(m_pVertexBuffer->GetStartElement()), 0,
                                  m_nVertexCount, m_pIndexBuffer->GetStartElement(), m_nTriangleCount);
  AddToTriangleCounter(m_nTriangleCount);

  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  if (m_pOwner) world = m_pOwner->m_mWorld;
  D3DXMATRIX normalMatrix;
  // The inverse transpose keeps normals perpendicular to their surface under uneven scale. It also
  // changes their length: with a world scale of 2 a unit normal becomes 0.5 long, so its line is
  // half of g_fDebugVectorsLength.
  D3DXMatrixInverse(&normalMatrix, nullptr, &world);
  D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
  const uint8_t* pVertices = static_cast<const uint8_t*>(m_pVertexBuffer->GetData(false));
  const VertexHandle& tangents = GetTangentHandle();
  const float* pTangents = tangents ? static_cast<const float*>(tangents->GetData(false)) : nullptr;
  // A tangent record is 32 bytes, eight floats, with one direction at float 0 and the other at
  // float 4. Vertex 3 therefore reads from floats 24 and 28, and vertices past the last whole
  // record get no tangent lines.
  const size_t tangentRecords = tangents ? tangents->GetSize() / 32 : 0;
  const float red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1};
  const float length = g_fDebugVectorsLength;
  // A direction of the vertex from p, turned like normals and scaled to the debug length.
  auto addVector = [&](const D3DXVECTOR3& p, const float* pDirection, const float* color) {
    D3DXVECTOR3 d;
    D3DXVec3TransformNormal(&d, reinterpret_cast<const D3DXVECTOR3*>(pDirection), &normalMatrix);
    GetDebugInfo()->AddLine(p, p + d * length, color);
  };
  // The normal is read from bytes 12 to 23, right after a three-float position, hence the minimum
  // stride of 24.
  const bool bHasNormal = (m_nFVF & D3DFVF_NORMAL) && m_nStride >= 24;
  for (uint32_t i = 0; pVertices && i < m_nVertexCount; ++i) {
    const uint8_t* pVertex = pVertices + static_cast<size_t>(i) * m_nStride;
    D3DXVECTOR3 p;
    D3DXVec3TransformCoord(&p, reinterpret_cast<const D3DXVECTOR3*>(pVertex), &world);
    if (bHasNormal) addVector(p, reinterpret_cast<const float*>(pVertex + 12), red);
    if (pTangents && i < tangentRecords) {
      addVector(p, pTangents + i * 8, green);
      addVector(p, pTangents + i * 8 + 4, blue);
    }
  }
  pManager->PopStates();
}

void Mesh::DrawBoneBoxes() {
  const D3DXVECTOR3 extent = m_vMax - m_vMin;
  // Half the thickness of the thinnest box: a mesh measuring 2 by 4 by 10 gives h = 0.1.
  const float h = 0.05f * std::min({extent.x, extent.y, extent.z});
  const float white[4] = {1, 1, 1, 1};
  for (Object* pBone : m_BoneObjects) {
    if (!pBone) continue;
    // The bounds start as a small cube around the bone's origin, so a bone without children, or
    // with children along one axis only, still gets a box with volume. A child at (1, 0, 0) with h
    // = 0.1 stretches hi to (1, 0.1, 0.1) and leaves lo alone.
    D3DXVECTOR3 lo(-h, -h, -h), hi(h, h, h);
    for (unsigned c = 0; c < pBone->GetChildCount(); ++c) {
      const D3DXVECTOR3* p = reinterpret_cast<const D3DXVECTOR3*>(pBone->GetChild(c)->GetLocalPosition());
      D3DXVec3Minimize(&lo, &lo, p);
      D3DXVec3Maximize(&hi, &hi, p);
    }
    const D3DXVECTOR3 e = hi - lo;
    const D3DXVECTOR3 half = e * 0.5f;
    D3DXVECTOR3 turned;
    D3DXVec3TransformNormal(&turned, &half, &pBone->m_mWorld);
    const D3DXVECTOR3 centre = *reinterpret_cast<const D3DXVECTOR3*>(pBone->GetWorldPosition()) + turned;
    GetDebugInfo()->AddOrientedBox(centre, e, pBone->m_mWorld, white);
  }
}
