// The program table and the seven GLSL programs. The sources are GLSL 1.10
// without a version line, which is what the ARB shader-object path accepts
// on every desktop driver, and each begins with the bone limit.
#include "render/shaders.h"

#include "platform/kuvo.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>

// Holds the bound program index, the object and terrain flags and a switch count that use_program
// raises. shaders_reset restores its defaults.
ShaderState shader_state;

// Uniform locations looked up once per program; -2 = not looked up yet.
enum { UNIFORM_NBONES, UNIFORM_BONE_C, UNIFORM_BONE_T, UNIFORM_BONE_R, UNIFORM_ENVMAT, UNIFORM_COUNT };
// Indexed by the enum above, and each slot caches one location per name.
static const char* const uniform_names[UNIFORM_COUNT] = {"nbones", "bone_c", "bone_t", "bone_r", "envmat"};

// Holds the GL handles of a program and its two stages, 0 when absent. uniforms holds cached
// locations: -2 means not yet asked, -1 means absent from the program.
struct ProgramSlot {
  GLhandleARB program, vertex, fragment;
  int uniforms[UNIFORM_COUNT];
};
// Indexed by the PROGRAM_ constants. Slot 0 is never built and stands for the fixed pipeline.
static ProgramSlot slots[PROGRAM_SLOTS];

// Begins every source. set_bone_uniforms uploads up to MAX_SHADER_BONES entries into uniform
// arrays of this size, so the two limits go together.
#define HEADER "#define MAX_BONE 10\n"

// Object programs 1-5 share the vertex stage: rest pose or four-bone skin.
#define OBJECT_VERTEX                                                             \
  "uniform int nbones;\n"                                                         \
  "uniform vec3 bone_c[MAX_BONE];\n"                                              \
  "uniform vec3 bone_t[MAX_BONE];\n"                                              \
  "uniform mat3 bone_r[MAX_BONE];\n"                                              \
  "varying vec3 normal;\n"                                                        \
  "varying vec3 tangent;\n"                                                       \
  "varying vec3 viewer;\n"                                                        \
  "varying vec3 light;\n"                                                         \
  "varying vec4 diffuse;\n"                                                       \
  "varying vec4 ambient;\n"                                                       \
  "vec3 skin_position;\n"                                                         \
  "vec3 skin_normal;\n"                                                           \
  "vec3 skin_tangent;\n"                                                          \
  "void add_bone(float w, float index) {\n"                                       \
  "  int b = int(clamp(index, 0.0, float(MAX_BONE - 1)) + 0.5);\n"                \
  "  mat3 r = bone_r[b];\n"                                                       \
  "  skin_position += w * (r * (gl_Vertex.xyz - bone_c[b]) + bone_t[b]);\n"       \
  "  skin_normal += w * (r * gl_Normal);\n"                                       \
  "  skin_tangent += w * (r * gl_MultiTexCoord1.xyz);\n"                          \
  "}\n"                                                                           \
  "vec3 unit(vec3 v) { return dot(v, v) > 0.0 ? normalize(v) : v; }\n"            \
  "void transform() {\n"                                                          \
  "  if (nbones > 0) {\n"                                                         \
  "    skin_position = vec3(0.0);\n"                                              \
  "    skin_normal = vec3(0.0);\n"                                                \
  "    skin_tangent = vec3(0.0);\n"                                               \
  "    vec4 w = gl_MultiTexCoord2;\n"                                             \
  "    vec4 i = gl_MultiTexCoord3;\n"                                             \
  "    add_bone(w.x, i.x);\n"                                                     \
  "    add_bone(w.y, i.y);\n"                                                     \
  "    add_bone(w.z, i.z);\n"                                                     \
  "    add_bone(w.w, i.w);\n"                                                     \
  "    vec4 p = vec4(skin_position, 1.0);\n"                                      \
  "    viewer = (gl_ModelViewMatrix * p).xyz;\n"                                  \
  "    normal = unit(gl_NormalMatrix * skin_normal);\n"                           \
  "    tangent = unit(gl_NormalMatrix * skin_tangent);\n"                         \
  "    gl_Position = gl_ModelViewProjectionMatrix * p;\n"                         \
  "  } else {\n"                                                                  \
  "    vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"                              \
  "    viewer = eye.xyz / eye.w;\n"                                               \
  "    normal = unit(gl_NormalMatrix * gl_Normal);\n"                             \
  "    tangent = unit(gl_NormalMatrix * gl_MultiTexCoord1.xyz);\n"                \
  "    gl_Position = gl_ModelViewProjectionMatrix * gl_Vertex;\n"                 \
  "  }\n"                                                                         \
  "  light = normalize(gl_LightSource[0].position.xyz);\n"                        \
  "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"                                       \
  "}\n"

