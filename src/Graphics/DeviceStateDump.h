// Debugging aid: the device's whole drawing state at one moment, written in words into a folder of
// text files and BMP pictures.
#pragma once

#include <d3d9.h>

#include <string>

// Writes "RenderStates.txt", "TextureStageStates.txt", "Matrices.txt", the textures' pictures,
// "Material.txt" and "Shaders.txt" into the folder (relative to the current folder) on the
// device-state manager's device. The name is made safe for a file name first. Nothing is reported.
void DumpDeviceState(const char* folderName);

// Letters, digits, '_', '-' and single dots stay; every other character (separators included)
// becomes '_', as do the dots of ".." and a leading dot. At most 128 characters; never empty.
std::string MakeSafeFileName(const std::string& name);

// Render-state names and value texts; "Undefined: %u" for a state outside the table, an empty text
// for a value outside its value table.
std::string DescribeRenderStates(DWORD state);
std::string GetRenderStateValueText(DWORD state, DWORD value);
std::string GetTextureStageStateName(DWORD state);
std::string GetTextureStageStateValueText(DWORD value, DWORD state);
std::string GetSamplerStateName(DWORD state);
std::string GetSamplerStateValueText(DWORD value, DWORD state);
// "Undefined" for a number that names no transform.
std::string GetTransformStateName(DWORD state);
// The 16 values as "%f" separated by ", ", each row ended by "\n".
std::string FormatMatrix(const D3DMATRIX& matrix);

// One state read from the device, as its value text.
std::string GetRenderStateText(IDirect3DDevice9* pDevice, D3DRENDERSTATETYPE state);
std::string GetTextureStageStateText(IDirect3DDevice9* pDevice, DWORD stage, D3DTEXTURESTAGESTATETYPE state);

// A text file of the dump, written through the platform's file calls. Text mode on the platform:
// every "\n" goes out as CR LF. A file that cannot be created takes no output.
class CDumpTextFile {
 public:
  explicit CDumpTextFile(const std::string& path);
  ~CDumpTextFile();
  bool IsOpen() const { return m_hFile != nullptr; }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  CDumpTextFile(const CDumpTextFile&) = delete;
  CDumpTextFile& operator=(const CDumpTextFile&) = delete;

  void* m_hFile = nullptr;
};

// Four lines of four "%f " values.
void WriteMatrixRows(CDumpTextFile* pFile, const D3DMATRIX& matrix);

// The parts of the dump; paths are whole file paths ("folder\\RenderStates.txt"), DumpTextures takes
// the folder.
void DumpRenderStates(IDirect3DDevice9* pDevice, const std::string& path);
void DumpTextureStageStates(IDirect3DDevice9* pDevice, const std::string& path);
void DumpMatrices(const std::string& path);
void DumpTextures(IDirect3DDevice9* pDevice, const std::string& folder);
void DumpMaterial(IDirect3DDevice9* pDevice, const std::string& path);
void DumpShaders(IDirect3DDevice9* pDevice, const std::string& path);
// D3DXSaveSurfaceToFileA as BMP.
HRESULT SaveSurfaceAsBmp(IDirect3DSurface9* pSurface, const std::string& fileName);
