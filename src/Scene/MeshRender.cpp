// Drawing a mesh pass by pass with its material, its bone stream, and the render-information dump.
#include <windows.h>

#include <cstdio>
#include <string>
#include <utility>

#include "DeviceStateDump.h"
#include "DeviceStateManager.h"
#include "Engine/Effect.h"
#include "GeomObject.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"

// Draws the mesh once for each material pass, or once when there is no material in use. Stream 0
// holds the vertices, stream 1 the tangents if there are any, and the bone records take the next
// free stream. Every pass sits between PushStates and PopStates, so an early exit from the loop
// body would leave the pair unbalanced.
void Mesh::RenderPasses(IDirect3DDevice9* pDevice) {
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  const bool bMaterial = m_pMaterial && m_bUseMaterial;
  const int passes = bMaterial ? m_pMaterial->GetPassCount() : 1;
  if (bMaterial) {
    Technique* pTechnique = m_pMaterial->GetTechnique();
    // The name is compared only when the technique pointer changes, which keeps a string
    // comparison out of most draws.
    if (pTechnique && pTechnique != m_pCachedTechnique) {
      m_pCachedTechnique = pTechnique;
      m_bPerLight = pTechnique->GetName() == "OmniPass";
    }
  }
  SelectVertexSet(m_bSmoothingWanted && m_bPerLight);

  for (int pass = 0; pass < passes; ++pass) {
    pManager->PushStates();
    unsigned nextStream = 1;
    const bool bTangents = m_pMaterial && m_pMaterial->NeedsTangents();
    // Generation replaces the vertex buffer, the index buffer and both counts, so it has to come
    // before the geometry is bound below. After a refusal m_bTangentsDone makes further attempts
    // return at once.
    if (bTangents && !GetTangentHandle()) PrepareTangents();
    // Without a stream (generation refused) the technique draws without it.
    const VertexHandle& tangents = GetTangentHandle();
    if (bTangents && tangents) {
      tangents->Update();
      // The stride of 32 must equal kTangentRecord in MeshTangents.cpp.
      pDevice->SetStreamSource(1, tangents->GetBuffer(), tangents->GetOffset(), 32);
      nextStream = 2;
    } else {
      // Stream bindings stay on the device between draws, so the slot is emptied rather than left
      // with another mesh's tangents.
      pDevice->SetStreamSource(1, nullptr, 0, 0);
    }
    if (m_bSkinned && m_pBoneInfo)
      SetBoneStream(pDevice, nextStream);
    else
      pDevice->SetStreamSource(nextStream, nullptr, 0, 0);
    // Set before Apply, so a vertex shader chosen by the material afterwards takes the place of
    // the null one.
    if (m_bSetFVF) {
      pDevice->SetFVF(m_nFVF);
      pDevice->SetVertexShader(nullptr);
    }
    if (bMaterial) m_pMaterial->Apply(pDevice, pass);
    // Set after Apply so that the mesh's own mode wins over the material's. Zero is no valid cull
    // mode and means no override.
    if (m_nCullMode) pManager->SetRenderState(D3DRS_CULLMODE, m_nCullMode);
    if (m_bDumpRenderInfo) {
      LogPrintf(GetMainLog(), "Out render information %u mesh of %s object\n", m_nMeshIndex, OwnerName());
      char name[64];
      // Mesh 3 of an object called Box gives the folder Box_Mesh03_Pass00 for its first pass.
      std::snprintf(name, sizeof(name), "_Mesh%02u_Pass%02u", m_nMeshIndex, static_cast<unsigned>(pass));
      const std::string folder = OwnerName() + std::string(name);
      DumpDeviceState(folder.c_str());
      DumpInfo(folder.c_str());
    }
    // An empty mesh (damaged in the archive) binds nothing and draws nothing.
    if (m_pIndexBuffer && m_pVertexBuffer && m_nTriangleCount) {
      m_pIndexBuffer->Update();
      pDevice->SetIndices(m_pIndexBuffer->GetBuffer());
      m_pVertexBuffer->Update();
      pDevice->SetStreamSource(0, m_pVertexBuffer->GetBuffer(), m_pVertexBuffer->GetOffset(), m_nStride);
      // The start is counted in indices, while the vertex offset went to SetStreamSource in bytes;
      // this is why the base vertex stays 0.
      const UINT start = m_pIndexBuffer->GetStartElement();
      if (pManager->UpdateClipPlane()) {
        // The first triangle alone brings the plane's new space into force.
        pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, start, 1);
        pManager->UpdateClipPlane();
      }
      pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, start, m_nTriangleCount);
      CountDraw(m_nTriangleCount);
    }
    pManager->PopStates();
  }
}

