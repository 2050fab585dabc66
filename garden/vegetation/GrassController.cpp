/*
 * Builds, tunes and draws the grass of one scene. BuildSurfaces pairs numbered ground objects with
 * numbered sample objects, reads each enabled pair's settings from the tuning tree and hands a
 * generation record to AddSurface, which keeps the finished grass surface in m_Surfaces. That list
 * is the shared state: Render sorts and draws it, and the setters, called directly or by the
 * handlers BindTuning registers, fan out over it. A setter reaches just the surfaces present at
 * the time, so Init rebuilds the list and then replays the handlers. Shaders and the vertex
 * declaration are created on request.
 */
#include "GrassController.h"

#include <dxerr.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "GrassSurface.h"
#include "Log.h"
#include "Scene.h"
#include "Storage.h"
#include "TuningControl.h"
#include "VegetationTuning.h"
#include "VertexShaderFile.h"
#include "WalkableSurface.h"

namespace {

// Position, then a three-component texture coordinate whose third component is the blade's scale.
const D3DVERTEXELEMENT9 kGrassVertexElements[] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_TEXCOORD, 0},
    D3DDECL_END(),
};

// Fills one integer into a pattern: "Grass_Surface%02i" with 7 gives "Grass_Surface07". Results
// over 63 characters are cut off, so long names are joined on outside the pattern.
std::string Format(const char* format, int n) {
  char text[64];
  std::snprintf(text, sizeof text, format, n);
  return text;
}

// The grass and projected-shadow shader files of a fog mode.
const char* GrassShaderFile(int mode, bool bShadow) {
  switch (mode) {
    case 1:
      return bShadow ? "GrassProjShadowsFogExp.vsh" : "GrassFogExp.vsh";
    case 2:
      return bShadow ? "GrassProjShadowsFogExp2.vsh" : "GrassFogExp2.vsh";
    default:
      return bShadow ? "GrassProjShadowsFogLinear.vsh" : "GrassFogLinear.vsh";
  }
}

// The four lanes of a vector key family, in the order the handlers take them.
const char* const kLanes[] = {".X", ".Y", ".Z", ".W"};

}  // namespace

IDirect3DVertexShader9* LoadGrassVertexShader(const char* file) {
  static const VertexShaderFileMessages kMessages = {
      "Error while generating grass. Failed to open file with shader \"%s\". \n",
      "Error while generating grass. Failed to assemble shader from file \"%s\": %s\n",
      "Error while generating grass. Failed to create vertex shader \"%s\".\n"};
  return LoadVertexShaderFile(file, kMessages);
}

// With a null tuning control both calls return early: no objects are collected, no handlers are
// bound, and grass can come in just through AddSurface.
GrassController::GrassController(Scene* pScene, const D3DCAPS9* pCaps, TuningControl* pTuning,
                                 const std::string& prefix, int quality, const std::string& ambientPrefix)
    : m_pTuning(pTuning),
      m_nQuality(quality),
      m_strPrefix(prefix),
      m_strAmbientPrefix(ambientPrefix),
      m_pScene(pScene),
      m_pCaps(pCaps) {
  BuildSurfaces(quality);
  BindTuning();
}

GrassController::GrassController(Scene* pScene, const D3DCAPS9* pCaps)
    : m_strAmbientPrefix("Ambient.Grass"), m_pScene(pScene), m_pCaps(pCaps) {}

GrassController::~GrassController() {
  // The handlers capture this, so they go before the members they reach. The surfaces go before
  // the cache because they keep plain pointers to its grids.
  m_TuningHandlers.Release();
  DeleteSurfaces();
  DeleteCache();
  ReleaseShaders();
  if (m_pVertexDeclaration) m_pVertexDeclaration->Release();
  m_pVertexDeclaration = nullptr;
}

void GrassController::DeleteSurfaces() {
  for (GrassSurface* pSurface : m_Surfaces) delete pSurface;
  m_Surfaces.clear();
}

void GrassController::DeleteCache() {
  for (auto& entry : m_SurfaceCache) delete entry.second.pSurface;
  m_SurfaceCache.clear();
}

