#include "ObjectListMatch.h"

#include <regex>
#include <vector>

#include "GeomObject.h"
#include "Log.h"
#include "Scene.h"

namespace {

bool SkipLine(const std::string& pattern, const std::regex_error& error) {
  LogPrintf(GetMainLog(), "Error: object list line \"%s\" is not a valid regular expression (%s), skipped.\n",
            pattern.c_str(), error.what());
  return false;
}

}  // namespace

bool ForEachGeomObjectMatching(Scene& scene, const std::string& pattern, const std::function<void(GeomObject*)>& f) {
  // The lists come from the main storage, which also mounts loose folders: a line may be anything.
  std::vector<GeomObject*> matches;
  try {
    const std::regex expression(pattern, std::regex::ECMAScript);
    for (const auto& entry : scene.GetObjects())
      if (entry.second->IsGeometry() && std::regex_match(entry.first, expression))
        matches.push_back(static_cast<GeomObject*>(entry.second));
  } catch (const std::regex_error& error) {
    // Also a pattern too complex to match: the whole line is skipped, not the objects before.
    return SkipLine(pattern, error);
  }
  for (GeomObject* pObject : matches) f(pObject);
  return true;
}
