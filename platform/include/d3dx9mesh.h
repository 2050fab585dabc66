// D3DX mesh helpers: vertex sizes of flexible vertex formats and vertex-cache ordering.
#pragma once

#include "d3dx9math.h"

// Bytes per vertex of a flexible vertex format: position (XYZ, XYZRHW, XYZW, XYZB1-5), normal,
// point size, diffuse, specular and the texture coordinate sets with their size codes.
UINT D3DXGetFVFVertexSize(DWORD fvf);

// A face order for better vertex-cache use: faceRemap[new face] = old face (NumFaces entries).
// D3DERR_INVALIDCALL for null pointers or an index >= NumVertices. The stand-in's order is its own
// (a greedy cache-aware ordering), not the platform's. Once the process's end began (an end
// signal came) the faces not yet ordered keep their old order. Takes part in
// FailNext("D3DXOptimizeFaces").
HRESULT D3DXOptimizeFaces(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                          DWORD* pFaceRemap);

// A vertex order following first use by the faces: vertexRemap[new vertex] = old vertex
// (NumVertices entries); vertices no face uses come last in their old order. Takes part in
// FailNext("D3DXOptimizeVertices").
HRESULT D3DXOptimizeVertices(LPCVOID pIndices, UINT NumFaces, UINT NumVertices, BOOL Indices32Bit,
                             DWORD* pVertexRemap);