// Clearing both pointers is what makes GetShader load again; a pointer left in place would be
// handed out after its release.
void GrassController::ReleaseShaders() {
  if (m_pGrassShader) m_pGrassShader->Release();
  if (m_pShadowShader) m_pShadowShader->Release();
  m_pGrassShader = m_pShadowShader = nullptr;
}

GeomObject* GrassController::FindGeomObject(const std::string& name) const {
  return m_pScene->GetGeomObject(name);
}

void GrassController::CollectObjects(const char* pattern, std::vector<GeomObject*>* pOut) const {
  // Numbering starts at 1 and ends at the first gap: with 01, 02 and 04 in the scene, two objects
  // are collected. Position i in the list therefore holds number i + 1, which BuildSurfaces relies
  // on for its file names.
  for (int n = 1;; ++n) {
    GeomObject* pObject = FindGeomObject(Format(pattern, n));
    if (!pObject) break;
    pOut->push_back(pObject);
  }
}

float GrassController::DefineKey(const std::string& name, float fDefault) {
  return *m_pTuning->GetValueWithDefault(name, fDefault);
}

void GrassController::BuildSurfaces(int quality) {
  m_nQuality = quality;
  if (!m_pTuning) return;
  const std::string generation = m_strPrefix + ".Generation.";

  // Both object lists are filled once and reused by later rebuilds, so ShowSurface is read just
  // when the ground objects are first collected. A list that stayed empty is searched for again on
  // the next build.
  if (m_SurfaceObjects.empty()) {
    CollectObjects("Grass_Surface%02i", &m_SurfaceObjects);
    for (GeomObject* pObject : m_SurfaceObjects) {
      if (DefineKey(generation + pObject->GetName() + ".ShowSurface", 0.f) >= 0.5f) continue;
      // Hidden ground still carries its grass; it stays in the hierarchy and goes with the scene.
      m_pScene->AdoptObject(pObject);
      pObject->SetVisible(false, true);
    }
  }
  if (m_SampleObjects.empty()) {
    CollectObjects("Grass_Sample%02i", &m_SampleObjects);
    // Templates only, never drawn as themselves.
    for (GeomObject* pObject : m_SampleObjects) m_pScene->AdoptObject(pObject);
  }

  for (size_t i = 0; i < m_SurfaceObjects.size(); ++i) {
    GeomObject* pSurface = m_SurfaceObjects[i];
    for (size_t j = 0; j < m_SampleObjects.size(); ++j) {
      GeomObject* pSample = m_SampleObjects[j];
      // A pair is off until its key rises above 0.5. The key joins both names, for example
      // "Grass_Surface01.Grass_Sample02" under the generation prefix.
      if (DefineKey(generation + pSurface->GetName() + "." + pSample->GetName(), 0.f) <= 0.5f) continue;
      DefineQualityDefaults(pSurface->GetName() + Format("_%02i", int(j + 1)));
      char file[64];
      std::snprintf(file, sizeof file, "Grass_Surface%02i_%02i.jpg", int(i + 1), int(j + 1));
      Storage::CMainStorage* pStorage = GetMainStorage();
      // Opening serves only to learn whether the pair has a picture of its own; the height map
      // loader opens the file again by name.
      if (Storage::IStorageFile* pFile = pStorage->OpenFile(file)) {
        GenerateSurfaceGrass(pSurface, pSample, int(j + 1), file, quality);
        pStorage->CloseFile(pFile);
      } else {
        // Pair 01's picture serves the other samples of the surface.
        std::snprintf(file, sizeof file, "Grass_Surface%02i_01.jpg", int(i + 1));
        GenerateSurfaceGrass(pSurface, pSample, int(j + 1), file, quality);
      }
    }
  }
}

void GrassController::DefineQualityDefaults(const std::string& pairName) {
  // All five levels are defined, whatever the current one, because FillIntermediateQualities
  // dereferences these keys directly and needs them to exist.
  for (int q = 0; q <= 4; ++q) {
    const std::string base = m_strPrefix + Format(".Generation.Quality%i.", q) + pairName;
    DefineKey(base + ".GrassPerCell", 1.f);
    DefineKey(base + ".MinHeight", 10.f);
    DefineKey(base + ".TotalScale", 100.f);
    DefineKey(base + ".MaxScaleDelta", 10.f);
    DefineKey(base + ".UseSoftGrass", 0.f);
  }
}

