// Something with a place in the scene, told as the translation row of its world matrix: three
// floats, scene coordinates, z up. Scene objects and cameras answer it; sounds follow them through it
// without knowing scenes.
#pragma once

class IWorldPosition {
 public:
  virtual const float* GetWorldPosition() = 0;

 protected:
  ~IWorldPosition() = default;
};
