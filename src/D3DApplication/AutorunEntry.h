// The entry that starts the animated wallpaper with Windows: a value of the current user's Run key
// (64-bit view), written by the scene program's tray menu and by the settings module.
#pragma once

inline constexpr char kAutorunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char kAutorunValue[] = "QuorvantixAnimatedWallpaper";
