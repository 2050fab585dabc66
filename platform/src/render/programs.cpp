/*
 * Builds the GLSL vertex and fragment stages for a pipeline state, links them and keeps the
 * program in a map under the raw bytes of its key. Get looks in the last key, then in the map, and
 * only on a miss generates the sources and calls Link. A PipelineKey gives two fixed-function
 * stages; a ShaderKey wraps translated shader bodies and fills a stage that has no shader from its
 * fixed part. Both kinds of stage therefore have to agree on the names and types of the varyings.
 * Failures are kept too, so a broken source is compiled once and later lookups return null until
 * Forget drops the entry.
 */
#include "render/programs.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "render/gl.h"
#include "shader/token_glsl.h"

namespace layer {
namespace render {

using ::shader::VaryingName;

namespace {

std::string N(int i) { return std::to_string(i); }

// Projected coordinates: divided by their last component, the count-th (D3DTTFF_COUNTn).
std::string Projected(const std::string& coords, uint8_t count) {
  // The whole vector is divided and callers take .xy afterwards. Count 3 on v_tc0 gives "(v_tc0 /
  // v_tc0.z)"; a count of 2 or less divides by y.
  return "(" + coords + " / " + coords + "." + (count >= 4 ? "w" : count == 3 ? "z" : "y") + ")";
}

// A texture-stage argument with its modifiers, as a vec4 expression.
std::string Arg(uint8_t code) {
  // The names are locals and uniforms of the fixed-function fragment main(), so the text compiles
  // only there. Modifiers stack: a texture argument with both flags becomes "(vec4(1.0) -
  // tex.aaaa)". An unlisted selector reads as zero.
  std::string v;
  switch (code & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE:
      v = "diffuse";
      break;
    case D3DTA_CURRENT:
      v = "current";
      break;
    case D3DTA_TEXTURE:
      v = "tex";
      break;
    case D3DTA_TFACTOR:
      v = "u_textureFactor";
      break;
    case D3DTA_SPECULAR:
      v = "specular";
      break;
    case D3DTA_TEMP:
      v = "temp";
      break;
    case D3DTA_CONSTANT:
      v = "stageConstant";
      break;
    default:
      v = "vec4(0.0)";
  }
  if (code & D3DTA_ALPHAREPLICATE) v = v + ".aaaa";
  if (code & D3DTA_COMPLEMENT) v = "(vec4(1.0) - " + v + ")";
  return v;
}

// The result of an operation over arguments a0, a1, a2 (vec4 names) in channels `c` ("rgb" or "a").
std::string Op(uint8_t op, const std::string& c) {
  // The text comes back without outer parentheses or clamping, since FragmentSource puts it as the
  // first argument of clamp(). MODULATE2X for "rgb" yields "a1.rgb * a2.rgb * 2.0".
  const std::string a0 = "a0." + c, a1 = "a1." + c, a2 = "a2." + c;
  switch (op) {
    case D3DTOP_SELECTARG1:
      return a1;
    case D3DTOP_SELECTARG2:
      return a2;
    case D3DTOP_MODULATE:
      return a1 + " * " + a2;
    case D3DTOP_MODULATE2X:
      return a1 + " * " + a2 + " * 2.0";
    case D3DTOP_MODULATE4X:
      return a1 + " * " + a2 + " * 4.0";
    case D3DTOP_ADD:
      return a1 + " + " + a2;
    case D3DTOP_ADDSIGNED:
      return a1 + " + " + a2 + " - 0.5";
    case D3DTOP_ADDSIGNED2X:
      return "(" + a1 + " + " + a2 + " - 0.5) * 2.0";
    case D3DTOP_SUBTRACT:
      return a1 + " - " + a2;
    case D3DTOP_ADDSMOOTH:
      return a1 + " + " + a2 + " - " + a1 + " * " + a2;
    case D3DTOP_BLENDDIFFUSEALPHA:
      // The blend operations weigh a1 by the alpha and a2 by the rest: alpha 1 gives a1, alpha 0
      // gives a2.
      return "mix(" + a2 + ", " + a1 + ", diffuse.a)";
    case D3DTOP_BLENDTEXTUREALPHA:
      return "mix(" + a2 + ", " + a1 + ", tex.a)";
    case D3DTOP_BLENDFACTORALPHA:
      return "mix(" + a2 + ", " + a1 + ", u_textureFactor.a)";
    case D3DTOP_BLENDTEXTUREALPHAPM:
      return a1 + " + " + a2 + " * (1.0 - tex.a)";
    case D3DTOP_BLENDCURRENTALPHA:
      return "mix(" + a2 + ", " + a1 + ", current.a)";
    case D3DTOP_PREMODULATE:
      return a1;
    case D3DTOP_MODULATEALPHA_ADDCOLOR:
      // These four mix colour with the alpha of a1, which has no meaning in the alpha channel;
      // there they pass a1 through.
      return c == "a" ? a1 : a1 + " + a1.a * " + a2;
    case D3DTOP_MODULATECOLOR_ADDALPHA:
      return c == "a" ? a1 : a1 + " * " + a2 + " + a1.a";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR:
      return c == "a" ? a1 : "(1.0 - a1.a) * " + a2 + " + " + a1;
    case D3DTOP_MODULATEINVCOLOR_ADDALPHA:
      return c == "a" ? a1 : "(vec3(1.0) - " + a1 + ") * " + a2 + " + a1.a";
    case D3DTOP_DOTPRODUCT3:
      // Subtracting 0.5 from both sides and multiplying by 4 equals expanding each component from
      // 0..1 to -1..1. Two arguments of (0.5, 0.5, 1.0) give 0.25 * 4 = 1. The vec3 constructor
      // spreads the scalar over the colour, while the alpha form stays a float.
      return (c == "a" ? std::string("") : std::string("vec3")) +
             "(clamp(dot(a1.rgb - 0.5, a2.rgb - 0.5) * 4.0, 0.0, 1.0))";
    case D3DTOP_MULTIPLYADD:
      return a0 + " + " + a1 + " * " + a2;
    case D3DTOP_LERP:
      return "mix(" + a2 + ", " + a1 + ", " + a0 + ")";
    default:  // bump mapping stages pass the current colour on
      return "current." + c;
  }
}

// Returns 1 for no fog and 0 for full fog; a formula other than 1 to 3 leaves 1. With formula 3, y
// = 100 and w = 0.02, a distance of 75 gives 0.5. The text uses FOG_FORMULA and u_fogParams, so it
// has to be appended after both are declared.
const char* kFogFactor =
    "float FogFactor(float d) {\n"
    "  float f = 1.0;\n"
    "  if (FOG_FORMULA == 3) f = (u_fogParams.y - d) * u_fogParams.w;\n"
    "  else if (FOG_FORMULA == 1) f = exp(-u_fogParams.z * d);\n"
    "  else if (FOG_FORMULA == 2) { float e = u_fogParams.z * d; f = exp(-e * e); }\n"
    "  return clamp(f, 0.0, 1.0);\n"
    "}\n";

// Blends `colour` towards the fog colour: table fog (mode 2) from the eye distance, else the vertex's factor.
std::string Fog(uint8_t mode, const std::string& colour) {
  if (!mode) return "";
  const std::string factor = mode == 2 ? "FogFactor(v_eyeDistance)" : "clamp(v_fog, 0.0, 1.0)";
  // A factor of 1 keeps the colour and 0 replaces it with the fog colour. Alpha is left alone, so
  // fog does not influence the alpha test.
  return "  " + colour + ".rgb = mix(u_fogColor.rgb, " + colour + ".rgb, " + factor + ");\n";
}

// Discards the pixel when the alpha of `colour` fails the alpha test `func` (0 off).
std::string AlphaTest(uint8_t func, const std::string& colour) {
  // Indexed by the D3DCMP value. Entries 0, 1 and 8 are placeholders which the checks below keep
  // out of the generated text.
  static const char* kCompare[] = {"false", "false", "<", "==", "<=", ">", "!=", ">=", "true"};
  if (func < 1 || func >= 8) return "";
  // Alpha is rounded to a whole step of 0..255 before comparing, so equality tests work: 0.5
  // becomes floor(127.5 + 0.5) = 128. u_alphaRef must be on the same scale.
  std::string s = "  float alpha = floor(clamp(" + colour + ".a, 0.0, 1.0) * 255.0 + 0.5);\n";
  // Needs its own branch, because the table's "false" would not form a valid comparison.
  if (func == D3DCMP_NEVER) return s + "  discard;\n";
  return s + "  if (!(alpha " + kCompare[func] + " u_alphaRef)) discard;\n";
}

// Opening of both fixed-function stages. The #version line must stay first, and the SHADE and
// FOG_FORMULA macros must precede the declarations and the fog function that use them.
std::string Header(const PipelineKey& k) {
  std::string s = "#version 450 core\n";
  s += "#define FOG_FORMULA " + N(k.fogFormula) + "\n";
  s += k.flat ? "#define SHADE flat\n" : "#define SHADE\n";
  // GL samples pixels at half-integer centres, the platform at integer ones: positions move by half
  // a pixel. Rows count downwards here, so GL's tie rule for edges through a centre is the
  // platform's upside down; a further 1/256 of a pixel (the rasteriser's subpixel step) upwards
  // keeps the platform's top-left rule.
  s += "const vec2 kCentre = vec2(0.5, 0.5 - 1.0 / 256.0);\n";
  return s;
}

// Returns a shader object the caller must delete, or 0 after printing the log and the source. The
// failed object is deleted here, so 0 leaves nothing to clean up.
GLuint Compile(GLenum type, const std::string& source) {
  GLuint shader = glCreateShader(type);
  const char* text = source.c_str();
  glShaderSource(shader, 1, &text, nullptr);
  glCompileShader(shader);
  GLint ok = 0;
  glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[2048] = {};
    glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
    std::fprintf(stderr, "Direct3D device: GLSL failed to compile: %s\n%s\n", log, source.c_str());
    glDeleteShader(shader);
    return 0;
  }
  return shader;
}

}  // namespace

// The text depends on the key alone, which is what allows the program to be cached by it. Uniforms
// are declared whether or not the key needs them; those the linker drops get location -1, which
// UniformValues::Changed turns away.
std::string Programs::VertexSource(const PipelineKey& k) {
  std::string s = Header(k);
  s +=
      "layout(location = 0) in vec4 a_position;\n"
      "layout(location = 1) in vec3 a_normal;\n"
      "layout(location = 2) in vec4 a_diffuse;\n"
      "layout(location = 3) in vec4 a_specular;\n"
      "layout(location = 4) in float a_pointSize;\n";
  for (int i = 0; i < 8; ++i) s += "layout(location = " + N(kTexCoord0 + i) + ") in vec4 a_tc" + N(i) + ";\n";
  s +=
      "uniform mat4 u_worldViewProj, u_worldView, u_normalMatrix, u_world;\n"
      "uniform vec4 u_screen;\n"
      "uniform vec2 u_pixelShift;\n"
      "uniform vec4 u_materialDiffuse, u_materialAmbient, u_materialSpecular, u_materialEmissive;\n"
      "uniform float u_power;\n"
      "uniform vec4 u_globalAmbient;\n"
      "uniform vec4 u_lightDiffuse[8], u_lightSpecular[8], u_lightAmbient[8], u_lightPosition[8],\n"
      "     u_lightDirection[8], u_lightAttenuation[8], u_lightSpot[8];\n"
      "uniform mat4 u_textureMatrix[8];\n"
      "uniform vec4 u_fogParams;\n"
      "uniform vec4 u_clipPlane[6];\n"
      "uniform vec4 u_pointParams;\n"
      "uniform vec3 u_pointScale;\n"
      "SHADE out vec4 v_diffuse;\n"
      "SHADE out vec4 v_specular;\n"
      "out vec4 v_tc0, v_tc1, v_tc2, v_tc3, v_tc4, v_tc5, v_tc6, v_tc7;\n"
      "out float v_fog;\n"
      "out float v_eyeDistance;\n";
  s += kFogFactor;
  s += "void main() {\n";
  // A vertex without colours counts as white diffuse and zero specular, so unlit geometry shows
  // its texture unchanged under a modulate.
  s += "  vec4 diffuseIn = " + std::string(k.hasDiffuse ? "a_diffuse" : "vec4(1.0)") + ";\n";
  s += "  vec4 specularIn = " + std::string(k.hasSpecular ? "a_specular" : "vec4(0.0)") + ";\n";
  s += "  vec4 eye = vec4(0.0, 0.0, 0.0, 1.0);\n  vec3 normal = vec3(0.0);\n";
  if (k.transformed) {
    // Screen-space vertices carry the reciprocal of w; zero is taken as 1 to avoid the division.
    // Pixel positions map to -1..1 with y flipped: x = 319.5 on a 640 wide screen at origin 0
    // gives 320 / 640 * 2 - 1 = 0. Multiplying by w cancels GL's later division but keeps the
    // interpolation perspective-correct.
    s +=
        "  float w = a_position.w != 0.0 ? 1.0 / a_position.w : 1.0;\n"
        "  vec2 ndc = (a_position.xy + kCentre - u_screen.xy) / u_screen.zw * vec2(2.0, -2.0) + vec2(-1.0, 1.0);\n"
        "  gl_Position = vec4(ndc * w, a_position.z * w, w);\n"
        "  eye = vec4(0.0, 0.0, w, 1.0);\n";
  } else {
    // The shift is multiplied by clip.w so that it is the same on screen at any depth once GL has
    // divided by w.
    s +=
        "  vec4 clip = u_worldViewProj * a_position;\n"
        "  clip.xy += u_pixelShift * clip.w;\n"
        "  gl_Position = clip;\n"
        "  eye = u_worldView * a_position;\n";
    // Without a normal the zero vector stays, and lights then add ambient only. The length test
    // keeps normalize() from a zero vector, whose result is undefined.
    if (k.hasNormal) {
      s += "  normal = mat3(u_normalMatrix) * a_normal;\n";
      if (k.normalize) s += "  if (dot(normal, normal) > 0.0) normal = normalize(normal);\n";
    }
    // Bit i of the mask switches plane i, so a mask of 5 writes distances 0 and 2. The planes here
    // are in world space, unlike those used with a vertex shader.
    for (int i = 0; i < 6; ++i)
      if (k.clipPlanes & (1 << i)) s += "  gl_ClipDistance[" + N(i) + "] = dot(u_world * a_position, u_clipPlane[" + N(i) + "]);\n";
  }
  // Range fog measures the true distance, plain fog the depth: an eye position of (3, 0, 4) gives
  // 5 or 4. Screen-space vertices have eye.z set to w, so their depth is w.
  s += "  v_eyeDistance = " + std::string(k.rangeFog && !k.transformed ? "length(eye.xyz)" : "abs(eye.z)") + ";\n";
  if (k.lighting && !k.transformed) {
    // A vertex colour is used when the key asks for it and the vertex has it; otherwise the
    // material colour stands in, not the white or zero default of diffuseIn and specularIn.
    auto source = [&](uint8_t src, const char* material) -> std::string {
      if (k.colorVertex && src == D3DMCS_COLOR1 && k.hasDiffuse) return "a_diffuse";
      if (k.colorVertex && src == D3DMCS_COLOR2 && k.hasSpecular) return "a_specular";
      return material;
    };
    s += "  vec4 md = " + source(k.diffuseSource, "u_materialDiffuse") + ";\n";
    s += "  vec4 ma = " + source(k.ambientSource, "u_materialAmbient") + ";\n";
    s += "  vec4 ms = " + source(k.specularSource, "u_materialSpecular") + ";\n";
    s += "  vec4 me = " + source(k.emissiveSource, "u_materialEmissive") + ";\n";
    s += "  vec3 ambient = u_globalAmbient.rgb, lit = vec3(0.0), shine = vec3(0.0);\n";
    s += std::string("  vec3 toEye = ") + (k.localViewer ? "normalize(-eye.xyz)" : "vec3(0.0, 0.0, -1.0)") + ";\n";
    // The first zero type ends the list, so active lights must be packed at the front: types {3,
    // 0, 1} light with the first alone. The uniform arrays hold eight entries, which kMaxLights
    // must not exceed.
    for (int i = 0; i < kMaxLights && k.lightTypes[i]; ++i) {
      const std::string I = "[" + N(i) + "]";
      // Each light gets its own GLSL block, so L, att and the other locals can be declared again
      // for the next one.
      s += "  {\n    vec3 L; float att = 1.0;\n";
      if (k.lightTypes[i] == D3DLIGHT_DIRECTIONAL) {
        s += "    L = -u_lightDirection" + I + ".xyz;\n";
      } else {
        // The w of the light position is its range, beyond which the light contributes nothing.
        // Attenuation (1, 0, 0.25) at distance 2 gives 1 / (1 + 0.25 * 4) = 0.5. The other guards
        // cover a vertex exactly at the light and a zero denominator.
        s += "    vec3 d = u_lightPosition" + I + ".xyz - eye.xyz; float dist = length(d);\n"
             "    L = dist > 0.0 ? d / dist : vec3(0.0, 0.0, 1.0);\n"
             "    vec3 a = u_lightAttenuation" + I + ".xyz;\n"
             "    att = dist <= u_lightPosition" + I + ".w ? 1.0 / max(a.x + a.y * dist + a.z * dist * dist, 1e-6) : 0.0;\n";
        if (k.lightTypes[i] == D3DLIGHT_SPOT)
          s += "    float rho = dot(-L, u_lightDirection" + I + ".xyz);\n"
               "    vec4 sp = u_lightSpot" + I + ";\n"
               "    att *= rho > sp.x ? 1.0 : rho <= sp.y ? 0.0 : pow(clamp((rho - sp.y) / max(sp.x - sp.y, 1e-6), 0.0, 1.0), sp.z);\n";
      }
      // Ambient is added even when the surface faces away. The highlight needs both a facing
      // surface and a positive power, which also keeps pow() from the undefined case of zero to
      // the power zero.
      s += "    float nl = max(dot(normal, L), 0.0);\n"
           "    ambient += att * u_lightAmbient" + I + ".rgb;\n"
           "    lit += att * nl * u_lightDiffuse" + I + ".rgb;\n"
           "    if (nl > 0.0 && u_power > 0.0) shine += att * pow(max(dot(normal, normalize(L + toEye)), 0.0), u_power) * u_lightSpecular" + I + ".rgb;\n"
           "  }\n";
    }
    // Alpha comes from the diffuse source alone, untouched by the lights. The specular alpha is
    // still the vertex's own, as it may carry a fog factor.
    s += "  v_diffuse = clamp(vec4(me.rgb + ma.rgb * ambient + md.rgb * lit, md.a), 0.0, 1.0);\n"
         "  v_specular = clamp(vec4(ms.rgb * shine, specularIn.a), 0.0, 1.0);\n";
  } else {
    s += "  v_diffuse = diffuseIn;\n  v_specular = specularIn;\n";
  }
  // Mode 1 computes the factor per vertex; mode 3 takes it from the specular alpha, or 1 (no fog)
  // without one. Mode 2 writes 1 here because the fragment stage works from v_eyeDistance instead.
  if (k.fogMode == 1) s += "  v_fog = FogFactor(v_eyeDistance);\n";
  else if (k.fogMode == 3) s += std::string("  v_fog = ") + (k.hasSpecular ? "a_specular.a" : "1.0") + ";\n";
  else s += "  v_fog = 1.0;\n";
  // Texture coordinates of each stage: a vertex set (missing components 1 then 0) or generated.
  if (k.hasNormal || k.stageCount) {
    // Declared as soon as there is a stage, since generated coordinates 3 and 4 read it. A zero
    // normal makes reflect() return the incident vector unchanged.
    s += "  vec3 reflection = reflect(" + std::string(k.localViewer ? "normalize(eye.xyz)" : "vec3(0.0, 0.0, 1.0)") +
         ", normal.xyz);\n";
  }
  for (int i = 0; i < k.stageCount; ++i) {
    const PipelineKey::Stage& st = k.stages[i];
    std::string tc;
    switch (st.coordGen) {
      case 1:
        tc = "vec4(normal, 1.0)";
        break;
      case 2:
        tc = "vec4(eye.xyz, 1.0)";
        break;
      case 3:
        tc = "vec4(reflection, 1.0)";
        break;
      case 4:
        // Sphere mapping: a reflection of (0, 0, 1) lands at the centre (0.5, 0.5), and (1, 0, 0)
        // at about (0.85, 0.5). The 1e-6 avoids dividing by zero for (0, 0, -1).
        tc = "vec4(reflection.xy / (2.0 * length(reflection + vec3(0.0, 0.0, 1.0)) + 1e-6) * vec2(1.0, -1.0) + 0.5, 0.0, 1.0)";
        break;
      default: {
        // The mask keeps the set within the eight declared attributes a_tc0 to a_tc7.
        const int set = st.coordIndex & 7;
        const std::string a = "a_tc" + N(set);
        // The 1 after the last given component lets a texture matrix translate: (u, v) becomes (u,
        // v, 1, 0), so the matrix's third column is added in full. A set the vertex lacks reads as
        // zero.
        switch (k.coordCount[set]) {
          case 1: tc = "vec4(" + a + ".x, 1.0, 0.0, 0.0)"; break;
          case 2: tc = "vec4(" + a + ".xy, 1.0, 0.0)"; break;
          case 3: tc = "vec4(" + a + ".xyz, 1.0)"; break;
          case 4: tc = a; break;
          default: tc = "vec4(0.0)";
        }
      }
    }
    // The matrix is indexed by stage, not by coordinate set, so two stages can transform the same
    // set differently. Screen-space vertices skip it.
    if (st.transformCount && !k.transformed) tc = "u_textureMatrix[" + N(i) + "] * " + tc;
    s += "  v_tc" + N(i) + " = " + tc + ";\n";
  }
  // Size falls with the root of a quadratic in the distance: with scale factors (0, 0, 1),
  // distance 10, x = 1 and w = 600 the size is 600 / 10 = 60 before the clamp to y..z. The lower
  // bound of 1e-6 protects inversesqrt().
  if (k.pointScale && !k.transformed)
    s += "  float de = length(eye.xyz);\n"
         "  gl_PointSize = clamp(u_pointParams.w * u_pointParams.x * inversesqrt(max(u_pointScale.x + u_pointScale.y * de + u_pointScale.z * de * de, 1e-6)), u_pointParams.y, u_pointParams.z);\n";
  else
    s += std::string("  gl_PointSize = clamp(") + (k.hasPointSize ? "a_pointSize" : "u_pointParams.x") +
         ", u_pointParams.y, u_pointParams.z);\n";
  s += "}\n";
  return s;
}

// Runs the texture stages in order over shared locals: current and temp carry colours, while bump
// and luminance carry the result of a bump stage to a later one. Specular, fog and the alpha test
// follow the last stage.
std::string Programs::FragmentSource(const PipelineKey& k) {
  std::string s = Header(k);
  for (int i = 0; i < k.stageCount; ++i) {
    // Here 3 means a volume texture, 2 a cube and other non-zero values a 2D texture; 0 declares
    // no sampler. SamplerFunctions uses a different numbering, so the values must not be
    // exchanged. Stage i samples from unit i.
    const uint8_t t = k.stages[i].texture;
    if (t)
      s += "layout(binding = " + N(i) + ") uniform " + (t == 3 ? "sampler3D" : t == 2 ? "samplerCube" : "sampler2D") +
           " s" + N(i) + ";\n";
  }
  s +=
      "uniform vec4 u_textureFactor;\n"
      "uniform vec4 u_stageConstant[8];\n"
      "uniform vec4 u_bumpMatrix[8];\n"
      "uniform vec2 u_bumpLuminance[8];\n"
      "uniform vec4 u_fogColor;\n"
      "uniform vec4 u_fogParams;\n"
      "uniform float u_alphaRef;\n"
      "SHADE in vec4 v_diffuse;\n"
      "SHADE in vec4 v_specular;\n"
      "in vec4 v_tc0, v_tc1, v_tc2, v_tc3, v_tc4, v_tc5, v_tc6, v_tc7;\n"
      "in float v_fog;\n"
      "in float v_eyeDistance;\n"
      "layout(location = 0) out vec4 o0;\n"
      "layout(location = 1) out vec4 o1;\n"
      "layout(location = 2) out vec4 o2;\n"
      "layout(location = 3) out vec4 o3;\n";
  s += kFogFactor;
  s +=
      "void main() {\n"
      "  vec4 diffuse = v_diffuse, specular = v_specular;\n"
      "  vec4 current = diffuse, temp = vec4(0.0), tex = vec4(1.0), a0, a1, a2, stageConstant;\n"
      "  vec2 bump = vec2(0.0); float luminance = 1.0;\n";
  for (int i = 0; i < k.stageCount; ++i) {
    const PipelineKey::Stage& st = k.stages[i];
    const std::string I = N(i);
    s += "  // stage " + I + "\n  stageConstant = u_stageConstant[" + I + "];\n";
    // With point sprites the stages share the position within the point in place of their own
    // coordinates.
    std::string coords = k.pointSprite ? "vec4(gl_PointCoord, 0.0, 1.0)" : "v_tc" + I;
    if (st.texture == 2 || st.texture == 3) {
      // Cube and volume lookups divide by w whatever the transform count, and take no bump offset,
      // which has two components.
      s += "  tex = texture(s" + I + ", " + coords + ".xyz" + (st.projected ? " / " + coords + ".w" : "") + ");\n";
    } else if (st.texture == 1) {
      // The divisor follows the transform count, so a count of 3 divides by z. The bump offset is
      // added after the division.
      const std::string uv = (st.projected ? Projected(coords, st.transformCount) : coords) + ".xy";
      s += "  tex = texture(s" + I + ", " + uv + " + bump);\n";
    } else {
      // A stage without a texture reads white with the diffuse alpha: untextured geometry keeps its
      // colour and blends by its vertex alpha.
      s += "  tex = vec4(1.0, 1.0, 1.0, diffuse.a);\n";
    }
    // An offset serves one stage only. Clearing must come after the lookup that uses it and before
    // a bump stage sets the next one.
    s += "  bump = vec2(0.0);\n";
    if (st.colorOp == D3DTOP_BUMPENVMAP || st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE) {
      // The matrix is packed as x, y, z, w with u from x and z and v from y and w. With (0.1, 0,
      // 0, 0.1), a texel of (0.5, -0.25) shifts the next lookup by (0.05, -0.025).
      s += "  bump = vec2(dot(tex.rg, u_bumpMatrix[" + I + "].xz), dot(tex.rg, u_bumpMatrix[" + I + "].yw));\n";
      if (st.colorOp == D3DTOP_BUMPENVMAPLUMINANCE)
        s += "  luminance = clamp(tex.b * u_bumpLuminance[" + I + "].x + u_bumpLuminance[" + I + "].y, 0.0, 1.0);\n";
      // A bump stage writes no colour: current passes on untouched and the luminance waits for the
      // next ordinary stage.
      continue;
    }
    const std::string out = st.result == D3DTA_TEMP ? "temp" : "current";
    // Starting from current keeps its alpha when the alpha operation is disabled, even if the
    // result goes to temp. Working in r means the arguments still see the old current and temp.
    s += "  {\n    vec4 r = current;\n";
    s += "    a0 = " + Arg(st.colorArg[0]) + "; a1 = " + Arg(st.colorArg[1]) + "; a2 = " + Arg(st.colorArg[2]) + ";\n";
    s += "    r.rgb = clamp(" + Op(st.colorOp, "rgb") + ", 0.0, 1.0);\n";
    if (st.alphaOp != D3DTOP_DISABLE) {
      // The arguments are loaded again, since the alpha operation may name other sources than the
      // colour operation.
      s += "    a0 = " + Arg(st.alphaArg[0]) + "; a1 = " + Arg(st.alphaArg[1]) + "; a2 = " + Arg(st.alphaArg[2]) + ";\n";
      s += "    r.a = clamp(" + Op(st.alphaOp, "a") + ", 0.0, 1.0);\n";
    }
    // The dot product replaces whatever the alpha operation gave. It has to be copied before the
    // luminance scales the colour.
    if (st.colorOp == D3DTOP_DOTPRODUCT3) s += "    r.a = r.r;\n";
    // Used once, then back to 1 so that later stages are not dimmed again.
    s += "    r.rgb *= luminance; luminance = 1.0;\n";
    s += "    " + out + " = r;\n  }\n";
  }
  if (k.specularEnable) s += "  current.rgb = clamp(current.rgb + specular.rgb, 0.0, 1.0);\n";
  s += Fog(k.fogMode, "current");
  s += AlphaTest(k.alphaFunc, "current");
  // The four outputs get the same colour, so whichever draw buffers are bound receive it.
  s += "  o0 = current; o1 = current; o2 = current; o3 = current;\n}\n";
  return s;
}

namespace {

// The sampling functions of one sampler: plain, projected, biased, level and gradients.
std::string SamplerFunctions(const std::string& name, int binding, uint8_t type, int index, bool vertex) {
  // Type 3 is a cube and 4 a volume; others are sampled as 2D. The functions take a vec4 whatever
  // the type, so a shader body can call Tex0(c) without knowing what is bound, and the key's type
  // picks the swizzle.
  const char* glType = type == 3 ? "samplerCube" : type == 4 ? "sampler3D" : "sampler2D";
  const std::string c = type == 3 || type == 4 ? ".xyz" : ".xy";
  const std::string I = N(index);
  std::string s = "layout(binding = " + N(binding) + ") uniform " + glType + " " + name + ";\n";
  if (vertex) {
    // A vertex stage has no derivatives to choose a mip level from, so the plain lookup reads
    // level 0, and the projected and biased forms are left out.
    s += "vec4 Tex" + I + "(vec4 c) { return textureLod(" + name + ", c" + c + ", 0.0); }\n";
  } else {
    s += "vec4 Tex" + I + "(vec4 c) { return texture(" + name + ", c" + c + "); }\n";
    s += "vec4 TexProj" + I + "(vec4 c) { return texture(" + name + ", c" + c + " / c.w); }\n";
    s += "vec4 TexBias" + I + "(vec4 c) { return texture(" + name + ", c" + c + ", c.w); }\n";
  }
  s += "vec4 TexLod" + I + "(vec4 c) { return textureLod(" + name + ", c" + c + ", c.w); }\n";
  s += "vec4 TexGrad" + I + "(vec4 c, vec4 dx, vec4 dy) { return textureGrad(" + name + ", c" + c + ", dx" + c +
       ", dy" + c + "); }\n";
  return s;
}

// Tells which semantics need a varying of their own. The colours 0-1, texture coordinates 0-7,
// fog, position 0 and point size have fixed places; TEXCOORD8 or a normal, for example, does not.
bool IsExtraVarying(const ShaderCode::Semantic& s) {
  return !(s.usage == D3DDECLUSAGE_COLOR && s.index < 2) && !(s.usage == D3DDECLUSAGE_TEXCOORD && s.index < 8) &&
         s.usage != D3DDECLUSAGE_FOG && !(s.usage == D3DDECLUSAGE_POSITION && s.index == 0) &&
         s.usage != D3DDECLUSAGE_PSIZE;
}

// Must match the declarations in the fixed-function sources, because a ShaderKey may pair a shader
// with a fixed-function stage. Each line has to end in a newline: Varyings would otherwise wrap
// its position round to 0 and loop forever.
const char* kVaryings =
    "SHADE vec4 v_diffuse;\n"
    "SHADE vec4 v_specular;\n"
    "vec4 v_tc0, v_tc1, v_tc2, v_tc3, v_tc4, v_tc5, v_tc6, v_tc7;\n"
    "float v_fog;\n"
    "float v_eyeDistance;\n";

// The varyings block with `direction` ("in" or "out") before each.
std::string Varyings(const char* direction) {
  std::string s;
  std::string text = kVaryings;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end - at);
    // "SHADE vec4 v_diffuse;" becomes "SHADE out vec4 v_diffuse;", leaving the macro in front to
    // expand to flat or nothing.
    if (line.compare(0, 6, "SHADE ") == 0) s += "SHADE " + std::string(direction) + " " + line.substr(6) + "\n";
    else s += std::string(direction) + " " + line + "\n";
    at = end + 1;
  }
  return s;
}

}  // namespace