void GrassController::GenerateSurfaceGrass(GeomObject* pSurface, GeomObject* pSample, int j,
                                           const std::string& heightMapFile, int quality) {
  // Levels end at 4, the last one DefineQualityDefaults covers; a higher level yields no grass at
  // all.
  if (quality > 4) return;
  const std::string base = m_strPrefix + Format(".Generation.Quality%i.", quality) + pSurface->GetName() +
                           Format("_%02i", j);
  // Subdivision keys carry neither quality nor sample number, so all samples of a ground share its
  // cells and sub-areas at every level.
  const std::string cells = m_strPrefix + ".Generation." + pSurface->GetName() + ".Subdivisions";
  const float maxScaleDelta = DefineKey(base + ".MaxScaleDelta", 10.f);
  const float totalScale = DefineKey(base + ".TotalScale", 100.f);
  const float minHeight = DefineKey(base + ".MinHeight", 10.f);
  const float heightSubAreas = DefineKey(cells + ".HeightSubAreas", 3.f);
  const float widthSubAreas = DefineKey(cells + ".WidthSubAreas", 3.f);
  const float grassPerCell = DefineKey(base + ".GrassPerCell", 1.f);
  const float heightCells = DefineKey(cells + ".HeightCells", 10.f);
  const float widthCells = DefineKey(cells + ".WidthCells", 10.f);

  GrassGenerationParams params;
  params.m_pInstance = pSample;
  params.m_pSurface = pSurface;
  params.m_strHeightMapFile = heightMapFile;
  params.m_nHeightCells = int(heightCells);
  params.m_nWidthCells = int(widthCells);
  params.m_fGrassPerCell = grassPerCell;
  // Percentages become fractions and the rest is forced into range: a TotalScale of 100 becomes 1,
  // a MaxScaleDelta of 10 becomes 0.1. Keeping the delta at 1 or less stops a blade's random
  // shrink from turning its scale negative. Cell counts are not clamped; IsValid rejects a count
  // of 0 or less.
  params.m_nHeightSubAreas = std::max(int(heightSubAreas), 1);
  params.m_nWidthSubAreas = std::max(int(widthSubAreas), 1);
  params.m_nMinHeight = std::clamp(int(minHeight), 0, 255);
  params.m_fTotalScale = std::max(totalScale / 100.f, 0.f);
  params.m_fMaxScaleDelta = std::clamp(maxScaleDelta / 100.f, 0.f, 1.f);
  // The result can be ignored: a record left without a map gets a second try in IsValid, which
  // then decides.
  params.LoadHeightMap();

  GrassSurface* pGrass = AddSurface(params);
  if (pGrass) pGrass->SetUseSoftGrass(DefineKey(base + ".UseSoftGrass", 0.f) > 0.5f);
}

GrassSurface* GrassController::AddSurface(const GrassGenerationParams& params) {
  GrassSurface* pGrass = new GrassSurface(this, m_pScene, m_pCaps);
  if (!pGrass->Create(params)) {
    delete pGrass;
    return nullptr;
  }
  m_Surfaces.push_back(pGrass);
  return pGrass;
}