// transform() skins with the same w·(R(p−c)+t) as skin_mesh, reading tangents, weights and indices
// from units 1 to 3. Ambient sums light 0's term and the global term, so its alpha can reach 2 and
// is capped at 1.
static const char lit_vertex[] = HEADER OBJECT_VERTEX
    "void main() {\n"
    "  transform();\n"
    "  diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"
    "  ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"
    "          + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"
    "  ambient.a = min(ambient.a, 1.0);\n"
    "}\n";

// Both colours come from gl_Color, which draw_reflective_pass sets. The reflection stages multiply
// the environment texel by it.
static const char env_vertex[] = HEADER OBJECT_VERTEX
    "void main() {\n"
    "  transform();\n"
    "  diffuse = gl_Color;\n"
    "  ambient = gl_Color;\n"
    "}\n";

// These must match the vertex stages' varyings by name and type for linking. tex keeps its default
// unit 0 because set_samplers never sets it.
#define FRAGMENT_INPUTS     \
  "uniform sampler2D tex;\n" \
  "varying vec3 normal;\n"   \
  "varying vec3 tangent;\n"  \
  "varying vec3 viewer;\n"   \
  "varying vec3 light;\n"    \
  "varying vec4 diffuse;\n"  \
  "varying vec4 ambient;\n"

// Per-pixel exponential fog over z / w of the fragment.
#define FOG                                                                    \
  "vec4 fogged(vec4 colour) {\n"                                               \
  "  float z = gl_FragCoord.z / gl_FragCoord.w;\n"                             \
  "  float f = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);\n" \
  "  colour.rgb = mix(gl_Fog.color.rgb, colour.rgb, f);\n"                     \
  "  return colour;\n"                                                         \
  "}\n"

// Light 0 is used as a direction, and viewer is the eye-space position, i.e. the ray from the eye
// at the origin. Specular is added after the texture so the base texture does not tint highlights.
// Faces turned from the light get neither diffuse nor specular.
#define LIGHTING                                                             \
  "vec4 lit_colour(vec3 n, vec3 specular, float exponent) {\n"               \
  "  float ndl = dot(n, light);\n"                                           \
  "  float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);\n"     \
  "  if (ndl < 0.0) {\n"                                                     \
  "    ndl = 0.0;\n"                                                         \
  "    rdl = 0.0;\n"                                                         \
  "  }\n"                                                                    \
  "  vec4 colour = vec4(ambient.rgb + diffuse.rgb * ndl, ambient.a);\n"      \
  "  colour *= texture2D(tex, gl_TexCoord[0].st);\n"                         \
  "  colour.rgb += specular * pow(rdl, exponent);\n"                         \
  "  return colour;\n"                                                       \
  "}\n"

// The tangent is made perpendicular to the normal before the bitangent is formed, so an
// interpolated tangent still gives an orthonormal basis. Map colours expand from 0..1 to −1..1, so
// (0.5, 0.5, 1) returns the unperturbed normal.
#define MAPPED_NORMAL                                                                  \
  "uniform sampler2D nmap;\n"                                                          \
  "vec3 mapped_normal() {\n"                                                           \
  "  vec3 n = normalize(normal);\n"                                                    \
  "  vec3 t = normalize(tangent - n * dot(n, tangent));\n"                             \
  "  vec3 b = cross(n, t);\n"                                                          \
  "  vec3 m = texture2D(nmap, gl_TexCoord[0].st).rgb * 2.0 - 1.0;\n"                   \
  "  return normalize(mat3(t, b, n) * m);\n"                                           \
  "}\n"

