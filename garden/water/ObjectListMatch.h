// Object lists: lines of regular expressions naming the scene's geometry objects.
#pragma once

#include <functional>
#include <string>

class GeomObject;
class Scene;

// Calls f for every geometry object of the scene whose whole name matches the ECMAScript pattern,
// in name order. A pattern that is not a valid regular expression, or that runs out of the
// matcher's step limit on a name, is logged with its text and matches nothing; false then.
bool ForEachGeomObjectMatching(Scene& scene, const std::string& pattern, const std::function<void(GeomObject*)>& f);
