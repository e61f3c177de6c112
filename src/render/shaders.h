// The seven GLSL programs, the program table with the current program and
// its switch counter, the bone and environment uniforms, and the decision
// whether shader programs are used at all. Without them everything draws
// through the fixed-function pipeline.
#pragma once
#include "render/gl_caps.h"

// Slot order is fixed: drawing code names programs by these indexes.
enum ShaderProgramIndex {
  PROGRAM_NONE = 0,           // fixed function
  PROGRAM_LIT = 1,            // lit textured objects
  PROGRAM_ENV = 2,            // reflective pass
  PROGRAM_NORM_LIT = 3,       // lit with a normal map on unit 1
  PROGRAM_NORM_ENV = 4,       // reflective pass with a normal map
  PROGRAM_NORM_SPEC_LIT = 5,  // normal map on unit 1, specular map on unit 2
  PROGRAM_TERRAIN_NORMALS = 6,  // builds terrain normal tiles; base normals on unit 1
  PROGRAM_TERRAIN = 7,        // draws the terrain: normals unit 1, specular unit 2
  PROGRAM_SLOTS = 8,
};

enum { MAX_SHADER_BONES = 10 };  // more bones than this cannot be skinned on the GPU

struct ShaderState {
  bool in_use;          // all seven programs built and the setting on
  bool terrain_in_use;  // in_use and a "Shaders/..." terrain method
  int current;          // program index now selected, 0..7
  int switches;         // program changes counted since the caller last zeroed it
};
extern ShaderState shader_state;

// The decision rule: the setting on, the fragment-shader extension present
// and more than 3 texture units.
bool shader_use_allowed(bool use_shader_setting, const GlCaps* caps);

// Compiles and links one program into a slot (1..7), logging non-empty
// info logs as "<stage> status for <name>:". On failure every slot is
// emptied, so one bad program switches all shader use off.
bool build_program(int index, const char* vertex_source, const char* fragment_source, const char* name);
// The seven programs in index order; true only when all of them built.
bool build_programs();
// Detaches and deletes every shader and program object of all slots.
void delete_programs();
// The program object of a slot, 0 when empty.
unsigned program_object(int index);
const char* program_name(int index);
// The sources of the built-in programs (tests and tools).
const char* program_vertex_source(int index);
const char* program_fragment_source(int index);

// Selects a program when it differs from the current one and counts the switch.
void use_program(int index);
// Bone uniforms of the current program (ignored at index 0): nbones and,
// with bones, bone_c and bone_t (3 floats each) and bone_r (9 floats each,
// column by column). A count above MAX_SHADER_BONES is clipped.
void set_bone_uniforms(int count, const float* centres, const float* positions, const float* rotations);
// The camera rotation (world to eye, 9 floats column by column as GL keeps
// the model-view matrix); programs 2 and 4 get its transpose, so their
// reflections are looked up in world directions. Leaves program 0 current.
void set_environment_matrix(const float rotation[9]);

// Start-up: reads the capabilities, logs them, decides shader use, builds
// the programs when allowed and sets both flags.
void gl_startup(bool use_shader_setting, bool terrain_shader_method);
// Forgets the table without GL calls (a context that went away; tests).
void shaders_reset();