// The polar environment mapping of the CPU reflective pass: straight up in
// the middle, the horizon at radius 0.25.
#define REFLECTION                                                              \
  "uniform mat3 envmat;\n"                                                      \
  "vec4 reflection(vec3 n) {\n"                                                 \
  "  vec3 v = normalize(envmat * reflect(viewer, n));\n"                        \
  "  float h = length(v.xz);\n"                                                 \
  "  vec2 d = h > 0.0 ? v.xz / h : vec2(0.0);\n"                                \
  "  vec2 coordinate = d * acos(clamp(v.y, -1.0, 1.0)) * 0.15915494309189535 + 0.5;\n" \
  "  return texture2D(tex, coordinate) * diffuse;\n"                            \
  "}\n"

// The exponent is the material shininess, so the 0.125..128 clamp in set_material reaches the
// shader too.
static const char lit_fragment[] = HEADER FRAGMENT_INPUTS FOG LIGHTING
    "void main() {\n"
    "  vec3 specular = gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb;\n"
    "  gl_FragColor = fogged(lit_colour(normalize(normal), specular, gl_FrontMaterial.shininess));\n"
    "}\n";

// The reflection is worked per pixel from the eye-space view ray and the normal, then turned by
// envmat. Unlike the lit programs it applies no fog.
static const char env_fragment[] = HEADER FRAGMENT_INPUTS REFLECTION
    "void main() {\n"
    "  gl_FragColor = reflection(normalize(normal));\n"
    "}\n";

// Identical to lit except that the normal comes from nmap on unit 1, using the tangents the draw
// code sends on unit 1.
static const char norm_lit_fragment[] = HEADER FRAGMENT_INPUTS FOG LIGHTING MAPPED_NORMAL
    "void main() {\n"
    "  vec3 specular = gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb;\n"
    "  gl_FragColor = fogged(lit_colour(mapped_normal(), specular, gl_FrontMaterial.shininess));\n"
    "}\n";

static const char norm_env_fragment[] = HEADER FRAGMENT_INPUTS MAPPED_NORMAL REFLECTION
    "void main() {\n"
    "  gl_FragColor = reflection(mapped_normal());\n"
    "}\n";

// smap gives a per-texel specular colour in rgb and an exponent of alpha·128 + 0.125, e.g. alpha
// 0.5 gives 64.125. Alpha 1 gives 128.125 ≥ 127.875, which falls back to the material shininess.
static const char norm_spec_lit_fragment[] = HEADER FRAGMENT_INPUTS FOG LIGHTING MAPPED_NORMAL
    "uniform sampler2D smap;\n"
    "void main() {\n"
    "  vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "  float exponent = s.a * 128.0 + 0.125;\n"
    "  if (exponent >= 127.875) exponent = gl_FrontMaterial.shininess;\n"
    "  gl_FragColor = fogged(lit_colour(mapped_normal(), s.rgb * gl_LightSource[0].specular.rgb, exponent));\n"
    "}\n";

// Texture matrix 1 maps each vertex to base-texture coordinates, with the divide by w. Unit 0
// coordinates pass through unchanged.
static const char terrain_normals_vertex[] = HEADER
    "varying vec2 tc;\n"
    "void main() {\n"
    "  vec4 p = gl_TextureMatrix[1] * gl_Vertex;\n"
    "  tc = p.xy / p.w;\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "  gl_Position = ftransform();\n"
    "}\n";

