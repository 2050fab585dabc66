// A stand-in for the BASS audio library, registered as a library double in the program's folder.
// Streams play on the global timer: a stream started at time t is at position now - t, and one
// played once stops being active at its length. The double keeps what is in force (the stream
// volume, each stream's state) and what was asked of it.
#pragma once

#include <platform_testing.h>
#include <windows.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BassLibrary.h"
#include "FileUtils.h"
#include "Timer.h"

struct BassDouble {
  struct Stream {
    double length = 0;  // seconds
    bool fromMemory = false;
    bool looped = false;
    bool started = false;
    double startTime = 0;
  };
  static constexpr double kBytesPerSecond = 176400.0;

  // What the library answers.
  static inline BOOL initResult = TRUE;
  static inline int errorCode = 0;
  static inline std::vector<BOOL> pluginResults;  // one per BASS_PluginLoad, then TRUE
  // Files the library opens, with their lengths; bytes in memory open when they start with "OggS".
  static inline std::map<std::string, double> files;
  static inline double memoryLength = 4.0;

  // What is in force and what was asked.
  static inline DWORD streamVolume = 10000;
  static inline std::map<DWORD, Stream> streams;
  static inline std::vector<std::string> plugins;  // names BASS_PluginLoad got
  static inline std::vector<std::string> opened;   // "memory N" or "file NAME", refused ones too
  static inline std::vector<std::string> events;   // "start N", "stop N", "free N", "init", "free"
  static inline DWORD nextHandle = 1;
  // Told of each event as it happens.
  static inline std::function<void(const std::string&)> onEvent;

  static void Event(const std::string& e) {
    events.push_back(e);
    if (onEvent) onEvent(e);
  }

  static double Now() { return GetGlobalTimer()->GetTime(); }
  static bool Active(const Stream& s) { return s.started && (s.looped || Now() - s.startTime < s.length); }
  static double Position(const Stream& s) {
    if (!s.started) return 0;
    const double t = Now() - s.startTime;
    return s.looped ? t - s.length * static_cast<long long>(t / s.length) : (t < s.length ? t : s.length);
  }

  static BOOL Init(int, DWORD, DWORD, HWND, const GUID*) {
    Event("init");
    return initResult;
  }
  static BOOL Free() {
    Event("free");
    return TRUE;
  }
  static BOOL SetConfig(DWORD option, DWORD value) {
    if (option == BASS_CONFIG_GVOL_STREAM) streamVolume = value;
    return TRUE;
  }
  static DWORD GetConfig(DWORD option) { return option == BASS_CONFIG_GVOL_STREAM ? streamVolume : 0; }
  static DWORD GetVersion() { return 0x02040F00; }
  static HSTREAM StreamCreateFile(BOOL mem, const void* file, QWORD, QWORD length, DWORD) {
    Stream s;
    if (mem) {
      opened.push_back("memory " + std::to_string(length));
      if (length < 4 || std::memcmp(file, "OggS", 4) != 0) return errorCode = 41, 0;
      s.length = memoryLength;
      s.fromMemory = true;
    } else {
      const std::string name = static_cast<const char*>(file);
      opened.push_back("file " + name);
      auto it = files.find(name);
      if (it == files.end()) return errorCode = 2, 0;
      s.length = it->second;
    }
    streams[nextHandle] = s;
    return nextHandle++;
  }
  static BOOL StreamFree(HSTREAM h) {
    Event("free " + std::to_string(h));
    return streams.erase(h) ? TRUE : FALSE;
  }
  static BOOL ChannelPlay(DWORD h, BOOL restart) {
    Stream& s = streams.at(h);
    // Restarting plays from the beginning.
    if (restart || !s.started) s.startTime = Now();
    s.started = true;
    Event("start " + std::to_string(h));
    return TRUE;
  }
  static BOOL ChannelStop(DWORD h) {
    streams.at(h).started = false;
    Event("stop " + std::to_string(h));
    return TRUE;
  }
  static int ErrorGetCode() { return errorCode; }
  static DWORD ChannelIsActive(DWORD h) { return Active(streams.at(h)) ? BASS_ACTIVE_PLAYING : 0; }
  static DWORD ChannelFlags(DWORD h, DWORD flags, DWORD mask) {
    if (mask & BASS_SAMPLE_LOOP) streams.at(h).looped = (flags & BASS_SAMPLE_LOOP) != 0;
    return flags;
  }
  static HPLUGIN PluginLoad(const char* file, DWORD) {
    plugins.push_back(file);
    const size_t i = plugins.size() - 1;
    if (i < pluginResults.size() && !pluginResults[i]) return errorCode = 2, 0;
    return static_cast<HPLUGIN>(100 + i);
  }
  static QWORD ChannelGetPosition(DWORD h, DWORD) {
    return static_cast<QWORD>(Position(streams.at(h)) * kBytesPerSecond + 0.5);
  }
  static double Bytes2Seconds(DWORD, QWORD bytes) { return static_cast<double>(bytes) / kBytesPerSecond; }
  static QWORD ChannelGetLength(DWORD h, DWORD) {
    return static_cast<QWORD>(streams.at(h).length * kBytesPerSecond + 0.5);
  }

  static std::string Path() { return ProgramFolder() + "bass.dll"; }

  // Fresh state and every export; `without` names exports the library lacks.
  static void Install(const std::vector<std::string>& without = {}) {
    initResult = TRUE;
    errorCode = 0;
    pluginResults.clear();
    files.clear();
    memoryLength = 4.0;
    streamVolume = 10000;
    streams.clear();
    plugins.clear();
    opened.clear();
    events.clear();
    nextHandle = 1;
    onEvent = nullptr;
    std::vector<platform_testing::LibraryExport> exports = {
        {"BASS_Init", &Init},
        {"BASS_Free", &Free},
        {"BASS_SetConfig", &SetConfig},
        {"BASS_GetConfig", &GetConfig},
        {"BASS_GetVersion", &GetVersion},
        {"BASS_StreamCreateFile", &StreamCreateFile},
        {"BASS_StreamFree", &StreamFree},
        {"BASS_ChannelPlay", &ChannelPlay},
        {"BASS_ChannelStop", &ChannelStop},
        {"BASS_ErrorGetCode", &ErrorGetCode},
        {"BASS_ChannelIsActive", &ChannelIsActive},
        {"BASS_ChannelFlags", &ChannelFlags},
        {"BASS_PluginLoad", &PluginLoad},
        {"BASS_ChannelGetPosition", &ChannelGetPosition},
        {"BASS_ChannelBytes2Seconds", &Bytes2Seconds},
        {"BASS_ChannelGetLength", &ChannelGetLength}};
    std::vector<platform_testing::LibraryExport> kept;
    for (const auto& e : exports) {
      bool drop = false;
      for (const std::string& name : without) drop = drop || e.name == name;
      if (!drop) kept.push_back(e);
    }
    platform_testing::RegisterLibraryDouble(Path(), kept);
  }
};
