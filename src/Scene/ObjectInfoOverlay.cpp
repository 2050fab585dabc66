/*
 * Keeps a list of live scene objects, picks one of them by screen pixel and prints its description
 * to the debug console. Objects enter and leave the list through the constructors and destructor
 * of CObjectInformation, and a single overlay, created on first use, holds it. Pick hit-tests the
 * list and hands the result to SetSelected, which marks the object with debug bits;
 * ShowSelectedInfo then reads that selection. The list and the selection are plain pointers, so an
 * object has to leave both before its memory goes.
 */
#include "ObjectInfoOverlay.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <map>

#include "Camera.h"
#include "DebugInfo.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "StringFormat.h"

namespace {

ObjectInfoOverlay* g_pObjectInfoOverlay = nullptr;

// The six low debug bits mark the selection.
const DWORD kSelectionBits = 0x3F;

// Lines go to the console as text, never as a format.
void PrintLine(const std::string& line) { GetDebugInfo()->Printf("%s", line.c_str()); }

// One letter (or two) per map slot, in slot order.
const char* const kMapLetters[MapCount] = {"D", "D", "D", "B", "E", "A", "L", "Da", "Ea", "P", "S"};

}  // namespace

CObjectInformation::CObjectInformation() : m_bPickable(true) {
  // Just the address is stored here: the derived part is not constructed yet, so its virtual
  // methods must not be called at this point.
  ObjectInfoOverlay::Instance()->Register(this);
}

// A copy is an object of its own and registers anew.
CObjectInformation::CObjectInformation(const CObjectInformation& other) : m_bPickable(other.m_bPickable) {
  ObjectInfoOverlay::Instance()->Register(this);
}

CObjectInformation::~CObjectInformation() {
  // Going through Instance would create a new overlay when an object outlives DestroyInstance, so
  // the pointer is tested directly.
  if (g_pObjectInfoOverlay) g_pObjectInfoOverlay->Unregister(this);
}

ObjectInfoOverlay* ObjectInfoOverlay::Instance() {
  if (!g_pObjectInfoOverlay) g_pObjectInfoOverlay = new ObjectInfoOverlay();
  return g_pObjectInfoOverlay;
}

// Objects still alive are not carried over to the next overlay; their later Unregister finds
// nothing there to erase.
void ObjectInfoOverlay::DestroyInstance() {
  delete g_pObjectInfoOverlay;
  g_pObjectInfoOverlay = nullptr;
}

ObjectInfoOverlay::ObjectInfoOverlay() {
  // A missing file leaves the font empty; its texts then draw nothing.
  m_Font.LoadFromFile("NewFont.fnt");
  m_Text.SetFont(&m_Font);
}

void ObjectInfoOverlay::ReloadFont() {
  m_Font.LoadFromFile("NewFont.fnt");
  m_Text.SetFont(&m_Font);
}

void ObjectInfoOverlay::Register(CObjectInformation* pObject) { m_Objects.push_back(pObject); }

// An address that is not listed is ignored. Erasing keeps the order of the rest, by which Pick
// settles equal distances.
void ObjectInfoOverlay::Unregister(CObjectInformation* pObject) {
  auto it = std::find(m_Objects.begin(), m_Objects.end(), pObject);
  if (it != m_Objects.end()) m_Objects.erase(it);
}

void ObjectInfoOverlay::SetCamera(Camera* pCamera) {
  if (!pCamera) return;
  m_pCamera = pCamera;
  // The matrices are copies from this moment, while the distance line reads the camera's position
  // through the pointer when it prints.
  m_mCameraView = pCamera->GetView();
  m_mCameraProjection = pCamera->GetProjection();
}

void ObjectInfoOverlay::SetSelected(GeomObject* pObject) {
  // Clearing comes before setting, so selecting the same object again leaves its bits set.
  if (m_pSelected) m_pSelected->ClearDebugFlags(kSelectionBits);
  m_pSelected = pObject;
  if (m_pSelected) m_pSelected->SetDebugFlags(kSelectionBits);
}

void ObjectInfoOverlay::ForgetSelected(GeomObject* pObject) {
  // SetSelected is bypassed because it would call into the dying object to clear its bits.
  if (g_pObjectInfoOverlay && g_pObjectInfoOverlay->m_pSelected == pObject) g_pObjectInfoOverlay->m_pSelected = nullptr;
}

// Repeated picks at one pixel walk the hits from near to far and then start over: with object 5 at
// distance 2 and object 1 at 3.5 they give 5, 1, then 5 again. With a single hit, the second pick
// finds it already selected and clears the selection, and the third selects it again.
void ObjectInfoOverlay::Pick(int mode, int x, int y) {
  if (mode == 1) {
    if (m_pSelected) m_pSelected->SetVisible(!m_pSelected->IsVisible(), true);
    return;
  }
  if (mode != 0) return;
  // -1 matches no list index, so at a new pixel the search below finds no previous pick and the
  // nearest hit is taken.
  if (x != m_nLastX || y != m_nLastY) m_nSelected = -1;
  // Hits in front of the eye, nearest first; equal distances in registration order.
  std::multimap<float, int32_t> hits;
  for (size_t i = 0; i < m_Objects.size(); ++i) {
    CObjectInformation* pObject = m_Objects[i];
    if (!pObject->m_bPickable) continue;
    float distance = 0.0f;
    if (pObject->HitTest(x, y, &distance) && distance > 0.0f) hits.emplace(distance, static_cast<int32_t>(i));
  }
  // A pick that hits nothing leaves the selected object as it is.
  if (hits.empty()) return;
  auto taken = hits.begin();
  for (auto it = hits.begin(); it != hits.end(); ++it) {
    if (it->second != m_nSelected) continue;
    if (std::next(it) != hits.end()) taken = std::next(it);
    break;
  }
  m_nSelected = taken->second;
  CObjectInformation* pItem = m_Objects[static_cast<size_t>(m_nSelected)];
  if (m_pSelected && pItem == static_cast<CObjectInformation*>(m_pSelected)) {
    SetSelected(nullptr);
    return;
  }
  // A registered object that is not a GeomObject casts to null and clears the selection, but
  // m_nSelected keeps its index, so the next pick here can still step past it.
  SetSelected(dynamic_cast<GeomObject*>(pItem));
  m_nLastX = x;
  m_nLastY = y;
}

