#include "ObjectListMatch.h"

#include <vector>

#include "GeomObject.h"
#include "Log.h"
#include "RegularExpression.h"
#include "Scene.h"

bool ForEachGeomObjectMatching(Scene& scene, const std::string& pattern,
                               const std::function<void(GeomObject*)>& f) {
  // The lists come from the main storage, which also mounts loose folders: a line may be anything.
  const CRegularExpression expression(pattern);
  if (!expression.IsValid()) {
    LogPrintf(GetMainLog(),
              "Error: object list line \"%.200s\" is not a valid regular expression, skipped.\n",
              pattern.c_str());
    return false;
  }
  std::vector<GeomObject*> matches;
  for (const auto& entry : scene.GetObjects()) {
    if (entry.second->IsGeometry() && expression.Match(entry.first))
      matches.push_back(static_cast<GeomObject*>(entry.second));
    if (expression.IsExhausted()) {
      // The whole line is skipped, not the objects before.
      LogPrintf(GetMainLog(), "Error: object list line \"%.200s\" takes too long to match, skipped.\n",
                pattern.c_str());
      return false;
    }
  }
  for (GeomObject* pObject : matches) f(pObject);
  return true;
}
