/*
 * Generates the grass of one ground object and holds its buffers. Create copies the generation
 * record, then runs Prepare, PlaceBlades and CreateBuffers in that order, each needing the state
 * the one before has set, and stops at the first failure. Prepare checks the objects and finds the
 * walkable grid; PlaceBlades drops random points on that grid, filters and scales them by the
 * height map and bakes them into vertex and index arrays; CreateBuffers uploads those. The arrays,
 * blade lists and height map are working data and are dropped at the end, while the sub-areas with
 * their bounds remain.
 */
#include "GrassSurface.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "GrassController.h"
#include "Log.h"
#include "Material.h"
#include "Mesh.h"
#include "PixelConversion.h"
#include "Scene.h"
#include "Storage.h"
#include "WalkableSurface.h"

namespace {

// Position and a three-component texture coordinate (the third holds the blade's scale).
const DWORD kGrassFVF = D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0);
const int kGrassVertexSize = 24;

// A draw of the generator as a fraction 0..1.
float RandomFraction() { return static_cast<float>(rand()) / 32767.f; }

// Half the larger planar extent of the sample's world box, and its height.
void SampleExtents(GeomObject* pSample, float* pHalfWidth, float* pHeight) {
  // Blades are turned at random about the vertical axis, so x and y share one half-width: a sample
  // 4 by 2 units wide and 3 tall gives 2 and 3.
  D3DXVECTOR3 lo, hi;
  pSample->GetWorldBoundsMin(&lo, false);
  pSample->GetWorldBoundsMax(&hi, false);
  *pHalfWidth = 0.5f * std::max(hi.x - lo.x, hi.y - lo.y);
  *pHeight = hi.z - lo.z;
}

// The eight corners of a box, low face first, each face counter-clockwise from the low corner.
void BoxCorners(D3DXVECTOR3* pCorners, float x0, float y0, float z0, float x1, float y1, float z1) {
  pCorners[0] = D3DXVECTOR3(x0, y0, z0);
  pCorners[1] = D3DXVECTOR3(x1, y0, z0);
  pCorners[2] = D3DXVECTOR3(x1, y1, z0);
  pCorners[3] = D3DXVECTOR3(x0, y1, z0);
  pCorners[4] = D3DXVECTOR3(x0, y0, z1);
  pCorners[5] = D3DXVECTOR3(x1, y0, z1);
  pCorners[6] = D3DXVECTOR3(x1, y1, z1);
  pCorners[7] = D3DXVECTOR3(x0, y1, z1);
}

// A texture coordinate mirrored back into 0..1.
float Fold(float value) {
  // One reflection at each end: -0.25 gives 0.25 and 1.25 gives 0.75. That is enough for values
  // from -2 to 2; farther out the result leaves 0..1.
  if (value < 0.f) value = -value;
  if (value > 1.f) value = 2.f - value;
  return value;
}