// Wraps a translated body, which supplies Run(), Epilogue() and the o_ registers read below.
// Declarations come before the body because it may refer to them.
std::string Programs::VertexSource(const ShaderKey& key, const ShaderCode& vs) {
  std::string s = "#version 450 core\n";
  s += key.flat ? "#define SHADE flat\n" : "#define SHADE\n";
  s += "uniform vec2 u_pixelShift;\nuniform vec4 u_pointParams;\nuniform vec4 u_clipPlane[6];\n";
  s += Varyings("out");
  for (const ShaderCode::Semantic& o : vs.outputs)
    if (IsExtraVarying(o)) s += "out vec4 " + VaryingName(o.usage, o.index) + ";\n";
  for (int i = 0; i < 4; ++i)
    if (vs.samplersUsed & (1u << i))
      s += SamplerFunctions("vs" + N(i), 17 + i, key.vertexSamplerTypes[i], i, true);
  s += vs.body;
  // Coordinates are zeroed before Run() so that those the shader leaves unwritten are not
  // undefined in the next stage. The o_ registers are read after Epilogue(), when they are final.
  s += "void main() {\n"
       "  v_tc0 = v_tc1 = v_tc2 = v_tc3 = v_tc4 = v_tc5 = v_tc6 = v_tc7 = vec4(0.0);\n"
       "  Run();\n"
       "  Epilogue();\n"
       "  gl_Position = o_pos;\n"
       "  gl_Position.xy += u_pixelShift * o_pos.w;\n"
       "  v_fog = o_fog.x;\n"
       "  v_eyeDistance = o_pos.w;\n";
  // With a vertex shader the clip planes are in clip space.
  for (int i = 0; i < 6; ++i)
    if (key.clipPlanes & (1 << i)) s += "  gl_ClipDistance[" + N(i) + "] = dot(o_pos, u_clipPlane[" + N(i) + "]);\n";
  s += std::string("  gl_PointSize = clamp(") + (vs.writesPointSize ? "o_pts.x" : "u_pointParams.x") +
       ", u_pointParams.y, u_pointParams.z);\n}\n";
  return s;
}

