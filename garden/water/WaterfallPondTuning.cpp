// The pond's tuning values: defaults for missing keys, and one change handler per group that
// stores the values in the pond and passes them to its effect.
#include <vector>

#include "TuningControl.h"
#include "WaterfallPond.h"

void CWaterfallPond::Default(const std::string& name, float value) {
  m_pTuning->GetValueWithDefault(name, value);
}

// Binds a group of one to four tuning keys to one apply function. The first name alone identifies
// the group in m_BoundKeys, so it must exist and no two groups may start with the same key: a
// second group starting alike would take the early branch and never get its own handler.
void CWaterfallPond::BindKeys(const std::vector<std::string>& names,
                              const std::function<void(const float*)>& apply) {
  // Registering again at every preparation would pile up handlers for the whole run (a screensaver
  // meets many lost devices) and call each copy on every change.
  if (m_BoundKeys.count(names[0])) {
    // A repeated Init still has to bring the pond up to date, so the stored values are read in the
    // order of the names and applied once. GetValue's result is dereferenced directly, so each
    // name must already have a value in the tree; that is why the groups call Default before
    // BindKeys.
    std::vector<float> values;
    for (const std::string& name : names) values.push_back(*m_pTuning->GetValue(name));
    apply(values.data());
    return;
  }
  m_BoundKeys.insert(names[0]);
  // A named local lasts to the end of the function and so spans whichever registration the switch
  // makes. m_TuningHandlers is the owner that Init releases when the tree changes.
  TuningControl::COwnerScope scope(m_pTuning, &m_TuningHandlers);
  switch (names.size()) {
    case 1:
      // Captured by copy, because the handler outlives this call while the parameter is just a
      // reference to the caller's temporary.
      m_pTuning->AddChangeHandler(names[0], [apply](float a) { apply(&a); });
      break;
    case 2:
      m_pTuning->AddChangeHandler2(names[0], names[1], [apply](float a, float b) {
        // The array exists only during the call, so an apply function must copy what it needs and
        // not keep the pointer.
        const float v[] = {a, b};
        apply(v);
      });
      break;
    case 3:
      m_pTuning->AddChangeHandler3(names[0], names[1], names[2], [apply](float a, float b, float c) {
        const float v[] = {a, b, c};
        apply(v);
      });
      break;
    // Groups of four names, such as the projection scale, land here.
    default:
      m_pTuning->AddChangeHandler4(names[0], names[1], names[2], names[3],
                                   [apply](float a, float b, float c, float d) {
                                     const float v[] = {a, b, c, d};
                                     apply(v);
                                   });
      break;
  }
}

void CWaterfallPond::Init(const std::string& prefix, TuningControl* pTuning, bool bBindFog) {
  m_strTuningPrefix = prefix;
  // Another tree: the handlers in the old one go, and every key is bound anew.
  if (m_TuningHandlers.GetTuning() != pTuning) {
    m_TuningHandlers.Release();
    m_BoundKeys.clear();
  }
  // Replaced only after the comparison and release above, which still deal with the old tree.
  m_pTuning = pTuning;
  m_bBindFog = bBindFog ? 1 : 0;
  // With a null tree nothing is bound and the pond keeps the values it has; the key groups below
  // use m_pTuning without testing it.
  if (!m_pTuning) return;
  BindBumpKeys();
  if (m_bBindFog) BindFogKeys();
  if (m_pFrothTexture && m_pFrothObject) BindFrothKeys();
  // Tuning values are floats, so the switch is cut at one half: 1.0 gives 1, while 0.5 and 0.0
  // give 0.
  BindKeys({Key("WireframeMode")}, [this](const float* v) { m_bWireframe = v[0] > 0.5f ? 1 : 0; });
  // The simple diffuse pond takes its own keys in place of the refraction, reflection and
  // projection groups.
  if (m_bSimpleDiffuse) {
    BindDiffuseKeys();
  } else {
    if (m_bRefractionOption) BindRefractionKeys();
    BindKeys({Key("Refraction.ShadeColor.R"), Key("Refraction.ShadeColor.G"), Key("Refraction.ShadeColor.B")},
             [this](const float* v) { SetRefractShadeColor(v[0], v[1], v[2]); });
    BindReflectionKeys();
    BindProjectionKeys();
  }
  if (m_bLightSourceSpecular) BindSpecularKeys();
  BindKeys({Key("ClipPlaneShift")}, [this](const float* v) { SetClipPlaneShift(v[0]); });
}

