// Light maps baked from the garden's geometry: every chart of a lit mesh gets a rectangle of texels
// in an atlas; each texel stands for the point of the chart's real triangle it falls on and is lit
// by the point light (N.L, shadow rays through the whole garden) and by the sky (a few hemisphere
// rays: soft occlusion under trees and in crevices), with a little warm light thrown back by the
// ground. Texels that lie inside other geometry (a wall's foot under the ground, the ground under a
// wall) or on no triangle take the light of their lit neighbours, so that filtering never pulls
// their darkness into what is seen. The archive's ambient is white, so these maps carry all light
// and shade: 128 is the surface's own colour (the effects modulate by twice the map).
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
  // so that sight tests can look past it; `owner` names the object for NearestSolid.
  void AddOccluder(const MeshBuilder& mesh, const D3DXMATRIX& world, float transmit, bool ground = false,
                   int owner = -1);
  // A mesh whose texture set 1 the bake sets: its charts go into atlas `atlas` at about
  // `texelsPerUnit`, each at most `maxTexels` each way (0 texels per unit: its one chart fills the
  // whole atlas). Two-sided surfaces take light on either face.
  void AddReceiver(MeshBuilder* mesh, const D3DXMATRIX& world, int atlas, float texelsPerUnit, bool twoSided,
                   int maxTexels = 256);
  // Builds the search tree of the occluders (Bake builds it when nobody did).
  void BuildTree();
  // The part of the light that passes straight from `from` to `to` (1 when nothing is between),
  // through everything or through what stands on the ground only.
  float Visibility(const D3DXVECTOR3& from, const D3DXVECTOR3& to, bool withGround = true) const;
  // The nearest solid surface (not a leaf card) that the ray from `from` along the unit `direction`
  // meets within `length`: its owner and distance, or owner -1 and `length` when there is none. The
  // ground's owner is -2.
  struct Solid {
    int owner;
    float distance;
  };
  Solid NearestSolid(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length) const;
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
    int owner;
  };
  // What a ray finds: the light that passes up to the nearest solid surface (0 when there is one),
  // and whether that surface was met from behind (the ray started inside something).
  struct Hit {
    float light;
    bool fromInside;
  };
  // The point of the surface one texel stands for.
  struct Sample {
    D3DXVECTOR3 position, normal, face;  // face: the triangle's own outward normal
    float bias = 0.0f;                   // rays start this far off the triangle
    float fit = -1.0f;                   // how far inside its triangle; below the tolerance: no triangle
  };
  // One chart's texels: their light and whether it counts (lit from outside any geometry).
  struct ChartTexels {
    std::vector<Sample> samples;
    std::vector<D3DXVECTOR3> light;
    std::vector<uint8_t> valid;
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
    int maxTexels;
  };
  struct Placement {  // one chart in its atlas
    size_t receiver, chart;
    int atlas, x, y, width, height;  // the chart's texels, padding excluded
  };

  int BuildNode(int first, int count);
  // Calls visit(triangle, distance, det) for the triangles the ray meets closer than *reach (which
  // visit may shorten), in no particular order, until visit returns false; det is positive where
  // the ray meets a triangle from behind.
  template <typename F>
  void Walk(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, const float* reach, F visit) const;
  // The part of the light that reaches `to` from `from` (distance at most `length`).
  float Transmittance(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length,
                      bool withGround = true) const;
  // The same, looking for the nearest solid surface.
  Hit Trace(const D3DXVECTOR3& from, const D3DXVECTOR3& direction, float length) const;
  bool Pack(const std::vector<UINT>& atlasSizes, float scale);
  // The surface point of every texel of the chart: each of the chart's triangles laid out on its
  // texels as the light-map coordinates lay it, and the texels it covers.
  void Rasterize(const Placement& placement, ChartTexels* chart) const;
  // Bakes the chart's texel rows [first, last).
  void BakeRows(const Placement& placement, int first, int last, ChartTexels* chart) const;
  // Gives texels that do not count their lit neighbours' light and writes the chart and its padding,
  // which repeats the chart's edge texels.
  void Finish(const Placement& placement, ChartTexels* chart, scenepack::Picture* picture) const;

  D3DXVECTOR3 m_Light;
  std::vector<Triangle> m_Triangles;
  std::vector<Node> m_Nodes;
  std::vector<Receiver> m_Receivers;
  std::vector<Placement> m_Placements;
};

}  // namespace garden