// A null `vs` means the fixed-function vertex stage, which writes no extra varyings.
std::string Programs::FragmentSource(const ShaderKey& key, const ShaderCode& ps, const ShaderCode* vs) {
  std::string s = "#version 450 core\n";
  s += key.flat ? "#define SHADE flat\n" : "#define SHADE\n";
  s += "#define FOG_FORMULA " + N(key.fogFormula) + "\n";
  s += "uniform vec4 u_bumpMatrix[8];\nuniform vec2 u_bumpLuminance[8];\n"
       "uniform vec4 u_fogColor;\nuniform vec4 u_fogParams;\nuniform float u_alphaRef;\n";
  s += Varyings("in");
  for (const ShaderCode::Semantic& in : ps.inputs) {
    if (!IsExtraVarying(in)) continue;
    bool written = false;
    if (vs)
      for (const ShaderCode::Semantic& o : vs->outputs) written |= o.usage == in.usage && o.index == in.index;
    const std::string name = VaryingName(in.usage, in.index);
    // An input that the vertex stage does not write becomes a plain global holding zero; as a real
    // input without a matching output it could make the link fail.
    s += written ? "in vec4 " + name + ";\n" : "vec4 " + name + " = vec4(0.0);\n";
  }
  for (int i = 0; i < 4; ++i) s += "layout(location = " + N(i) + ") out vec4 o" + N(i) + ";\n";
  for (int i = 0; i < 16; ++i)
    if (ps.samplersUsed & (1u << i)) s += SamplerFunctions("s" + N(i), i, key.samplerTypes[i], i, false);
  // A divisor count of zero in the key makes the function return its argument as it is; a count of
  // 3 makes it return (c / c.z).
  for (int i = 0; i < 8; ++i)
    if (ps.projectedStages & (1u << i))
      s += "vec4 Projected" + N(i) + "(vec4 c) { return " + (key.projected[i] ? Projected("c", key.projected[i]) : "c") +
           "; }\n";
  s += kFogFactor;
  s += ps.body;
  s += "void main() {\n  Run();\n  Epilogue();\n";
  // From version 3 on, pixel shaders apply fog themselves, so the fixed fog blend is for older
  // ones.
  if (ps.major < 3) s += Fog(key.fogMode, "o0");
  s += AlphaTest(key.alphaFunc, "o0");
  s += "}\n";
  return s;
}

