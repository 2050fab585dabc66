// The BASS audio library's functions, loaded at run time by the music player when the library is
// present; all null otherwise.
#pragma once

#include <windows.h>

#include <cstdint>

typedef DWORD HSTREAM;
typedef DWORD HPLUGIN;
typedef uint64_t QWORD;

#define BASS_SAMPLE_LOOP 4
#define BASS_CONFIG_GVOL_STREAM 5
#define BASS_ACTIVE_PLAYING 1
#define BASS_POS_BYTE 0

// The pointers have to be tested before a call, because without the library they are null and
// there is no fallback behind them.
struct BassFunctions {
  BOOL (*BASS_Init)(int device, DWORD freq, DWORD flags, HWND win, const GUID* dsguid);
  BOOL (*BASS_Free)();
  BOOL (*BASS_SetConfig)(DWORD option, DWORD value);
  DWORD (*BASS_GetConfig)(DWORD option);
  DWORD (*BASS_GetVersion)();
  HSTREAM (*BASS_StreamCreateFile)(BOOL mem, const void* file, QWORD offset, QWORD length, DWORD flags);
  BOOL (*BASS_StreamFree)(HSTREAM handle);
  BOOL (*BASS_ChannelPlay)(DWORD handle, BOOL restart);
  BOOL (*BASS_ChannelStop)(DWORD handle);
  int (*BASS_ErrorGetCode)();
  DWORD (*BASS_ChannelIsActive)(DWORD handle);
  // Only the bits in mask change: passing BASS_SAMPLE_LOOP as both flags and mask turns looping
  // on, and 0 with the same mask turns it off.
  DWORD (*BASS_ChannelFlags)(DWORD handle, DWORD flags, DWORD mask);
  HPLUGIN (*BASS_PluginLoad)(const char* file, DWORD flags);
  QWORD (*BASS_ChannelGetPosition)(DWORD handle, DWORD mode);
  // Turns the byte counts of BASS_ChannelGetPosition and BASS_ChannelGetLength into seconds.
  double (*BASS_ChannelBytes2Seconds)(DWORD handle, QWORD pos);
  QWORD (*BASS_ChannelGetLength)(DWORD handle, DWORD mode);
};

extern BassFunctions g_Bass;