void GrassController::BindTuning() {
  if (!m_pTuning) return;
  TuningControl& tuning = *m_pTuning;
  // Ties the handlers added below to m_TuningHandlers, whose release in the destructor removes
  // them.
  TuningControl::COwnerScope scope(m_pTuning, &m_TuningHandlers);
  const std::string& p = m_strPrefix;

  const std::string distort = p + ".WaveDistort";
  for (int i = 0; i < 3; ++i) DefineKey(distort + kLanes[i], 1.f);
  tuning.AddChangeHandler3(distort + ".X", distort + ".Y", distort + ".Z",
                           [this](float x, float y, float z) { SetWaveDistort(x, y, z); });

  typedef void (GrassController::*Setter)(const D3DXVECTOR4&);
  auto bind4 = [&](const std::string& key, const D3DXVECTOR4& defaults, Setter setter) {
    BindTuningVector4(tuning, key, defaults, [this, setter](const D3DXVECTOR4& v) { (this->*setter)(v); });
  };
  bind4(p + ".WaveDirX", D3DXVECTOR4(-0.004f, 0.001f, 0.005f, 0.008f), &GrassController::SetWaveDirX);
  bind4(p + ".WaveDirY", D3DXVECTOR4(0.004f, 0.001f, 0.005f, -0.002f), &GrassController::SetWaveDirY);
  bind4(p + ".WaveSpeed", D3DXVECTOR4(0.3f, 0.3f, 0.3f, 0.3f), &GrassController::SetWaveSpeed);
  bind4(p + ".LightingWaveScale", D3DXVECTOR4(0.1f, 0.1f, 0.1f, 0.1f), &GrassController::SetLightingWaveScale);
  bind4(p + ".LightingScaleBias", D3DXVECTOR4(0.5f, 0.9f, 0.4f, 0.4f), &GrassController::SetLightingScaleBias);

  // Blue fills the fourth lane too.
  const std::string a = m_strAmbientPrefix.empty() ? std::string("Ambient") : m_strAmbientPrefix;
  // An empty ambient prefix falls back to "Ambient". Init builds its key list by the same rule,
  // and the two must agree.
  for (const char* channel : {".R", ".G", ".B"}) DefineKey(a + channel, 0.25f);
  tuning.AddChangeHandler4(a + ".R", a + ".G", a + ".B", a + ".B",
                           [this](float r, float g, float b, float w) { SetAmbient(D3DXVECTOR4(r, g, b, w)); });

  DefineKey(p + ".MaxDrawDistance", 1000.f);
  tuning.AddChangeHandler(p + ".MaxDrawDistance", [this](float f) { SetMaxDrawDistance(f); });
  // Switches are stored as floats and count as on above 0.5, so exactly 0.5 is off.
  tuning.AddChangeHandler(p + ".UseFrustumCulling", [this](float f) { SetUseFrustumCulling(f > 0.5f); });
  tuning.AddChangeHandler(p + ".UseProjectionShadows", [this](float f) { SetUseProjectionShadows(f > 0.5f); });
  tuning.AddChangeHandler(p + ".UseDoublePassRendering", [this](float f) { SetUseDoublePassRendering(f > 0.5f); });
}

void GrassController::Init(int quality) {
  DeleteSurfaces();
  DeleteCache();
  BuildSurfaces(quality);
  if (!m_pTuning) return;
  const std::string& p = m_strPrefix;
  // New surfaces have not seen the tuned values, so the keys bound in BindTuning are replayed. A
  // key bound there must be listed here too, or rebuilt grass would miss its value until someone
  // changes it.
  std::vector<std::string> keys = {p + ".WaveDistort.X", p + ".WaveDistort.Y", p + ".WaveDistort.Z"};
  for (const char* family : {".WaveDirX", ".WaveDirY", ".WaveSpeed", ".LightingWaveScale", ".LightingScaleBias"})
    for (const char* lane : kLanes) keys.push_back(p + family + lane);
  for (const char* key : {".MaxDrawDistance", ".UseFrustumCulling", ".UseProjectionShadows", ".UseDoublePassRendering"})
    keys.push_back(p + key);
  const std::string a = m_strAmbientPrefix.empty() ? std::string("Ambient") : m_strAmbientPrefix;
  for (const char* channel : {".R", ".G", ".B"}) keys.push_back(a + channel);
  for (const std::string& key : keys) m_pTuning->CallChangeHandlers(key);
}

void GrassController::SetFog(const FogParameters& fog) {
  // Only the mode selects shader files, so other fog changes keep the loaded shaders. The check
  // must precede the assignment, which overwrites the old mode.
  if (fog.m_nMode != m_Fog.m_nMode) ReleaseShaders();
  m_Fog = fog;
}