Programs::~Programs() {
  // Entries of failed links hold name 0 and own no GL object. The context that made the programs
  // must be current.
  for (auto& entry : m_programs)
    if (entry.second->name) glDeleteProgram(entry.second->name);
}

// Returns true when the value must be sent, and already records it as sent, so the caller has to
// follow with the glUniform call. A different size counts as a change: 16 bytes kept and 32
// offered are sent again. Location -1, a uniform the program lacks, is refused.
bool UniformValues::Changed(int location, const void* data, size_t bytes) {
  if (location < 0) return false;
  if (static_cast<size_t>(location) >= m_values.size()) m_values.resize(static_cast<size_t>(location) + 1);
  std::vector<uint8_t>& kept = m_values[static_cast<size_t>(location)];
  if (kept.size() == bytes && std::memcmp(kept.data(), data, bytes) == 0) return false;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  kept.assign(p, p + bytes);
  return true;
}

// Keys are compared byte by byte, padding included, so they must be zeroed before being filled or
// equal states would miss each other. The returned pointer belongs to the map and lasts until
// Forget drops the entry or Programs is destroyed.
Program* Programs::Get(const PipelineKey& key) {
  if (m_last && m_lastKey.size() == sizeof key && std::memcmp(m_lastKey.data(), &key, sizeof key) == 0)
    return m_last;
  std::string& bytes = m_keyBytes;  // room kept from draw to draw
  bytes.assign(reinterpret_cast<const char*>(&key), sizeof key);
  auto it = m_programs.find(bytes);
  // An entry with name 0 is a link that failed earlier; null is returned without compiling again.
  Program* program = it != m_programs.end() ? (it->second->name ? it->second.get() : nullptr)
                                            : Link(bytes, VertexSource(key), FragmentSource(key));
  m_lastKey.assign(bytes);
  m_last = program;
  return program;
}