void CWaterfallPond::BindBumpKeys() {
  const std::string coord = Key("Bump.TexCoord.");
  const char* const speeds[3][2] = {
      {"Displ_X", "Displ_Y"}, {"Displ_2X", "Displ_2Y"}, {"Displ_3X", "Displ_3Y"}};
  // Defaults go in before any handler is bound below, so the keys exist when BindKeys reads them.
  for (int k = 0; k < 3; ++k) {
    Default(coord + speeds[k][0], 0.1f);
    Default(coord + speeds[k][1], 0.1f);
  }
  Default(coord + "Tile", 5.0f);
  Default(coord + "Correction_X", 0.5f);
  Default(coord + "Correction_Y", 0.5f);
  // Only the keys of the quality in force are given defaults and bound; with m_nLowQuality set,
  // the minimum is read from "Bump.Attenuation_LowQuality.Min".
  const std::string attenuation =
      Key(m_nLowQuality ? "Bump.Attenuation_LowQuality." : "Bump.Attenuation_HiQuality.");
  Default(attenuation + "Min", 0.0f);
  Default(attenuation + "Max", 100000.0f);

  // The layer index is captured by value, since the loop variable is gone when a handler runs: k =
  // 1 binds Displ_2X and Displ_2Y and later calls SetBumpSpeed(1, x, y).
  for (int k = 0; k < 3; ++k)
    BindKeys({coord + speeds[k][0], coord + speeds[k][1]},
             [this, k](const float* v) { SetBumpSpeed(k, v[0], v[1]); });
  BindKeys({coord + "Tile"}, [this](const float* v) { SetBumpTile(v[0]); });
  BindKeys({coord + "Correction_X", coord + "Correction_Y"},
           [this](const float* v) { SetBumpCorrection(v[0], v[1]); });
  // Minimum and maximum have separate handlers, and each takes the other half from the pond when
  // it runs. A new minimum of 10 with a stored maximum of 100000 gives SetBumpAttenuation(10,
  // 100000).
  BindKeys({attenuation + "Min"},
           [this](const float* v) { SetBumpAttenuation(v[0], m_fBumpAttenuationMax); });
  BindKeys({attenuation + "Max"},
           [this](const float* v) { SetBumpAttenuation(m_fBumpAttenuationMin, v[0]); });
}

// These names are used without Key, so ponds with different prefixes on the same tree share one
// fog density and colour.
void CWaterfallPond::BindFogKeys() {
  Default("Fog.WaterDensity", 0.00001f);
  Default("Fog.ColorR", 1.0f);
  Default("Fog.ColorG", 0.0f);
  Default("Fog.ColorB", 0.0f);
  BindKeys({"Fog.WaterDensity"}, [this](const float* v) { SetFogDensity(v[0]); });
  BindKeys({"Fog.ColorR", "Fog.ColorG", "Fog.ColorB"},
           [this](const float* v) { SetFogColor(v[0], v[1], v[2]); });
}

void CWaterfallPond::BindFrothKeys() {
  Default(Key("Froth.Width"), 512.0f);
  Default(Key("Froth.Height"), 512.0f);
  Default(Key("Froth.Camera.ShiftX"), 0.0f);
  Default(Key("Froth.Camera.ShiftY"), 0.0f);
  // Size and shift are just stored in the pond; nothing is rebuilt when they change.
  BindKeys({Key("Froth.Width"), Key("Froth.Height")}, [this](const float* v) {
    m_fFrothWidth = v[0];
    m_fFrothHeight = v[1];
  });
  BindKeys({Key("Froth.Camera.ShiftX"), Key("Froth.Camera.ShiftY")}, [this](const float* v) {
    m_fFrothShiftX = v[0];
    m_fFrothShiftY = v[1];
  });
}

void CWaterfallPond::BindDiffuseKeys() {
  Default(Key("Diffuse.Texture.Tiling_X"), 1.0f);
  Default(Key("Diffuse.Texture.Tiling_Y"), 1.0f);
  Default(Key("Diffuse.Texture.Speed_X"), 0.0f);
  Default(Key("Diffuse.Texture.Speed_Y"), 0.0f);
  Default(Key("Diffuse.Alpha"), 0.7f);
  // Tiling, speed and alpha stay in members here, with no setter call.
  BindKeys({Key("Diffuse.Texture.Tiling_X"), Key("Diffuse.Texture.Tiling_Y")},
           [this](const float* v) { m_vDiffuseTiling = D3DXVECTOR2(v[0], v[1]); });
  BindKeys({Key("Diffuse.Texture.Speed_X"), Key("Diffuse.Texture.Speed_Y")},
           [this](const float* v) { m_vDiffuseSpeed = D3DXVECTOR2(v[0], v[1]); });
  BindKeys({Key("Diffuse.Alpha")}, [this](const float* v) { m_fDiffuseAlpha = v[0]; });
}