void LogGeneration(const char* text) { LogPrintf(GetMainLog(), "Error while generating grass. %s", text); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// The generation record

GrassGenerationParams::GrassGenerationParams(GeomObject* pInstance, GeomObject* pSurface,
                                             const std::string& heightMapFile, int widthCells, int heightCells,
                                             float grassPerCell, int widthSubAreas, int heightSubAreas,
                                             int minHeight, float totalScale, float maxScaleDelta)
    : m_pInstance(pInstance),
      m_pSurface(pSurface),
      m_nHeightCells(heightCells),
      m_nWidthCells(widthCells),
      m_fGrassPerCell(grassPerCell),
      m_nHeightSubAreas(std::max(heightSubAreas, 1)),
      m_nWidthSubAreas(std::max(widthSubAreas, 1)),
      m_nMinHeight(std::clamp(minHeight, 0, 255)),
      m_fTotalScale(std::max(totalScale, 0.f)),
      m_fMaxScaleDelta(std::clamp(maxScaleDelta, 0.f, 1.f)),
      m_strHeightMapFile(heightMapFile) {
  LoadHeightMap();
}

GrassGenerationParams::GrassGenerationParams(const GrassGenerationParams& other) { *this = other; }

GrassGenerationParams& GrassGenerationParams::operator=(const GrassGenerationParams& other) {
  if (this == &other) return *this;
  // The reference is taken before the old map is released, so two records sharing one texture
  // can't drop it to zero in between. A lock is not copied: the target ends up unlocked.
  if (other.m_pHeightMap) other.m_pHeightMap->AddRef();
  ReleaseHeightMap();
  m_pInstance = other.m_pInstance;
  m_pSurface = other.m_pSurface;
  m_pWalkableSurface = other.m_pWalkableSurface;
  m_nHeightCells = other.m_nHeightCells;
  m_nWidthCells = other.m_nWidthCells;
  m_fGrassPerCell = other.m_fGrassPerCell;
  m_nHeightSubAreas = other.m_nHeightSubAreas;
  m_nWidthSubAreas = other.m_nWidthSubAreas;
  m_nMinHeight = other.m_nMinHeight;
  m_fTotalScale = other.m_fTotalScale;
  m_fMaxScaleDelta = other.m_fMaxScaleDelta;
  m_strHeightMapFile = other.m_strHeightMapFile;
  m_pHeightMap = other.m_pHeightMap;
  return *this;
}

GrassGenerationParams::~GrassGenerationParams() { ReleaseHeightMap(); }

// Reports just the first failure found. Checking may also load the height map when the record has
// none, so it can change the record. Writing the density test as not greater than 0 turns away NaN
// as well, and the unsigned cast lets one comparison catch negative heights: -1 becomes
// 4294967295.
bool GrassGenerationParams::IsValid() {
  const char* failure = nullptr;
  if (!m_pInstance)
    failure = "Grass instance is NULL.\n";
  else if (!m_pSurface)
    failure = "Grass surface is NULL.\n";
  else if (m_nHeightCells <= 0)
    failure = "Surface height cells must be > 0. \n";
  else if (m_nWidthCells <= 0)
    failure = "Surface width cells must be > 0. \n";
  else if (!(m_fGrassPerCell > 0.f))
    failure = "Grasses per cell must be > 0. \n";
  else if (!m_pHeightMap && !LoadHeightMap())
    failure = "Failed to load height map. \n";
  else if (m_nWidthSubAreas <= 0)
    failure = "Width sub areas must be greater than 0. \n";
  else if (m_nHeightSubAreas <= 0)
    failure = "Height sub areas must be greater than 0. \n";
  else if (static_cast<unsigned>(m_nMinHeight) > 255u)
    failure = "Grass min height must be in range [0..255].\n";
  if (failure) LogGeneration(failure);
  return failure == nullptr;
}

bool GrassGenerationParams::LoadHeightMap() {
  // The old map goes first, so after any failure the record has none rather than a stale one.
  ReleaseHeightMap();
  Storage::CMainStorage* pStorage = GetMainStorage();
  Storage::IStorageFile* pFile = pStorage->OpenFile(m_strHeightMapFile.c_str());
  if (!pFile) {
    LogPrintf(GetMainLog(), "Error while generating grass. Failed to open file for height map \"%s\"\n",
              m_strHeightMapFile.c_str());
    return false;
  }
  const uint32_t size = pFile->GetSize();
  std::vector<uint8_t> bytes(size);
  pFile->Read(bytes.data(), size);
  pStorage->CloseFile(pFile);

  IDirect3DDevice9* pDevice = CDeviceStateManager::Instance()->GetDevice();
  if (!pDevice) return false;
  IDirect3DTexture9* pTexture = nullptr;
  // One level in system memory as A8R8G8B8, which the CPU can lock and read pixel by pixel. D3DX
  // may round the size up to a power of two; that does no harm, since sampling goes by fractions
  // of the width and height.
  const HRESULT hr = D3DXCreateTextureFromFileInMemoryEx(
      pDevice, bytes.data(), size, D3DX_DEFAULT, D3DX_DEFAULT, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8,
      D3DPOOL_SYSTEMMEM, D3DX_FILTER_TRIANGLE, D3DX_FILTER_TRIANGLE, 0, nullptr, nullptr, &pTexture);
  if (FAILED(hr) || !pTexture) return false;
  m_pHeightMap = pTexture;
  return true;
}

bool GrassGenerationParams::LockHeightMap() {
  if (!m_pHeightMap || m_bLocked) return false;
  IDirect3DSurface9* pLevel = nullptr;
  // GetSurfaceLevel adds a reference, held for as long as the lock lasts and given back in
  // UnlockHeightMap, or just below when locking fails.
  if (FAILED(m_pHeightMap->GetSurfaceLevel(0, &pLevel)) || !pLevel) return false;
  if (FAILED(pLevel->GetDesc(&m_LevelDesc)) || FAILED(pLevel->LockRect(&m_LockedRect, nullptr, 0))) {
    pLevel->Release();
    return false;
  }
  m_pLockedLevel = pLevel;
  m_bLocked = true;
  return true;
}

bool GrassGenerationParams::UnlockHeightMap() {
  if (!m_bLocked) return false;
  m_pLockedLevel->UnlockRect();
  m_pLockedLevel->Release();
  m_pLockedLevel = nullptr;
  m_bLocked = false;
  return true;
}

float GrassGenerationParams::SampleHeightMap(float u, float v) const {
  // Without a lock every point reads as 1, full height, whatever the picture holds.
  if (!m_bLocked) return 1.f;
  const int width = static_cast<int>(m_LevelDesc.Width), height = static_cast<int>(m_LevelDesc.Height);
  // At 256 pixels, u = 0.5 reads column 128, and u = 1 would give 256, which the clamp brings back
  // to 255.
  const int column = std::clamp(static_cast<int>(u * width), 0, width - 1);
  const int row = std::clamp(static_cast<int>(v * height), 0, height - 1);
  const BYTE* pRow = static_cast<const BYTE*>(m_LockedRect.pBits) + static_cast<size_t>(row) * m_LockedRect.Pitch;
  D3DXCOLOR colour;
  ReadPixelColor(pRow, m_LevelDesc.Format, static_cast<UINT>(column), &colour);
  return colour.r;
}

void GrassGenerationParams::ReleaseHeightMap() {
  UnlockHeightMap();
  if (m_pHeightMap) m_pHeightMap->Release();
  m_pHeightMap = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sub-areas

GrassSubArea::GrassSubArea(Scene* pScene, GrassSurface* pOwner, float minX, float minY, float maxX, float maxY)
    : m_pScene(pScene), m_pOwner(pOwner), m_fMinX(minX), m_fMinY(minY), m_fMaxX(maxX), m_fMaxY(maxY) {
  BoxCorners(m_Corners, minX, minY, 0, maxX, maxY, 0);
}

void GrassSubArea::AddBlade(const D3DXVECTOR3& point, float scale) {
  m_Blades.push_back(GrassBlade{point.x, point.y, point.z, scale});
  ++m_nBladeCount;
  // Tracks the ground height under the blades; UpdateBounds adds the height of the sample on top.
  m_fMaxZ = std::max(m_fMaxZ, point.z);
  m_fMinZ = std::min(m_fMinZ, point.z);
}

void GrassSubArea::UpdateBounds() {
  // A blade rooted at the edge reaches past it. With x from 0 to 10, roots from z 5 to 7 and a
  // sample of half-width 2 and height 3, the box spans -2 to 12 in x and 5 to 10 in z.
  float h = 0.f, height = 0.f;
  SampleExtents(m_pOwner->GetInstanceObject(), &h, &height);
  BoxCorners(m_Corners, m_fMinX - h, m_fMinY - h, m_fMinZ, m_fMaxX + h, m_fMaxY + h, m_fMaxZ + height);
}

bool GrassSubArea::Contains(const D3DXVECTOR3& point) const {
  // Edges count on both sides, so a point on a shared edge lies in two areas and FindSubArea takes
  // the first.
  return point.x >= m_fMinX && point.x <= m_fMaxX && point.y >= m_fMinY && point.y <= m_fMaxY;
}

// ---------------------------------------------------------------------------------------------
// The grass surface

CDeviceStateManager* GrassSurface::StateManager() { return CDeviceStateManager::Instance(); }

IDirect3DDevice9* GrassSurface::Device() { return CDeviceStateManager::Instance()->GetDevice(); }

GrassSurface::GrassSurface(GrassController* pController, Scene* pScene, const D3DCAPS9* pCaps)
    : m_pController(pController),
      m_pCaps(pCaps),
      m_pScene(pScene),
      m_Timer(1.0f, 0.0f, GetGlobalTimer()) {
  m_Timer.SetTime(0.f);
  D3DXMatrixIdentity(&m_mProjectionTexture);
}

GrassSurface::~GrassSurface() {
  // The walkable grid is not deleted: it belongs to the controller's cache or to whoever put it in
  // the record.
  DeleteSubAreas();
  ReleaseBuffers();
}

const std::string& GrassSurface::GetName() const {
  static const std::string kNone;
  return m_Params.m_pSurface ? m_Params.m_pSurface->GetName() : kNone;
}

bool GrassSurface::Create(const GrassGenerationParams& params) {
  // The copy holds its own reference to the height map, so the caller's record may go away at
  // once.
  m_Params = params;
  const bool bDone = Prepare() && PlaceBlades() && CreateBuffers();
  // Runs after failures too. It has to follow CreateBuffers, which reads the arrays it frees.
  ReleaseWorkData();
  m_bCreated = bDone;
  return bDone;
}

bool GrassSurface::Recreate(const GrassGenerationParams& params) {
  // State derived from the old record is cleared, above all the sub-areas, because PlaceBlades
  // appends to that list. Passing the surface's own record works: assigning it to itself does
  // nothing, and IsValid loads the released height map again.
  ReleaseBuffers();
  m_nTrianglesPerBlade = m_nTotalTriangles = m_nVertexSize = m_nVerticesPerBlade = m_nTotalVertices = 0;
  m_nTemplateVertexBytes = m_nTotalVertexBytes = 0;
  m_nTemplateIndexSize = m_nOutputIndexSize = m_nTemplateIndexCount = 0;
  m_nTemplateIndexBytes = m_nTotalIndexBytes = 0;
  m_dwVertexFormat = 0;
  m_IndexFormat = D3DFMT_INDEX16;
  m_bCreated = false;
  m_bEnabled = false;
  m_bChanged = true;
  DeleteSubAreas();
  LogPrintf(GetMainLog(), "Recreating grass.\n");
  return Create(params);
}

bool GrassSurface::Prepare() {
  if (!m_Params.IsValid()) {
    LogGeneration("Bad parameters passed.\n");
    return false;
  }
  // A grid given in the record wins; otherwise the controller supplies one, cached for the ground
  // object.
  m_pWalkableSurface = m_Params.m_pWalkableSurface;
  if (!m_pWalkableSurface && m_pController)
    m_pWalkableSurface = m_pController->GetSurface(m_Params.m_pSurface, m_Params.m_nWidthCells,
                                                   m_Params.m_nHeightCells);
  if (!m_pWalkableSurface) {
    LogGeneration("Unable to generate surface.\n");
    return false;
  }
  UpdateBounds();

  GeomObject* pSample = m_Params.m_pInstance;
  GeomObject* pGround = m_Params.m_pSurface;
  // PlaceBlades copies mesh 0 alone, so a sample of several meshes would lose parts.
  if (pSample->GetMeshCount() != 1) {
    LogPrintf(GetMainLog(),
              "Error while generating grass. Grass sample(\"%s\") has wrong number of meshes. One mesh required.\n",
              pSample->GetName().c_str());
    return false;
  }
  Mesh* pSampleMesh = pSample->GetMesh(0);
  m_pInstanceMaterial = pSampleMesh->GetMaterial();
  if (!m_pInstanceMaterial || !m_pInstanceMaterial->IsMapPresent(MapDiffuseAlpha))
    LogPrintf(GetMainLog(), "Warning. Diffuse and alpha textures must be in one map in grass instance material.\n");

  // The ground's material comes from its first mesh: ground without meshes has none to give.
  if (pGround->GetMeshCount() == 0) {
    LogPrintf(GetMainLog(), "Error while generating grass. Grass surface(\"%s\") has no meshes.\n",
              pGround->GetName().c_str());
    return false;
  }
  m_pSurfaceMaterial = pGround->GetMesh(0)->GetMaterial();
  const bool bLightMap = m_pSurfaceMaterial && m_pSurfaceMaterial->IsMapPresent(MapLight);
  if (!bLightMap) LogPrintf(GetMainLog(), "Warning. Grass surface must have a lightmap.\n");

  m_nVerticesPerBlade = pSampleMesh->GetVertexCount();
  m_dwVertexFormat = kGrassFVF;
  m_nVertexSize = kGrassVertexSize;
  // Template indices are read as 16-bit, three to a triangle: a blade of 4 triangles has 12. The
  // output starts out 16-bit as well, and PlaceBlades widens it when the blade count calls for it.
  m_nTemplateIndexSize = 2;
  m_nTemplateIndexCount = 3 * static_cast<int>(pSampleMesh->GetTriangleCount());
  m_nTrianglesPerBlade = m_nTemplateIndexCount / 3;
  m_IndexFormat = D3DFMT_INDEX16;
  m_nOutputIndexSize = 2;

  if (!bLightMap) LogPrintf(GetMainLog(), "Warning. No lightmap on grass surface. \"%s\"\n", pGround->GetName().c_str());
  if (pGround->GetMeshCount() != 1)
    LogPrintf(GetMainLog(), "Warning. Grass surface must contain one mesh. \"%s\"\n", pGround->GetName().c_str());
  return true;
}

void GrassSurface::GridCoordinates(float x, float y, float* pU, float* pV) const {
  // V is flipped because the picture's first row lies at the largest y: with y from 0 to 100, y =
  // 25 gives v = 0.75. Fold mirrors points slightly outside the net back in.
  RegularNet& net = m_pWalkableSurface->GetNet();
  *pU = Fold((x - net.GetMinX()) / net.GetSizeX());
  *pV = Fold(1.f - (y - net.GetMinY()) / net.GetSizeY());
}

bool GrassSurface::PlaceBlades() {
  Mesh* pSampleMesh = m_Params.m_pInstance->GetMesh(0);
  m_nTemplateVertexBytes = m_nVerticesPerBlade * m_nVertexSize;
  m_TemplateVertices.assign(static_cast<size_t>(m_nTemplateVertexBytes), 0);
  pSampleMesh->CopyVertices(m_TemplateVertices.data(), static_cast<unsigned>(m_TemplateVertices.size()),
                            m_dwVertexFormat);
  m_nTemplateIndexBytes = m_nTemplateIndexCount * m_nTemplateIndexSize;
  m_TemplateIndices.assign(static_cast<size_t>(m_nTemplateIndexBytes), 0);
  pSampleMesh->CopyIndices(m_TemplateIndices.data(), static_cast<unsigned>(m_TemplateIndices.size()));
  m_AllVertices.clear();
  m_AllIndices.clear();

  // The blade budget, within what one draw of the device can address.
  const double product = static_cast<double>(static_cast<float>(m_Params.m_nWidthCells) * m_Params.m_fGrassPerCell *
                                             static_cast<float>(m_Params.m_nHeightCells));
  // 10 by 10 cells at 0.5 blades each ask for 50 blades. The product is taken in floating point
  // and capped at the largest int, so big settings can't overflow.
  int64_t budget = static_cast<int64_t>(std::min(product, double(std::numeric_limits<int>::max())));
  const unsigned perBlade = static_cast<unsigned>(m_nVerticesPerBlade);
  if (perBlade == 0) budget = 0;  // a sample without vertices makes no blades
  if (budget && m_pCaps) {
    const unsigned maxIndex = m_pCaps->MaxVertexIndex;
    // With 8 vertices to a blade, 16-bit indices reach 65535 / 8 = 8191 blades. Beyond that the
    // surface switches to 32-bit indices if the device's MaxVertexIndex allows, and is otherwise
    // cut to the 16-bit budget.
    const int64_t budget16 = std::min(maxIndex, 65535u) / perBlade;
    if (budget > budget16) {
      if (maxIndex > 65535u) {
        m_IndexFormat = D3DFMT_INDEX32;
        m_nOutputIndexSize = 4;
        budget = std::min<int64_t>(budget, maxIndex / perBlade);
      } else {
        budget = budget16;
      }
    }
    // The whole surface must also fit one draw's primitive limit: 65535 triangles at 4 to a blade
    // leave 16383 blades. A sample without triangles makes the product 0, so the division below
    // isn't reached.
    if (int64_t(m_pCaps->MaxPrimitiveCount) < budget * m_nTrianglesPerBlade)
      budget = m_pCaps->MaxPrimitiveCount / static_cast<unsigned>(m_nTrianglesPerBlade);
  }

  // Sub-areas over the grid's rectangle, column by column.
  const float minX = m_pWalkableSurface->GetMinX(), minY = m_pWalkableSurface->GetMinY();
  const float maxX = m_pWalkableSurface->GetMaxX(), maxY = m_pWalkableSurface->GetMaxY();
  // A grid 90 wide with 3 width sub-areas gives strips of 30. Edges are measured from the grid's
  // corner, not from the neighbouring area, so rounding doesn't add up.
  const float dx = (maxX - minX) / m_Params.m_nWidthSubAreas, dy = (maxY - minY) / m_Params.m_nHeightSubAreas;
  for (int i = 0; i < m_Params.m_nWidthSubAreas; ++i)
    for (int j = 0; j < m_Params.m_nHeightSubAreas; ++j)
      m_SubAreas.push_back(new GrassSubArea(m_pScene, this, minX + i * dx, minY + j * dy, minX + (i + 1) * dx,
                                            minY + (j + 1) * dy));

  if (!m_Params.m_bLocked) m_Params.LockHeightMap();

  int64_t placed = 0;
  const float minValue = static_cast<float>(m_Params.m_nMinHeight) / 255.f;
  // Rejected points cost an attempt but place nothing, so the tries are capped at ten for each
  // wanted blade: a budget of 100 ends after 1000. On a mostly black map fewer blades than the
  // budget may result.
  for (int64_t attempt = 0; attempt < 10 * budget && placed < budget; ++attempt) {
    const float x = RandomFraction() * (maxX - minX) + minX;
    const float y = RandomFraction() * (maxY - minY) + minY;
    D3DXVECTOR3 point(x, y, 0.f);
    if (!m_pWalkableSurface->GetHeightAt(x, y, &point)) continue;
    float u, v;
    GridCoordinates(x, y, &u, &v);
    const float h = m_Params.SampleHeightMap(u, v);
    // Black carries no grass even with a minimum of 0, which the second test alone would let
    // through.
    if (h == 0.f || h < minValue) continue;
    GrassSubArea* pArea = FindSubArea(point);
    if (!pArea) continue;
    const float r = RandomFraction();
    // The height value sets the scale, less a random share: h = 0.8, r = 0.5 and a delta of 0.1 at
    // total scale 1 give 0.8 - 0.04 = 0.76.
    pArea->AddBlade(point, (h - r * m_Params.m_fMaxScaleDelta * h) * m_Params.m_fTotalScale);
    ++placed;
  }

  m_AllVertices.resize(static_cast<size_t>(m_nVerticesPerBlade) * m_nVertexSize * placed);
  m_AllIndices.resize(static_cast<size_t>(m_nTemplateIndexCount) * m_nOutputIndexSize * placed);
  m_Params.UnlockHeightMap();

  RemoveEmptySubAreas();

  // Blades are numbered area by area, not in the order they were placed, so each sub-area's
  // geometry forms one unbroken run in the buffers.
  int k = 0;
  for (GrassSubArea* pArea : m_SubAreas)
    for (const GrassBlade& blade : pArea->GetBlades()) {
      AddBladeGeometry(blade, k, blade.scale);
      ++k;
    }

  if (placed == 0) {
    LogPrintf(GetMainLog(), "Error while generating grass. No grass were added to surface \"%s\". \n",
              GetName().c_str());
    return false;
  }
  const int n = static_cast<int>(placed);
  // Template bytes count 2 for an index, so 32-bit output doubles them: 12 indices and 100 blades
  // make 2400 bytes, or 4800.
  m_nTotalIndexBytes = m_nTemplateIndexBytes * n * (m_nOutputIndexSize != m_nTemplateIndexSize ? 2 : 1);
  m_nTotalVertexBytes = m_nVerticesPerBlade * m_nVertexSize * n;
  m_nTotalTriangles = m_nTrianglesPerBlade * n;
  m_nTotalVertices = m_nVerticesPerBlade * n;
  return true;
}

void GrassSurface::AddBladeGeometry(const GrassBlade& blade, int k, float scale) {
  // Vertices are stored relative to the ground object's world position, while the blades' points
  // are in world space.
  const float* pOrigin = m_Params.m_pSurface->GetWorldPosition();
  const D3DXVECTOR3 offset(blade.x - pOrigin[0], blade.y - pOrigin[1], blade.z - pOrigin[2]);
  D3DXMATRIX turn, scaling, m;
  // A roll between -pi and pi turns the blade about z, the up axis, so copies of one sample don't
  // all face the same way.
  D3DXMatrixRotationYawPitchRoll(&turn, 0.f, 0.f, RandomFraction() * 6.2831855f - 3.1415927f);
  D3DXMatrixScaling(&scaling, scale, scale, scale);
  D3DXMatrixMultiply(&m, &scaling, &turn);

  const size_t vertexStart = static_cast<size_t>(k) * m_nVerticesPerBlade * m_nVertexSize;
  if (m_AllVertices.size() < vertexStart + m_TemplateVertices.size())
    m_AllVertices.resize(vertexStart + m_TemplateVertices.size());
  std::memcpy(m_AllVertices.data() + vertexStart, m_TemplateVertices.data(), m_TemplateVertices.size());
  for (int i = 0; i < m_nVerticesPerBlade; ++i) {
    float* pVertex = reinterpret_cast<float*>(m_AllVertices.data() + vertexStart + size_t(i) * m_nVertexSize);
    pVertex[5] = scale;
    D3DXVECTOR3 position(pVertex[0], pVertex[1], pVertex[2]);
    // Turn and scale act around the sample's own origin, so the move to the blade's point must
    // come afterwards.
    D3DXVec3TransformCoord(&position, &position, &m);
    pVertex[0] = position.x + offset.x;
    pVertex[1] = position.y + offset.y;
    pVertex[2] = position.z + offset.z;
  }

  const size_t count = static_cast<size_t>(m_nTemplateIndexCount);
  const size_t indexStart = static_cast<size_t>(k) * count * m_nOutputIndexSize;
  if (m_AllIndices.size() < indexStart + count * m_nOutputIndexSize)
    m_AllIndices.resize(indexStart + count * m_nOutputIndexSize);
  const uint16_t* pTemplate = reinterpret_cast<const uint16_t*>(m_TemplateIndices.data());
  // Each blade has its own vertices: for blade 3 with 8 vertices, template index 5 becomes 29.
  const uint32_t raise = static_cast<uint32_t>(k) * static_cast<uint32_t>(m_nVerticesPerBlade);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t index = pTemplate[i] + raise;
    if (m_nOutputIndexSize == 4) {
      std::memcpy(m_AllIndices.data() + indexStart + i * 4, &index, 4);
    } else {
      // Fits, since 16-bit output is kept only while the budget stays within the 16-bit limit:
      // 8191 blades of 8 vertices end at index 65527.
      const uint16_t narrow = static_cast<uint16_t>(index);
      std::memcpy(m_AllIndices.data() + indexStart + i * 2, &narrow, 2);
    }
  }
}

bool GrassSurface::CreateBuffers() {
  m_pVertexBuffer = CVertexBufferManager::Instance()->Allocate(
      static_cast<UINT>(m_nTotalVertexBytes), m_dwVertexFormat, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
      "GrassArea");
  m_pIndexBuffer = CIndexBufferManager::Instance()->Allocate(static_cast<UINT>(m_nTotalIndexBytes), m_IndexFormat,
                                                             D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                                                             "GrassArea");
  // No device to hold the buffers: nothing could be drawn.
  if (!m_pVertexBuffer || !m_pIndexBuffer) {
    // One buffer without the other is of no use, so whichever was allocated goes too.
    ReleaseBuffers();
    return false;
  }
  std::memcpy(m_pVertexBuffer->GetData(true), m_AllVertices.data(),
              std::min<size_t>(m_AllVertices.size(), m_pVertexBuffer->GetSize()));
  std::memcpy(m_pIndexBuffer->GetData(true), m_AllIndices.data(),
              std::min<size_t>(m_AllIndices.size(), m_pIndexBuffer->GetSize()));
  return true;
}

void GrassSurface::ReleaseWorkData() {
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<uint8_t>().swap(m_TemplateVertices);
  std::vector<uint8_t>().swap(m_AllVertices);
  std::vector<uint8_t>().swap(m_TemplateIndices);
  std::vector<uint8_t>().swap(m_AllIndices);
  ClearBlades();
  m_Params.ReleaseHeightMap();
}

void GrassSurface::ReleaseBuffers() {
  m_pVertexBuffer.reset();
  m_pIndexBuffer.reset();
}

void GrassSurface::ClearBlades() {
  for (GrassSubArea* pArea : m_SubAreas) pArea->ClearBlades();
}

void GrassSurface::RemoveEmptySubAreas() {
  // The survivors keep their order. Their boxes are computed only now, when the blades' lowest and
  // highest points are known.
  std::vector<GrassSubArea*> kept;
  for (GrassSubArea* pArea : m_SubAreas) {
    if (pArea->GetBladeCount() == 0) {
      delete pArea;
      continue;
    }
    kept.push_back(pArea);
  }
  m_SubAreas.swap(kept);
  for (GrassSubArea* pArea : m_SubAreas) pArea->UpdateBounds();
}

void GrassSurface::DeleteSubAreas() {
  for (GrassSubArea* pArea : m_SubAreas) delete pArea;
  m_SubAreas.clear();
}

void GrassSurface::UpdateBounds() {
  // The box covers the whole grid, not just where blades landed, as it is computed before any are
  // placed. It needs both grid and sample, hence its place in Prepare after those checks.
  float h = 0.f, height = 0.f;
  SampleExtents(m_Params.m_pInstance, &h, &height);
  const float z0 = m_pWalkableSurface->GetMinHeight();  // 0 without a grid
  BoxCorners(m_Corners, m_pWalkableSurface->GetMinX() - h, m_pWalkableSurface->GetMinY() - h, z0,
             m_pWalkableSurface->GetMaxX() + h, m_pWalkableSurface->GetMaxY() + h,
             m_pWalkableSurface->GetMaxHeight() + height);
}

GrassSubArea* GrassSurface::FindSubArea(const D3DXVECTOR3& point) const {
  for (GrassSubArea* pArea : m_SubAreas)
    if (pArea->Contains(point)) return pArea;
  return nullptr;
}

bool GrassSurface::SampleHeightAt(const D3DXVECTOR3& point, float* pValue) {
  if (!m_pWalkableSurface) return false;
  float u, v;
  GridCoordinates(point.x, point.y, &u, &v);
  const float h = m_Params.SampleHeightMap(u, v);
  *pValue = h;
  // Applies the same test as PlaceBlades: with a minimum of 51, a value of 0.25 passes, 0.1 fails,
  // and 0 fails at any minimum. The value is written out even when the result is false, but not
  // when there is no grid.
  return h != 0.f && !(h < static_cast<float>(m_Params.m_nMinHeight) / 255.f);
}