// Tile normals are stored red = x, blue = up, green = z; the result keeps x
// in red, z in blue, the base texture's shading in green and the tile alpha.
static const char terrain_normals_fragment[] = HEADER
    "uniform sampler2D tex;\n"
    "uniform sampler2D base;\n"
    "varying vec2 tc;\n"
    "void main() {\n"
    "  vec2 st = gl_TexCoord[0].st;\n"
    "  vec2 m0 = normalize(vec2(dFdx(st.s), -dFdy(st.s)));\n"
    "  vec2 m1 = vec2(-m0.y, m0.x);\n"
    "  vec4 t = texture2D(tex, st);\n"
    "  vec3 n = vec3(t.r, t.b, t.g) * 2.0 - 1.0;\n"
    "  n.x = -n.x;\n"
    "  vec2 h = vec2(n.x, n.z) * mat2(m0, m1);\n"
    "  n = vec3(h.x, n.y, h.y);\n"
    "  vec4 b = texture2D(base, tc);\n"
    "  float x = b.r * 2.0 - 1.0;\n"
    "  float z = b.b * 2.0 - 1.0;\n"
    "  vec3 r1 = vec3(x, sqrt(max(1.0 - z * z - x * x, 0.0)), z);\n"
    "  vec3 r0 = vec3(1.0, 0.0, 0.0);\n"
    "  vec3 r2 = normalize(cross(r0, r1));\n"
    "  r0 = normalize(cross(r1, r2));\n"
    "  n = normalize(mat3(r0, r1, r2) * n);\n"
    "  if (n.x * n.x + n.z * n.z > (126.0 / 128.0) * (126.0 / 128.0)) {\n"
    "    n.y = 0.0;\n"
    "    n = normalize(n) * (126.0 / 128.0);\n"
    "  }\n"
    "  gl_FragColor = vec4((n.x + 1.0) * 0.5, b.g, (n.z + 1.0) * 0.5, t.a);\n"
    "}\n";

// Uses the lit_vertex terms without the global model ambient. It sends no normal because
// terrain_fragment reads one per pixel.
static const char terrain_vertex[] = HEADER
    "varying vec3 viewer;\n"
    "varying vec3 light;\n"
    "varying vec4 diffuse;\n"
    "varying vec4 ambient;\n"
    "void main() {\n"
    "  vec4 eye = gl_ModelViewMatrix * gl_Vertex;\n"
    "  viewer = eye.xyz / eye.w;\n"
    "  light = normalize(gl_LightSource[0].position.xyz);\n"
    "  diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"
    "  ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient;\n"
    "  ambient.a = min(ambient.a, 1.0);\n"
    "  gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "  gl_Position = ftransform();\n"
    "}\n";

// nmap holds terrain_normals' output, with x and z in red and blue and base shading in green. y is
// rebuilt as the non-negative root, and the 126/128 cap on x and z there keeps it above zero.
// shade scales diffuse and specular. smap gives specular strength in red and an exponent of
// green·128 + 0.125.
static const char terrain_fragment[] = HEADER
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n"
    "varying vec3 viewer;\n"
    "varying vec3 light;\n"
    "varying vec4 diffuse;\n"
    "varying vec4 ambient;\n" FOG
    "void main() {\n"
    "  vec2 st = gl_TexCoord[0].st;\n"
    "  vec3 c = texture2D(nmap, st).rgb;\n"
    "  float shade = c.g;\n"
    "  vec3 n = c * 2.0 - 1.0;\n"
    "  n.y = sqrt(max(1.0 - n.z * n.z - n.x * n.x, 0.0));\n"
    "  n = normalize(gl_NormalMatrix * n);\n"
    "  float ndl = dot(n, light);\n"
    "  float rdl = max(dot(reflect(normalize(viewer), n), light), 0.0);\n"
    "  if (ndl < 0.0) {\n"
    "    ndl = 0.0;\n"
    "    rdl = 0.0;\n"
    "  }\n"
    "  vec4 colour = vec4(ambient.rgb + diffuse.rgb * ndl * shade, ambient.a);\n"
    "  colour *= texture2D(tex, st);\n"
    "  vec4 s = texture2D(smap, st);\n"
    "  colour.rgb += s.r * gl_LightSource[0].specular.rgb * pow(rdl, s.g * 128.0 + 0.125) * shade;\n"
    "  gl_FragColor = fogged(colour);\n"
    "}\n";