void Mesh::SetBoneStream(IDirect3DDevice9* pDevice, unsigned stream) {
  if (!m_bBonesBound) BindBones();
  // An empty weak pointer also counts as expired, so a material without the variable is asked
  // again at each call.
  if (m_pMaterial != m_pBoneVariableMaterial || m_pBoneVariable.expired()) {
    m_pBoneVariableMaterial = m_pMaterial;
    m_pBoneVariable.reset();
    if (m_pMaterial) {
      if (m_pMaterial->IsDirty()) m_pMaterial->Update();
      if (Technique* pTechnique = m_pMaterial->GetTechnique()) m_pBoneVariable = pTechnique->GetVariable("BoneMatrices");
    }
  }
  const EffectVariablePtr pVariable = m_pBoneVariable.lock();
  if (!pVariable) return;
  m_BoneRows.assign(m_BoneObjects.size() * 3, D3DXVECTOR4(0, 0, 0, 0));
  for (size_t i = 0; i < m_BoneObjects.size(); ++i) {
    // A bone without an object leaves its vertices where the mesh has them.
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    // D3DX matrices act on row vectors, so a vertex passes through the bone's offset first and its
    // world matrix second.
    if (m_BoneObjects[i]) D3DXMatrixMultiply(&m, &m_BoneOffsets[i], &m_BoneObjects[i]->m_mWorld);
    // Each vector is a column of the matrix with the translation in w; the fourth column of an
    // affine matrix is constant and is dropped. Bone 2 fills vectors 6, 7 and 8.
    m_BoneRows[i * 3] = D3DXVECTOR4(m._11, m._21, m._31, m._41);
    m_BoneRows[i * 3 + 1] = D3DXVECTOR4(m._12, m._22, m._32, m._42);
    m_BoneRows[i * 3 + 2] = D3DXVECTOR4(m._13, m._23, m._33, m._43);
  }
  pVariable->SetVectorArray(m_BoneRows.data(), static_cast<unsigned>(m_BoneRows.size()));
  pDevice->SetStreamSource(stream, m_pBoneInfo->GetBuffer(), m_pBoneInfo->GetOffset(), 16);
}

void Mesh::DumpInfo(const char* folder) {
  // The same folder the state dump writes into.
  const std::string safe = MakeSafeFileName(folder ? folder : "");
  // The result is not needed: the folder may exist already, and a real failure shows when the file
  // cannot be opened.
  CreateDirectoryA(safe.c_str(), nullptr);
  HANDLE hFile = CreateFileA((safe + "\\MeshInfo.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return;
  std::string text;
  char line[512];
  // "name [passes]" of a technique, empty and 0 without one.
  auto nameAndPasses = [](Technique* pTechnique) {
    return std::make_pair(pTechnique ? pTechnique->GetName() : std::string(),
                          pTechnique ? static_cast<unsigned>(pTechnique->GetPassCount()) : 0u);
  };
  if (m_pMaterial) {
    if (m_pMaterial->IsPerLightMode()) {
      const auto ambient = nameAndPasses(m_pMaterial->GetAmbientTechnique());
      std::snprintf(line, sizeof(line), "Ambient effect: %s [%u]\n", ambient.first.c_str(), ambient.second);
      text += line;
    }
    const auto current = nameAndPasses(m_pMaterial->GetTechnique());
    std::snprintf(line, sizeof(line), "Effect: %s; Technique: %s [%u]\n",
                  m_pMaterial->GetMaterialEffect().GetEffect().GetName().c_str(), current.first.c_str(),
                  current.second);
    text += line;
  }
  DWORD written = 0;
  // Without a material there is no text, and the file stays empty.
  if (!text.empty()) WriteFile(hFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(hFile);
}