// Drops the programs built from the shaders with these serials. GL may hand out a deleted name
// again, so GlState has to be told through ProgramsDeleted, or it could skip binding a new program
// with the old name.
void Programs::Forget(const std::vector<uint64_t>& serials) {
  // Cleared first, because it may point at a program about to be erased.
  m_last = nullptr;
  for (auto it = m_programs.begin(); it != m_programs.end();) {
    bool gone = false;
    // Both key types share the map and are told apart by length alone, so their sizes must differ.
    // Entries of the other size refer to no shader and stay.
    if (it->first.size() == sizeof(ShaderKey)) {
      ShaderKey key;
      // Copied out because the string's bytes need not be aligned for a ShaderKey.
      std::memcpy(static_cast<void*>(&key), it->first.data(), sizeof key);
      for (uint64_t serial : serials) gone |= key.vertex == serial || key.pixel == serial;
    }
    if (gone) {
      if (it->second->name) glDeleteProgram(it->second->name);
      it = m_programs.erase(it);
    } else {
      ++it;
    }
  }
}

// A null shader selects the fixed-function stage. On a hit the shader code is not looked at, so
// the serials in the key must identify the code passed in.
Program* Programs::Get(const ShaderKey& key, const ShaderCode* vertex, const ShaderCode* pixel) {
  if (m_last && m_lastKey.size() == sizeof key && std::memcmp(m_lastKey.data(), &key, sizeof key) == 0)
    return m_last;
  std::string& bytes = m_keyBytes;  // room kept from draw to draw
  bytes.assign(reinterpret_cast<const char*>(&key), sizeof key);
  auto it = m_programs.find(bytes);
  Program* program = it != m_programs.end()
                         ? (it->second->name ? it->second.get() : nullptr)
                         : Link(bytes, vertex ? VertexSource(key, *vertex) : VertexSource(key.fixed),
                                pixel ? FragmentSource(key, *pixel, vertex) : FragmentSource(key.fixed));
  m_lastKey.assign(bytes);
  m_last = program;
  return program;
}

