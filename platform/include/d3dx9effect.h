// D3DX effects. The effect text is read for its parameters (types, semantics, annotations, initial
// values), techniques and passes; shader assignments are compiled with the HLSL stand-in
// (d3dx9shader.h) or assembled for real. Applying a pass sets its render, texture-stage and
// sampler states, textures, transforms and shaders on the device and writes the parameters the
// pass's shaders name into their constant registers. Effect pools are not offered (the argument is
// ignored).
#pragma once

#include "d3dx9shader.h"

#define D3DXFX_DONOTSAVESTATE (1 << 0)
#define D3DXFX_DONOTSAVESHADERSTATE (1 << 1)
#define D3DXFX_DONOTSAVESAMPLERSTATE (1 << 2)
#define D3DXFX_NOT_CLONEABLE (1 << 11)
#define D3DXFX_LARGEADDRESSAWARE (1 << 17)

#define D3DX_PARAMETER_SHARED 1
#define D3DX_PARAMETER_LITERAL 2
#define D3DX_PARAMETER_ANNOTATION 4

typedef struct _D3DXEFFECT_DESC {
  LPCSTR Creator;
  UINT Parameters;
  UINT Techniques;
  UINT Functions;
} D3DXEFFECT_DESC;

typedef struct _D3DXPARAMETER_DESC {
  LPCSTR Name;
  LPCSTR Semantic;
  D3DXPARAMETER_CLASS Class;
  D3DXPARAMETER_TYPE Type;
  UINT Rows;
  UINT Columns;
  UINT Elements;
  UINT Annotations;
  UINT StructMembers;
  DWORD Flags;
  UINT Bytes;
} D3DXPARAMETER_DESC;

typedef struct _D3DXTECHNIQUE_DESC {
  LPCSTR Name;
  UINT Passes;
  UINT Annotations;
} D3DXTECHNIQUE_DESC;

typedef struct _D3DXPASS_DESC {
  LPCSTR Name;
  UINT Annotations;
  const DWORD* pVertexShaderFunction;
  const DWORD* pPixelShaderFunction;
} D3DXPASS_DESC;

struct ID3DXEffectPool : public IUnknown {};
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;

struct ID3DXEffect : public IUnknown {
  STDMETHOD(GetDesc)(D3DXEFFECT_DESC* pDesc) PURE;
  STDMETHOD(GetParameterDesc)(D3DXHANDLE hParameter, D3DXPARAMETER_DESC* pDesc) PURE;
  STDMETHOD(GetTechniqueDesc)(D3DXHANDLE hTechnique, D3DXTECHNIQUE_DESC* pDesc) PURE;
  STDMETHOD(GetPassDesc)(D3DXHANDLE hPass, D3DXPASS_DESC* pDesc) PURE;
  // Parameters at the top level (parent NULL) or members of a struct; elements of an array.
  STDMETHOD_(D3DXHANDLE, GetParameter)(D3DXHANDLE hParameter, UINT Index) PURE;
  STDMETHOD_(D3DXHANDLE, GetParameterByName)(D3DXHANDLE hParameter, LPCSTR pName) PURE;
  // Semantics compare without regard to case, as on the platform.
  STDMETHOD_(D3DXHANDLE, GetParameterBySemantic)(D3DXHANDLE hParameter, LPCSTR pSemantic) PURE;
  STDMETHOD_(D3DXHANDLE, GetParameterElement)(D3DXHANDLE hParameter, UINT ElementIndex) PURE;
  STDMETHOD_(D3DXHANDLE, GetTechnique)(UINT Index) PURE;
  STDMETHOD_(D3DXHANDLE, GetTechniqueByName)(LPCSTR pName) PURE;
  STDMETHOD_(D3DXHANDLE, GetPass)(D3DXHANDLE hTechnique, UINT Index) PURE;
  STDMETHOD_(D3DXHANDLE, GetPassByName)(D3DXHANDLE hTechnique, LPCSTR pName) PURE;
  // Annotations of a parameter, technique or pass.
  STDMETHOD_(D3DXHANDLE, GetAnnotation)(D3DXHANDLE hObject, UINT Index) PURE;
  STDMETHOD_(D3DXHANDLE, GetAnnotationByName)(D3DXHANDLE hObject, LPCSTR pName) PURE;
  STDMETHOD(SetValue)(D3DXHANDLE hParameter, LPCVOID pData, UINT Bytes) PURE;
  STDMETHOD(GetValue)(D3DXHANDLE hParameter, LPVOID pData, UINT Bytes) PURE;
  STDMETHOD(SetBool)(D3DXHANDLE hParameter, BOOL b) PURE;
  STDMETHOD(GetBool)(D3DXHANDLE hParameter, BOOL* pb) PURE;
  STDMETHOD(SetInt)(D3DXHANDLE hParameter, INT n) PURE;
  STDMETHOD(GetInt)(D3DXHANDLE hParameter, INT* pn) PURE;
  STDMETHOD(SetFloat)(D3DXHANDLE hParameter, FLOAT f) PURE;
  STDMETHOD(GetFloat)(D3DXHANDLE hParameter, FLOAT* pf) PURE;
  STDMETHOD(SetFloatArray)(D3DXHANDLE hParameter, const FLOAT* pf, UINT Count) PURE;
  STDMETHOD(GetFloatArray)(D3DXHANDLE hParameter, FLOAT* pf, UINT Count) PURE;
  STDMETHOD(SetVector)(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector) PURE;
  STDMETHOD(GetVector)(D3DXHANDLE hParameter, D3DXVECTOR4* pVector) PURE;
  STDMETHOD(SetVectorArray)(D3DXHANDLE hParameter, const D3DXVECTOR4* pVector, UINT Count) PURE;
  STDMETHOD(SetMatrix)(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) PURE;
  STDMETHOD(GetMatrix)(D3DXHANDLE hParameter, D3DXMATRIX* pMatrix) PURE;
  STDMETHOD(SetMatrixArray)(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix, UINT Count) PURE;
  STDMETHOD(SetMatrixTranspose)(D3DXHANDLE hParameter, const D3DXMATRIX* pMatrix) PURE;
  STDMETHOD(SetString)(D3DXHANDLE hParameter, LPCSTR pString) PURE;
  STDMETHOD(GetString)(D3DXHANDLE hParameter, LPCSTR* ppString) PURE;
  // The effect holds a reference to the texture until another one (or NULL) is set.
  STDMETHOD(SetTexture)(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9 pTexture) PURE;
  STDMETHOD(GetTexture)(D3DXHANDLE hParameter, LPDIRECT3DBASETEXTURE9* ppTexture) PURE;

