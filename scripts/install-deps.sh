#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the content tools need. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config git lld ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler libprotobuf-dev
  libluajit-5.1-dev
  libpcre2-dev
  libvorbis-dev libogg-dev
  libcurl4-openssl-dev libssl-dev
  libtinyxml-dev libpugixml-dev nlohmann-json3-dev libboost-dev
  libpng-dev libjpeg62-turbo-dev zlib1g-dev
  libfreetype-dev fonts-dejavu-core
  libegl-dev libopengl-dev libegl-mesa0 libgl1-mesa-dri
  clang libclang-rt-14-dev
  openssl
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  # plugins-good carries lamemp3enc, which the MP3 tests encode with; libav decodes AAC and WMA and
  # encodes them for the tests.
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav
  # The tests' own user-space file system (tests/support/share_fs) and its mount helper.
  libfuse3-dev fuse3
  # plugins-ugly: the ASF demuxer that opens WMA files.
  gstreamer1.0-plugins-ugly
  # plugins-bad: the ASF muxer the tests make WMA files with.
  gstreamer1.0-plugins-bad
  # MIDI files play through FluidSynth's MIDI file player.
  libfluidsynth-dev
  # A General MIDI SoundFont: the MIDI player loads sounds/sf3/default-GM.sf3 or
  # sounds/sf2/default-GM.sf2 of the data folders of XDG_DATA_DIRS (/usr/local/share and /usr/share
  # when unset), and refuses MIDI without one.
  timgm6mb-soundfont
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y --no-install-recommends "${missing[@]}"
fi