void CWaterfallPond::BindRefractionKeys() {
  Default(Key("Refraction.Intensity"), 0.2f);
  Default(Key("Refraction.DepthFactor"), 0.0002f);
  Default(Key("Refraction.FogColor.R"), 0.0f);
  Default(Key("Refraction.FogColor.G"), 1.0f);
  Default(Key("Refraction.FogColor.B"), 0.0f);
  Default(Key("Refraction.FogColor.A"), 1.0f);
  Default(Key("Refraction.ShadeColor.R"), 0.0f);
  Default(Key("Refraction.ShadeColor.G"), 1.0f);
  Default(Key("Refraction.ShadeColor.B"), 0.0f);
  BindKeys({Key("Refraction.Intensity")}, [this](const float* v) { SetRefractIntensity(v[0]); });
  // Unlike the intensity, the depth factor is stored directly in its member.
  BindKeys({Key("Refraction.DepthFactor")}, [this](const float* v) { m_fDepthFactor = v[0]; });
  BindKeys({Key("Refraction.FogColor.R"), Key("Refraction.FogColor.G"), Key("Refraction.FogColor.B")},
           [this](const float* v) { SetRefractFogColorVector(v[0], v[1], v[2], 1.0f); });
  BindKeys({Key("Refraction.Attenuation")}, [this](const float* v) { SetRefractAttenuation(v[0]); });
}

void CWaterfallPond::BindReflectionKeys() {
  Default(Key("Reflection.Intensity"), 0.1f);
  Default(Key("Reflection.FresnelPow"), 3.0f);
  Default(Key("Reflection.Color.R"), 1.0f);
  Default(Key("Reflection.Color.G"), 0.0f);
  Default(Key("Reflection.Color.B"), 0.0f);
  Default(Key("Reflection.Color.A"), 1.0f);
  Default(Key("Reflection.Contrast"), 1.0f);
  Default(Key("Reflection.Brightness"), 1.0f);
  Default(Key("Reflection.PlanarVsCubemapFactor"), 2.0f);
  BindKeys({Key("Reflection.Intensity")}, [this](const float* v) { SetReflectIntensity(v[0]); });
  BindKeys({Key("Reflection.FresnelPow")}, [this](const float* v) { SetFresnelPower(v[0]); });
  // The three channels form one group, so a change to one of them passes the whole colour on.
  BindKeys({Key("Reflection.Color.R"), Key("Reflection.Color.G"), Key("Reflection.Color.B")},
           [this](const float* v) { SetReflectShadeColor(v[0], v[1], v[2]); });
  BindKeys({Key("Reflection.Contrast")}, [this](const float* v) { SetReflectionContrast(v[0]); });
  BindKeys({Key("Reflection.Brightness")}, [this](const float* v) { SetReflectionBrightness(v[0]); });
  BindKeys({Key("Reflection.PlanarVsCubemapFactor")},
           [this](const float* v) { SetPlanarVsCubemapFactor(v[0]); });
}

void CWaterfallPond::BindProjectionKeys() {
  // One list serves both the defaults and the binding, so the two cannot drift apart; its order is
  // the order of the x, y, z and w arguments.
  const std::vector<std::string> names = {Key("ProjectionScale.X"), Key("ProjectionScale.Y"),
                                          Key("ProjectionScale.Z"), Key("ProjectionScale.W")};
  for (const std::string& name : names) Default(name, 1.0f);
  BindKeys(names, [this](const float* v) { SetProjectionScale(v[0], v[1], v[2], v[3]); });
}

void CWaterfallPond::BindSpecularKeys() {
  Default(Key("Specular.Power"), 40.0f);
  Default(Key("Specular.Level"), 2.0f);
  Default(Key("Specular.Intensity"), 1.0f);
  // Power, level and intensity travel together because SetSpecular takes all three at once.
  BindKeys({Key("Specular.Power"), Key("Specular.Level"), Key("Specular.Intensity")},
           [this](const float* v) { SetSpecular(v[0], v[1], v[2]); });
}