WalkableSurface* GrassController::GetSurface(GeomObject* pObject, int widthCells, int heightCells) {
  // The object alone is the key: a later request with other cell counts gets the first grid.
  // Callers borrow the pointer, which lasts until Init or the destructor empties the cache.
  auto found = m_SurfaceCache.find(pObject);
  if (found != m_SurfaceCache.end()) return found->second.pSurface;
  WalkableSurface* pGrid = new WalkableSurface;
  const std::string file = (pObject ? pObject->GetName() : std::string()) + ".bin";
  // A failed load is logged but not fatal, as the grid can be generated from the object. If that
  // fails too, nothing is stored, so the next request goes through both steps again.
  if (!pGrid->Load(file, pObject, widthCells, heightCells)) {
    LogPrintf(GetMainLog(), "Error loading grass surface %s at GrassController::GetSurface.\n", file.c_str());
    if (!pGrid->Generate(pObject, widthCells, heightCells)) {
      LogPrintf(GetMainLog(),
                "Error while generating grass. Unable to generate surface at GrassController::GetSurface.\n");
      delete pGrid;
      return nullptr;
    }
  }
  m_SurfaceCache[pObject] = CacheEntry{pGrid, widthCells, heightCells};
  return pGrid;
}

IDirect3DVertexShader9* GrassController::GetShader(IDirect3DVertexShader9** ppShader, bool bShadow) {
  // A failed load leaves the slot null, which is why the next request tries again. No reference is
  // added for the caller, who must not release the shader.
  if (!*ppShader) *ppShader = LoadGrassVertexShader(GrassShaderFile(m_Fog.m_nMode, bShadow));
  return *ppShader;
}

IDirect3DVertexShader9* GrassController::GetGrassShader() { return GetShader(&m_pGrassShader, false); }

IDirect3DVertexShader9* GrassController::GetShadowShader() { return GetShader(&m_pShadowShader, true); }

IDirect3DVertexDeclaration9* GrassController::GetVertexDeclaration() {
  if (m_pVertexDeclaration) return m_pVertexDeclaration;
  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  if (!pDevice) return nullptr;
  const HRESULT hr = pDevice->CreateVertexDeclaration(kGrassVertexElements, &m_pVertexDeclaration);
  if (FAILED(hr)) {
    m_pVertexDeclaration = nullptr;
    LogPrintf(GetMainLog(), "FAILED to create grass vertex declaration: %s\n", DXGetErrorStringA(hr));
  }
  return m_pVertexDeclaration;
}

void GrassController::Render() {
  Camera* pCamera = m_pScene->GetCamera();
  if (!pCamera) return;
  const float* pEye = pCamera->GetWorldPosition();
  const D3DXVECTOR3 eye(pEye[0], pEye[1], pEye[2]);
  // Distances are refreshed before sorting because the comparison reads the stored values. The
  // stable sort keeps equally distant surfaces in their former order, so they don't swap from
  // frame to frame. It reorders m_Surfaces itself: an index passed to GetGrassSurface may mean
  // another surface after a Render.
  for (GrassSurface* pSurface : m_Surfaces) pSurface->UpdateDistances(eye);
  std::stable_sort(m_Surfaces.begin(), m_Surfaces.end(),
                   [](const GrassSurface* a, const GrassSurface* b) { return a->GetDistance() > b->GetDistance(); });
  for (GrassSurface* pSurface : m_Surfaces) pSurface->Render();
}

void GrassController::SortTriangles(const D3DXVECTOR3& eye, bool order) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SortTriangles(eye, order); });
}

void GrassController::DebugRender() {
  static const float kWhite[4] = {1.f, 1.f, 1.f, 1.f};
  unsigned y = 100;
  for (GrassSurface* pSurface : m_Surfaces) {
    pSurface->DebugRender();
    char text[256];
    std::snprintf(text, sizeof text, "%s Rendered sub areas: %d", pSurface->GetName().c_str(),
                  pSurface->GetRenderedSubAreaCount());
    GetDebugInfo()->PrintAt(400, y, text, kWhite, false);
    y += 20;
  }
}