// Called on a miss; stores an entry whether or not the link succeeds. The fragment stage is not
// compiled when the vertex stage has failed.
Program* Programs::Link(const std::string& bytes, const std::string& vertex, const std::string& fragment) {
  auto program = std::make_unique<Program>();
  GLuint vs = Compile(GL_VERTEX_SHADER, vertex);
  GLuint fs = vs ? Compile(GL_FRAGMENT_SHADER, fragment) : 0;
  if (vs && fs) {
    GLuint p = glCreateProgram();
    glAttachShader(p, vs);
    glAttachShader(p, fs);
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (ok) {
      program->name = p;
    } else {
      char log[2048] = {};
      glGetProgramInfoLog(p, sizeof(log), nullptr, log);
      std::fprintf(stderr, "Direct3D device: program failed to link: %s\n", log);
      glDeleteProgram(p);
    }
  }
  // The program keeps attached shaders alive until it is deleted itself, so these handles can go
  // after a good link as well as a failed one.
  if (vs) glDeleteShader(vs);
  if (fs) glDeleteShader(fs);
  if (GLuint p = program->name) {
    // An array's plain name gives the location of its first element. Names the program does not
    // use give -1.
    auto at = [p](const char* name) { return glGetUniformLocation(p, name); };
    Program& g = *program;
    g.worldViewProj = at("u_worldViewProj");
    g.worldView = at("u_worldView");
    g.normalMatrix = at("u_normalMatrix");
    g.world = at("u_world");
    g.screen = at("u_screen");
    g.pixelShift = at("u_pixelShift");
    g.materialDiffuse = at("u_materialDiffuse");
    g.materialAmbient = at("u_materialAmbient");
    g.materialSpecular = at("u_materialSpecular");
    g.materialEmissive = at("u_materialEmissive");
    g.power = at("u_power");
    g.globalAmbient = at("u_globalAmbient");
    g.lightDiffuse = at("u_lightDiffuse");
    g.lightSpecular = at("u_lightSpecular");
    g.lightAmbient = at("u_lightAmbient");
    g.lightPosition = at("u_lightPosition");
    g.lightDirection = at("u_lightDirection");
    g.lightAttenuation = at("u_lightAttenuation");
    g.lightSpot = at("u_lightSpot");
    g.textureMatrix = at("u_textureMatrix");
    g.textureFactor = at("u_textureFactor");
    g.stageConstant = at("u_stageConstant");
    g.bumpMatrix = at("u_bumpMatrix");
    g.bumpLuminance = at("u_bumpLuminance");
    g.fogColor = at("u_fogColor");
    g.fogParams = at("u_fogParams");
    g.alphaRef = at("u_alphaRef");
    g.clipPlane = at("u_clipPlane");
    g.pointParams = at("u_pointParams");
    g.pointScale = at("u_pointScale");
    g.vc = at("vc");
    g.vi = at("vi");
    g.vb = at("vb");
    g.pc = at("pc");
    g.pi = at("pi");
    g.pb = at("pb");
  }
  // Taken before the move below empties `program`. The object itself stays at its address, so the
  // pointer remains good while the map grows.
  Program* result = program->name ? program.get() : nullptr;
  m_programs.emplace(bytes, std::move(program));
  return result;
}

}  // namespace render
}  // namespace layer