  STDMETHOD(SetTechnique)(D3DXHANDLE hTechnique) PURE;
  STDMETHOD_(D3DXHANDLE, GetCurrentTechnique)() PURE;
  // Against the device's caps: shader versions, texture stages.
  STDMETHOD(ValidateTechnique)(D3DXHANDLE hTechnique) PURE;
  STDMETHOD(FindNextValidTechnique)(D3DXHANDLE hTechnique, D3DXHANDLE* pTechnique) PURE;
  STDMETHOD_(BOOL, IsParameterUsed)(D3DXHANDLE hParameter, D3DXHANDLE hTechnique) PURE;
  // Without D3DXFX_DONOTSAVESTATE, End puts back every state the technique's passes set
  // (shaders unless D3DXFX_DONOTSAVESHADERSTATE, samplers unless D3DXFX_DONOTSAVESAMPLERSTATE).
  STDMETHOD(Begin)(UINT* pPasses, DWORD Flags) PURE;
  STDMETHOD(BeginPass)(UINT Pass) PURE;
  // Writes parameters changed since BeginPass to the states and shader constants that use them.
  STDMETHOD(CommitChanges)() PURE;
  STDMETHOD(EndPass)() PURE;
  STDMETHOD(End)() PURE;
  STDMETHOD(GetDevice)(LPDIRECT3DDEVICE9* ppDevice) PURE;
  STDMETHOD(OnLostDevice)() PURE;
  STDMETHOD(OnResetDevice)() PURE;
};
typedef ID3DXEffect* LPD3DXEFFECT;

extern "C" {
// Errors in the effect text (and its shaders) answer D3DXERR_INVALIDDATA with the error text.
HRESULT WINAPI D3DXCreateEffect(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataLen,
                                const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
HRESULT WINAPI D3DXCreateEffectFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, const D3DXMACRO* pDefines,
                                         LPD3DXINCLUDE pInclude, DWORD Flags, LPD3DXEFFECTPOOL pPool,
                                         LPD3DXEFFECT* ppEffect, LPD3DXBUFFER* ppCompilationErrors);
// An RT_RCDATA resource of the module.
HRESULT WINAPI D3DXCreateEffectFromResourceA(LPDIRECT3DDEVICE9 pDevice, HMODULE hSrcModule, LPCSTR pSrcResource,
                                             const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude, DWORD Flags,
                                             LPD3DXEFFECTPOOL pPool, LPD3DXEFFECT* ppEffect,
                                             LPD3DXBUFFER* ppCompilationErrors);
}

#define D3DXCreateEffectFromFile D3DXCreateEffectFromFileA
#define D3DXCreateEffectFromResource D3DXCreateEffectFromResourceA