// Samplers other than "tex" (unit 0) are set once after linking.
struct ProgramSource {
  // Used in log messages, and returned by program_name.
  const char* name;
  const char* vertex;
  const char* fragment;
  // Up to two extra samplers, ending early at the first null. units[k] is the texture unit given
  // to samplers[k].
  const char* samplers[2];
  int units[2];
};
// Entries follow the PROGRAM_ indices. Slot 0 has no sources, and build_programs builds 1 onward
// in this order.
static const ProgramSource program_sources[PROGRAM_SLOTS] = {
    {"none", nullptr, nullptr, {}, {}},
    {"lit", lit_vertex, lit_fragment, {}, {}},
    {"env", env_vertex, env_fragment, {}, {}},
    {"norm_lit", lit_vertex, norm_lit_fragment, {"nmap"}, {1}},
    {"norm_env", env_vertex, norm_env_fragment, {"nmap"}, {1}},
    {"norm_spec_lit", lit_vertex, norm_spec_lit_fragment, {"nmap", "smap"}, {1, 2}},
    {"terrain_normals", terrain_normals_vertex, terrain_normals_fragment, {"base"}, {1}},
    {"terrain", terrain_vertex, terrain_fragment, {"nmap", "smap"}, {1, 2}},
};

// Index 0 gives "none", and an out-of-range index gives an empty string, not null.
const char* program_name(int index) {
  return index >= 0 && index < PROGRAM_SLOTS ? program_sources[index].name : "";
}
// Slot 0 and out-of-range indices give null, since the fixed pipeline has no sources.
const char* program_vertex_source(int index) {
  return index > 0 && index < PROGRAM_SLOTS ? program_sources[index].vertex : nullptr;
}
const char* program_fragment_source(int index) {
  return index > 0 && index < PROGRAM_SLOTS ? program_sources[index].fragment : nullptr;
}

// Besides the setting and fragment-shader support, more than three texture units are needed,
// because drawing uses units 0 to 3 for texture, tangents, bone weights and bone indices.
bool shader_use_allowed(bool use_shader_setting, const GlCaps* caps) {
  return use_shader_setting && caps->fragment_shader && caps->texture_units > 3;
}

// If any of these is null, build_program refuses before creating anything, so the later calls
// through them need no null tests.
static bool have_shader_entry_points() {
  return gl_entry.glCreateShaderObjectARB && gl_entry.glShaderSourceARB && gl_entry.glCompileShaderARB &&
         gl_entry.glCreateProgramObjectARB && gl_entry.glAttachObjectARB && gl_entry.glLinkProgramARB &&
         gl_entry.glUseProgramObjectARB && gl_entry.glGetObjectParameterivARB && gl_entry.glGetInfoLogARB &&
         gl_entry.glDetachObjectARB && gl_entry.glDeleteObjectARB && gl_entry.glGetUniformLocationARB &&
         gl_entry.glUniform1iARB && gl_entry.glUniform3fvARB && gl_entry.glUniformMatrix3fvARB;
}

// Logs a non-empty info log; returns the object's status flag.
static bool report_status(GLhandleARB object, GLenum status_kind, const char* what, const char* name) {
  GLint length = 0;
  gl_entry.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
  // A length of 1 is only the terminator, so the log is fetched only when longer.
  if (length > 1) {
    static char log[8192];
    GLsizei written = 0;
    gl_entry.glGetInfoLogARB(object, sizeof log, &written, log);
    // Terminates where the driver stopped: a negative count gives an empty string, and a full
    // buffer is cut at its last byte (index 8191).
    log[written < (GLsizei)sizeof log ? (written > 0 ? written : 0) : sizeof log - 1] = 0;
    if (log[0]) kuvo_log("%s for %s:\n%s\n", what, name, log);
  }
  GLint status = 0;
  gl_entry.glGetObjectParameterivARB(object, status_kind, &status);
  return status != 0;
}

// Returns 0 both when creation fails and when compilation fails, deleting the shader in the latter
// case, so callers get a usable handle or 0.
static GLhandleARB compile_stage(GLenum kind, const char* source, const char* what, const char* name) {
  GLhandleARB shader = gl_entry.glCreateShaderObjectARB(kind);
  if (!shader) return 0;
  gl_entry.glShaderSourceARB(shader, 1, &source, nullptr);
  gl_entry.glCompileShaderARB(shader);
  if (!report_status(shader, GL_OBJECT_COMPILE_STATUS_ARB, what, name)) {
    gl_entry.glDeleteObjectARB(shader);
    return 0;
  }
  return shader;
}

