// Light maps baked from the garden's geometry: every chart of a lit mesh gets a rectangle of texels
// in an atlas; each texel is lit by the point light (N.L, shadow rays through the whole garden) and
// by the sky (a few hemisphere rays: soft occlusion under trees and in crevices), with a little
// warm light thrown back by the ground. The archive's ambient is white, so these maps carry all
// light and shade: 128 is the surface's own colour (the effects modulate by twice the map).
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <vector>

#include "Meshes.h"
#include "ScenePackBuilder.h"

namespace garden {

class LightBaker {
 public:
  explicit LightBaker(const D3DXVECTOR3& lightPosition) : m_Light(lightPosition) {}

  // Triangles that throw shadow and hide the sky, placed by `world`; `transmit` is the part of the
  // light a triangle lets through (0 for solid surfaces, more for leaf cards). The ground is marked
  // so that sight tests can look past it.
  void AddOccluder(const MeshBuilder& mesh, const D3DXMATRIX& world, float transmit, bool ground = false);
  // A mesh whose texture set 1 the bake sets: its charts go into atlas `atlas` at about
  // `texelsPerUnit` (0: its one chart fills the whole atlas). Two-sided surfaces take light on
  // either face.
  void AddReceiver(MeshBuilder* mesh, const D3DXMATRIX& world, int atlas, float texelsPerUnit, bool twoSided);
  // Builds the search tree of the occluders (Bake builds it when nobody did).
  void BuildTree();
  // The part of the light that passes straight from `from` to `to` (1 when nothing is between),
  // through everything or through what stands on the ground only.
  float Visibility(const D3DXVECTOR3& from, const D3DXVECTOR3& to, bool withGround = true) const;
  // Packs the charts into square atlases of the given sizes (densities shrink until they fit), sets
  // the receivers' light-map coordinates and returns the baked atlases.
  std::vector<scenepack::Picture> Bake(const std::vector<UINT>& atlasSizes);

  // Where a point of a chart that fills an atlas of `size` texels lands, for a grid parameter in
  // [0, 1]: on the centres of the edge texels at 0 and 1.
  static float FillCoordinate(float t, UINT size) { return (0.5f + t * float(size - 1)) / float(size); }

 private:
  struct Triangle {
    D3DXVECTOR3 p0, e1, e2;
    float transmit;
    bool ground;
  };
  struct Node {
    D3DXVECTOR3 low, high;
    int left = -1, right = -1;  // children, or -1 for a leaf
    int first = 0, count = 0;   // triangles of a leaf
  };
  struct Receiver {
    MeshBuilder* mesh;
    D3DXMATRIX world;
    int atlas;
    float density;
    bool twoSided;
  };
  struct Placement {  // one chart in its atlas
    size_t receiver, chart;
    int atlas, x, y, width, height;  // the chart's texels, padding excluded
  };

  int BuildNode(int first, int count);
  // The part of the light that reaches `to` from `from` (distance at most `length`).
  float Transmittance(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length,
                      bool withGround = true) const;
  bool Pack(const std::vector<UINT>& atlasSizes, float scale);
  // Bakes the chart's texel rows [first, last) and their share of the padding.
  void BakeChart(const Placement& placement, int first, int last, scenepack::Picture* picture) const;

  D3DXVECTOR3 m_Light;
  std::vector<Triangle> m_Triangles;
  std::vector<Node> m_Nodes;
  std::vector<Receiver> m_Receivers;
  std::vector<Placement> m_Placements;
};

}  // namespace garden