void ObjectInfoOverlay::ShowSelectedInfo() {
  if (!m_pSelected) return;
  m_Text.Clear();
  GeomObject* pObject = m_pSelected;
  CObjectInformation* pInfo = pObject;
  const std::string& name = pInfo->GetName();
  pInfo->GetVertexCount();
  pInfo->GetTriangleCount();
  PrintLine(FormatString("Object: %s", name.c_str()));
  const float* p = pInfo->GetPosition();
  PrintLine(FormatString("Position: %f, %f, %f", p[0], p[1], p[2]));
  PrintLine(FormatString("Animation time: %f", pObject->GetAnimationTimeMs()));
  if (m_pCamera) {
    const float* c = m_pCamera->GetWorldPosition();
    const D3DXVECTOR3 d(p[0] - c[0], p[1] - c[1], p[2] - c[2]);
    PrintLine(FormatString("Distance from camera: %f", D3DXVec3Length(&d)));
  }
  if (pObject->GetParent()) PrintLine(FormatString("Parent: %s", pObject->GetParentName().c_str()));
  PrintLine(FormatString("Visible: %s", pObject->IsVisible() ? "true" : "false"));

  for (unsigned i = 0; i < pObject->GetMeshCount(); ++i) {
    const Mesh* pMesh = pObject->GetMesh(i);
    Material* pMaterial = pMesh->GetMaterial();
    std::string line = FormatString("Mesh %u: [faces: %u   vertices: %u", i, pMesh->GetTriangleCount(),
                              static_cast<unsigned>(pMesh->GetVertexCount()));
    // With a material the header line goes out inside this block and the string is reused for the
    // effect; without one the print after the block emits the header.
    if (pMaterial) {
      line += FormatString("   material: %s", pMaterial->GetName().c_str());
      // The letters run together without separators: slots 0 and 3 present give "DB".
      line += "   maps: ";
      for (int m = 0; m < MapCount; ++m)
        if (pMaterial->IsMapPresent(static_cast<MapId>(m))) line += kMapLetters[m];
      PrintLine(line);
      line = FormatString("   effect: %s", pMaterial->GetMaterialEffect().GetEffect().GetName().c_str());
    }
    PrintLine(line);
    PrintLine("   format: " + FormatVertexLayout(*pMesh) + "\n");
    if (pMaterial) {
      const D3DMATERIAL9& colours = pMaterial->m_D3DMaterial;
      PrintLine(FormatString("   material props: (D %s, A %s, S %s)", FormatColor(colours.Ambient).c_str(),
                       FormatColor(colours.Diffuse).c_str(), FormatColor(colours.Specular).c_str()));
      // Emptied so that the closing bracket ends the metadata line, or stands alone when there is
      // no metadata.
      line.clear();
      if (!pMaterial->GetProperties().is_null())
        line = FormatString("   metadata: %s", pMaterial->GetProperties().dump().c_str());
    }
    line += "]";
    PrintLine(line);
  }
}

// Returns the whole overlay, creating it if needed; the font itself is its m_Font.
ObjectInfoOverlay* GetDefaultFont() { return ObjectInfoOverlay::Instance(); }

std::string FormatColor(const D3DCOLORVALUE& c) { return FormatString("%.2f %.2f %.2f %.2f", c.r, c.g, c.b, c.a); }

std::string FormatVertexLayout(const Mesh& mesh) {
  const DWORD f = mesh.GetFVF();
  std::string text = "S: ";
  // The mask includes 0x4000 because 0x4002 would otherwise read as 0x2, a plain POSITION.
  switch (f & 0x400E) {
    case 0x2: text += "POSITION "; break;
    case 0x4: text += "POSITION_RHW "; break;
    case 0x6: text += "POSITION_B1 "; break;
    case 0x8: text += "POSITION_B2 "; break;
    case 0xA: text += "POSITION_B3 "; break;
    case 0xC: text += "POSITION_B4 "; break;
    case 0xE: text += "POSITION_B5 "; break;
    case 0x4002: text += "POSITION_W "; break;
    default: break;
  }
  if (f & 0x10) text += "NORMAL ";
  if (f & 0x40) text += "COLOR0 ";
  if (f & 0x80) text += "COLOR1 ";
  // Texture-coordinate size codes: 0 two floats, 1 three, 2 four, 3 one.
  static const int kSizes[4] = {2, 3, 4, 1};
  const int sets = static_cast<int>((f >> 8) & 0xF);
  // Each set has a two-bit size code from bit 16 upwards. The code 0x112 has position 0x2, normal
  // 0x10 and one set of size code 0, so it gives "S: POSITION NORMAL TEXCOORD0(2) ".
  for (int i = 0; i < sets; ++i) text += FormatString("TEXCOORD%i(%i) ", i, kSizes[(f >> (16 + 2 * i)) & 3]);
  const Material* pMaterial = mesh.GetMaterial();
  if (pMaterial && pMaterial->NeedsTangents()) text += " S: TANGENT BINORMAL ";
  if (mesh.IsSkinned()) text += " S: TEXCOORD0(3) BLENDINDICES ";
  return text;
}