GrassSurface* GrassController::FindGrassSurface(const std::string& name) const {
  // A grass surface is named after its ground, so two samples on one ground share a name. The
  // first in the current list order wins, and Render changes that order.
  for (GrassSurface* pSurface : m_Surfaces)
    if (pSurface->GetName() == name) return pSurface;
  return nullptr;
}

void GrassController::FillIntermediateQualities(const std::string& pairName) {
  auto key = [&](int q, const char* name) {
    return m_strPrefix + Format(".Generation.Quality%i.", q) + pairName + name;
  };
  // Density runs linearly between the ends: with 1 at level 0 and 9 at level 4, levels 1 to 3 get
  // 3, 5 and 7.
  const float g0 = DefineKey(key(0, ".GrassPerCell"), 1.f);
  const float g4 = DefineKey(key(4, ".GrassPerCell"), 1.f);
  for (int i = 1; i <= 3; ++i) {
    *m_pTuning->GetValue(key(i, ".GrassPerCell")) = g0 + i * (g4 - g0) * 0.25f;
    // The other settings are copied from level 0; their level 4 values play no part. The keys must
    // exist, since the returned pointers are used unchecked.
    for (const char* name : {".MinHeight", ".TotalScale", ".MaxScaleDelta", ".UseSoftGrass"})
      *m_pTuning->GetValue(key(i, name)) = *m_pTuning->GetValue(key(0, name));
  }
}

void GrassController::FillAllIntermediateQualities() {
  if (!m_pTuning) return;
  // Uses the same names and threshold as BuildSurfaces, which defines the level keys of the pairs
  // it finds enabled. Existing grass keeps its density until the next rebuild reads the new
  // values.
  const std::string generation = m_strPrefix + ".Generation.";
  for (GeomObject* pSurface : m_SurfaceObjects)
    for (size_t j = 0; j < m_SampleObjects.size(); ++j)
      if (DefineKey(generation + pSurface->GetName() + "." + m_SampleObjects[j]->GetName(), 0.f) > 0.5f)
        FillIntermediateQualities(pSurface->GetName() + Format("_%02i", int(j + 1)));
}

void GrassController::SetWaveDistort(float x, float y, float z) {
  // Spreads each number over four lanes: x = 0.5 becomes (0.5, 0.5, 0.5, 0.5).
  ForEachSurface([&](GrassSurface* pSurface) {
    pSurface->SetWaveDistortX(D3DXVECTOR4(x, x, x, x));
    pSurface->SetWaveDistortY(D3DXVECTOR4(y, y, y, y));
    pSurface->SetWaveDistortZ(D3DXVECTOR4(z, z, z, z));
  });
}

// This and the setters below keep no copy of the value in the controller, so a surface added later
// starts without it.
void GrassController::SetWaveDistortX(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetWaveDistortX(v); });
}
void GrassController::SetWaveDistortY(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetWaveDistortY(v); });
}
void GrassController::SetWaveDistortZ(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetWaveDistortZ(v); });
}
void GrassController::SetWaveDirX(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetWaveDirX(v); });
}
void GrassController::SetWaveDirY(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetWaveDirY(v); });
}
void GrassController::SetWaveSpeed(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetWaveSpeed(v); });
}
void GrassController::SetLightingWaveScale(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetLightingWaveScale(v); });
}
void GrassController::SetLightingScaleBias(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetLightingScaleBias(v); });
}
void GrassController::SetAmbient(const D3DXVECTOR4& v) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetAmbient(v); });
}
void GrassController::SetMaxDrawDistance(float distance) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetMaxDrawDistance(distance); });
}
void GrassController::SetUseFrustumCulling(bool bOn) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetUseFrustumCulling(bOn); });
}
void GrassController::SetUseProjectionShadows(bool bOn) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetUseProjectionShadows(bOn); });
}
void GrassController::SetUseDoublePassRendering(bool bOn) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetUseDoublePassRendering(bOn); });
}
// Overrides the per-pair UseSoftGrass choice on all surfaces; the next rebuild reads that key
// again.
void GrassController::SetUseSoftGrass(bool bOn) {
  ForEachSurface([&](GrassSurface* pSurface) { pSurface->SetUseSoftGrass(bOn); });
}