// Unbinds the current program first, then detaches each stage before deleting. Without the delete
// entry points the handles are only forgotten. Every slot and its cached locations are reset, and
// clearing the flags turns off the shader paths in the drawing code.
void delete_programs() {
  bool can_delete = gl_entry.glDeleteObjectARB && gl_entry.glDetachObjectARB;
  if (can_delete && gl_entry.glUseProgramObjectARB && shader_state.current != 0) gl_entry.glUseProgramObjectARB(0);
  for (ProgramSlot& slot : slots) {
    if (can_delete) {
      if (slot.program && slot.vertex) gl_entry.glDetachObjectARB(slot.program, slot.vertex);
      if (slot.program && slot.fragment) gl_entry.glDetachObjectARB(slot.program, slot.fragment);
      for (GLhandleARB object : {slot.vertex, slot.fragment, slot.program})
        if (object) gl_entry.glDeleteObjectARB(object);
    }
    slot = ProgramSlot{};
    for (int& location : slot.uniforms) location = -2;
  }
  shader_state.current = 0;
  shader_state.in_use = false;
  shader_state.terrain_in_use = false;
}

// Refuses slot 0 and out-of-range indices. The fragment stage is compiled only after the vertex
// stage succeeds. Any failure tears down every program through delete_programs, not just this
// slot, so no partial set stays in use.
bool build_program(int index, const char* vertex_source, const char* fragment_source, const char* name) {
  if (index <= 0 || index >= PROGRAM_SLOTS || !have_shader_entry_points()) return false;
  ProgramSlot* slot = &slots[index];
  if (slot->program) {
    // Rebuilding one slot: drop what it held first.
    ProgramSlot old = *slot;
    gl_entry.glDetachObjectARB(old.program, old.vertex);
    gl_entry.glDetachObjectARB(old.program, old.fragment);
    for (GLhandleARB object : {old.vertex, old.fragment, old.program}) gl_entry.glDeleteObjectARB(object);
    *slot = ProgramSlot{};
  }
  // A rebuilt program may place its uniforms elsewhere, so cached locations are forgotten.
  for (int& location : slot->uniforms) location = -2;
  slot->vertex = compile_stage(GL_VERTEX_SHADER_ARB, vertex_source, "vertex shader status", name);
  if (slot->vertex) slot->fragment = compile_stage(GL_FRAGMENT_SHADER_ARB, fragment_source, "fragment shader status", name);
  if (slot->vertex && slot->fragment) {
    slot->program = gl_entry.glCreateProgramObjectARB();
    gl_entry.glAttachObjectARB(slot->program, slot->vertex);
    gl_entry.glAttachObjectARB(slot->program, slot->fragment);
    gl_entry.glLinkProgramARB(slot->program);
    // On success the program is linked but not bound, with its samplers unset. build_programs sets
    // them after every slot links.
    if (report_status(slot->program, GL_OBJECT_LINK_STATUS_ARB, "link status", name)) return true;
  }
  delete_programs();
  return false;
}

// A sampler can be set only on the bound program, so the program is bound around each one and the
// fixed pipeline restored. Each bind counts as a switch.
static void set_samplers(int index) {
  const ProgramSource& source = program_sources[index];
  for (int k = 0; k < 2 && source.samplers[k]; k++) {
    use_program(index);
    GLint location = gl_entry.glGetUniformLocationARB(slots[index].program, source.samplers[k]);
    if (location >= 0) gl_entry.glUniform1iARB(location, source.units[k]);
    use_program(PROGRAM_NONE);
  }
}

// Stops at the first failure, by which time build_program has already deleted every program.
bool build_programs() {
  for (int index = 1; index < PROGRAM_SLOTS; index++) {
    const ProgramSource& source = program_sources[index];
    if (!build_program(index, source.vertex, source.fragment, source.name)) return false;
  }
  for (int index = 1; index < PROGRAM_SLOTS; index++) set_samplers(index);
  return true;
}

