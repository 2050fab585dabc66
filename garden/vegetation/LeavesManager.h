// LeavesManager: owns the Leaves of a scene. It makes a Leaves of a named object (taking the object
// out of the scene's own drawing; the scene still deletes it), loads the leaf vertex shaders once per fog mode and lighting
// choice, hands each Leaves the ones that fit, and keeps the fog they use. It also reads the leaves
// list, the text that names the objects to be made into leaves, in sections.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "FogParameters.h"
#include "TuningControl.h"

class GeomObject;
class Leaves;
class Scene;

class LeavesManager {
 public:
  struct Section {
    std::string m_strName;
    std::vector<GeomObject*> m_Objects;  // in match order
  };

  explicit LeavesManager(Scene* pScene);
  // Reads the list file and makes its leaves; binds their tuning when there is a tuning tree.
  LeavesManager(Scene* pScene, TuningControl* pTuning, const std::string& prefix, const std::string& listFile);
  LeavesManager(const LeavesManager&) = delete;
  LeavesManager& operator=(const LeavesManager&) = delete;
  // Deletes every Leaves and releases the cached shaders and declarations (which survive a device
  // reset, so they are kept until then).
  ~LeavesManager();

  // A Leaves over the scene's geometry object of that name, which leaves the scene; null (logged)
  // when there is no such object or it has no meshes.
  Leaves* AddLeaves(const std::string& name);

  // Stores the fog and gives every Leaves the shaders of its mode (loading them on first need);
  // those drawn with their material's effect get the fog as their object's overrides instead.
  void SetFog(const FogParameters& fog);
  const FogParameters& GetFog() const { return m_Fog; }

  // Reads the sections of the list file (a missing file gives none) and adds their objects.
  void LoadList(const std::string& listFile);
  const std::vector<Section>& GetSections() const { return m_Sections; }
  // Binds the tuning keys of the section to the first Leaves of that object name.
  void BindTuning(const std::string& section, const std::string& objectName);
  void BindAllTuning();

  void SetWaveFrequency(float frequency);
  void SetLighting(bool bLighting);
  void SetUseMaterialEffect(bool bUse);
  void UpdateSortDistances();
  // Ascending sort distance: the farthest first.
  void SortByDistance();
  static bool CompareSortDistance(const Leaves* a, const Leaves* b);
  // Sorts and draws every Leaves, without the states the garden's leaves pass sets around it.
  void RenderAll();

  Leaves* FindLeaves(const std::string& name) const;
  unsigned GetLeavesCount() const { return static_cast<unsigned>(m_Leaves.size()); }
  // Null past the last.
  Leaves* GetLeaves(unsigned index) const { return index < m_Leaves.size() ? m_Leaves[index] : nullptr; }

 private:
  struct ShaderEntry {
    IDirect3DVertexDeclaration9* m_pDeclaration = nullptr;
    IDirect3DVertexShader9* m_pShader = nullptr;
  };
  // The normal shader of a fog mode for lit or unlit leaves, loaded on first need.
  ShaderEntry& NormalShader(int mode, bool bLighting);
  ShaderEntry& ProjectedShadowShader(int mode);

  TuningControl* m_pTuning = nullptr;
  std::string m_strPrefix;
  Scene* m_pScene;
  FogParameters m_Fog;
  std::vector<Leaves*> m_Leaves;
  // Indexed by fog mode (0 linear, 1 exponential, 2 squared exponential), then unlit / lit.
  ShaderEntry m_NormalShaders[3][2];
  ShaderEntry m_ProjectedShadowShaders[3];
  std::vector<Section> m_Sections;
  bool m_bLighting = true;
  bool m_bUseMaterialEffect = false;
  // The leaves' change handlers, removed before the leaves go.
  TuningControl::CHandlerOwner m_TuningHandlers;
};

// Load a leaf vertex shader of the main storage with the leaf vertex declaration; false (and the
// outputs untouched) on any failure, without a message on a device that lacks vertex shader 1.1.
bool LoadLeavesVertexShader(IDirect3DVertexShader9** ppShader, IDirect3DVertexDeclaration9** ppDeclaration,
                            const char* file);
bool LoadLeavesProjShadowsVertexShader(IDirect3DVertexShader9** ppShader,
                                       IDirect3DVertexDeclaration9** ppDeclaration, const char* file);
