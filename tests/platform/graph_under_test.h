// A filter graph built as the program builds one, with the interfaces its tests ask for.
#pragma once

#include <dshow.h>
#include <windows.h>

#include <string>
#include <vector>

namespace test_dshow {

// Holds one reference for each interface it got and gives them back when it goes out of scope.
// Tests must check result first: after a failed creation the pointers are null, and the methods
// below use them unchecked.
struct GraphUnderTest {
  GraphUnderTest() {
    result = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                              reinterpret_cast<void**>(&builder));
    if (FAILED(result)) return;
    builder->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control));
    builder->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(&position));
    builder->QueryInterface(IID_IMediaEventEx, reinterpret_cast<void**>(&events));
    builder->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&seeking));
    builder->QueryInterface(IID_IBasicAudio, reinterpret_cast<void**>(&audio));
  }
  ~GraphUnderTest() {
    // Each pointer counts its own reference, so all are released, the builder last.
    for (IUnknown* p : std::vector<IUnknown*>{control, position, events, seeking, audio, builder})
      if (p) p->Release();
  }
  HRESULT Render(const std::string& path) {
    // Widens byte by byte to 16-bit units, which is right for ASCII paths.
    std::u16string wide(path.begin(), path.end());
    return builder->RenderFile(reinterpret_cast<LPCWSTR>(wide.c_str()), nullptr);
  }
  double Position() {
    // Stays at -1 if the call stores nothing.
    REFTIME t = -1;
    position->get_CurrentPosition(&t);
    return t;
  }
  double Duration() {
    REFTIME t = -1;
    position->get_Duration(&t);
    return t;
  }
  // The completion code now, or 0.
  LONG Completion() {
    // A timeout of 0 asks without waiting.
    LONG code = -1;
    return events->WaitForCompletion(0, &code) == S_OK ? code : 0;
  }

  HRESULT result = E_FAIL;
  IGraphBuilder* builder = nullptr;
  IMediaControl* control = nullptr;
  IMediaPosition* position = nullptr;
  IMediaEventEx* events = nullptr;
  IMediaSeeking* seeking = nullptr;
  IBasicAudio* audio = nullptr;
};

}  // namespace test_dshow