// Gives 0 for slot 0, an out-of-range index or a slot that was never built.
unsigned program_object(int index) {
  return index > 0 && index < PROGRAM_SLOTS ? (unsigned)slots[index].program : 0;
}

void use_program(int index) {
  // Redundant binds are skipped by comparing with shader_state.current, so every bind must go
  // through here for that to match GL.
  if (index < 0 || index >= PROGRAM_SLOTS || index == shader_state.current) return;
  if (!gl_entry.glUseProgramObjectARB) return;
  gl_entry.glUseProgramObjectARB(index ? slots[index].program : 0);
  shader_state.switches++;
  shader_state.current = index;
}

// Each location is asked once and cached. An unbuilt slot caches -1, and a rebuild or delete
// resets the cache to -2.
static int uniform_location(int index, int which) {
  ProgramSlot* slot = &slots[index];
  if (slot->uniforms[which] == -2)
    slot->uniforms[which] = slot->program ? gl_entry.glGetUniformLocationARB(slot->program, uniform_names[which]) : -1;
  return slot->uniforms[which];
}

// Writes to the current program, so callers bind it first. It does nothing under the fixed
// pipeline or with an empty slot. Counts above MAX_SHADER_BONES send only that many bones. A count
// of 0 sends nbones alone, and the shader then draws the rest pose.
void set_bone_uniforms(int count, const float* centres, const float* positions, const float* rotations) {
  int index = shader_state.current;
  if (index <= 0 || !slots[index].program) return;
  if (count > MAX_SHADER_BONES) count = MAX_SHADER_BONES;
  if (count < 0) count = 0;
  int location = uniform_location(index, UNIFORM_NBONES);
  if (location >= 0) gl_entry.glUniform1iARB(location, count);
  if (count == 0) return;
  if ((location = uniform_location(index, UNIFORM_BONE_C)) >= 0) gl_entry.glUniform3fvARB(location, count, centres);
  if ((location = uniform_location(index, UNIFORM_BONE_T)) >= 0) gl_entry.glUniform3fvARB(location, count, positions);
  // GL_FALSE is right because the pose's rotations are already column by column, the layout a GLSL
  // mat3 uses.
  if ((location = uniform_location(index, UNIFORM_BONE_R)) >= 0)
    gl_entry.glUniformMatrix3fvARB(location, count, GL_FALSE, rotations);
}

// Stores the row-by-row rotation column by column, so with GL_FALSE envmat is the same matrix.
// Each built env program is bound in turn, and the fixed pipeline is left bound.
void set_environment_matrix(const float rotation[9]) {
  float transposed[9];
  for (int row = 0; row < 3; row++)
    for (int column = 0; column < 3; column++) transposed[column * 3 + row] = rotation[row * 3 + column];
  for (int index : {PROGRAM_ENV, PROGRAM_NORM_ENV}) {
    if (!slots[index].program) continue;
    use_program(index);
    int location = uniform_location(index, UNIFORM_ENVMAT);
    if (location >= 0) gl_entry.glUniformMatrix3fvARB(location, 1, GL_FALSE, transposed);
  }
  use_program(PROGRAM_NONE);
}

// Capabilities and entry points are read before anything is built. Object programs also need
// vertex-shader support. After a failed build every flag stays off and drawing uses the fixed
// pipeline. Terrain programs are in use only together with the object ones.
void gl_startup(bool use_shader_setting, bool terrain_shader_method) {
  read_gl_caps(&gl_caps);
  log_gl_caps(&gl_caps);
  shaders_reset();
  bool use = shader_use_allowed(use_shader_setting, &gl_caps) && gl_caps.vertex_shader;
  if (use) use = build_programs();
  shader_state.in_use = use;
  shader_state.terrain_in_use = use && terrain_shader_method;
  kuvo_log("Shader programs %s\n", use ? "in use" : "not in use");
}

// Forgets the handles without deleting any GL objects, unlike delete_programs. It restores
// shader_state's defaults, including the switch count.
void shaders_reset() {
  for (ProgramSlot& slot : slots) {
    slot = ProgramSlot{};
    for (int& location : slot.uniforms) location = -2;
  }
  shader_state = ShaderState{};
}
