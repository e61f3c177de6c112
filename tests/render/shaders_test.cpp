// Capabilities on the real context, the whole-word extension rule, the
// shader decision, the seven programs on Mesa and what a bad one does.
#include "gl_fixture.h"

#include <cmath>

// The cases require a match bounded by the list's start or a space on the left and by a space or
// the list's end on the right. A prefixed name ("XGL_...") or a suffixed one ("_extra", "2")
// therefore does not count, and an empty or null list finds nothing.
TEST(ExtensionRule, only_whole_words_count) {
  struct Case {
    const char* list;
    const char* name;
    bool present;
  };
  const Case cases[] = {
      {"GL_ARB_multitexture", "GL_ARB_multitexture", true},
      {"GL_A GL_ARB_multitexture GL_B", "GL_ARB_multitexture", true},
      {"GL_A GL_ARB_multitexture", "GL_ARB_multitexture", true},
      {"GL_ARB_multitexture_extra", "GL_ARB_multitexture", false},
      {"XGL_ARB_multitexture", "GL_ARB_multitexture", false},
      {"GL_EXT_framebuffer_object_extra GL_X", "GL_EXT_framebuffer_object", false},
      // A suffixed variant first does not hide the real one later.
      {"GL_EXT_framebuffer_object_extra GL_EXT_framebuffer_object", "GL_EXT_framebuffer_object", true},
      {"GL_ARB_fragment_shader2 GL_ARB_vertex_shader", "GL_ARB_fragment_shader", false},
      {"", "GL_ARB_multitexture", false},
      {nullptr, "GL_ARB_multitexture", false},
  };
  // The list, or "(null)" for the null case, is streamed with the name so a failure shows which
  // case broke.
  for (const Case& c : cases)
    EXPECT_EQ(c.present, extension_present(c.list, c.name)) << (c.list ? c.list : "(null)") << " / " << c.name;
}

// parse_gl_caps takes the version string and the extension string. major and minor come from the
// leading "2.1". Each flag is set only on a whole-word match, so the "_x"-suffixed fragment shader
// entry leaves fragment_shader false.
TEST(ExtensionRule, version_and_flags_come_from_the_strings) {
  GlCaps caps = {};
  parse_gl_caps(&caps, "2.1 Mesa 7.0", "GL_SGIS_generate_mipmap GL_ARB_fragment_shader_x GL_ARB_vertex_shader");
  EXPECT_EQ(2, caps.major);
  EXPECT_EQ(1, caps.minor);
  EXPECT_TRUE(caps.generate_mipmap);
  EXPECT_FALSE(caps.fragment_shader);
  EXPECT_TRUE(caps.vertex_shader);
  EXPECT_FALSE(caps.multitexture);
  // Without GL_ARB_multitexture in the list, the unit count stays at one.
  EXPECT_EQ(1, caps.texture_units);
}

// The cases allow shaders only when the setting is on, the fragment shader extension is present
// and at least four texture units exist: 3 units or 1 unit are refused, while 4 and 8 pass.
TEST(ShaderDecision, needs_the_setting_the_extension_and_four_units) {
  struct Case {
    bool setting, fragment;
    int units;
    bool allowed;
  };
  const Case cases[] = {
      {true, true, 4, true}, {true, true, 8, true}, {true, true, 3, false},
      {false, true, 8, false}, {true, false, 8, false}, {true, true, 1, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a zeroed GlCaps, so only the two fields under test differ between
    // cases.
    GlCaps caps = {};
    caps.fragment_shader = c.fragment;
    caps.texture_units = c.units;
    EXPECT_EQ(c.allowed, shader_use_allowed(c.setting, &caps)) << c.setting << c.fragment << c.units;
  }
}

class ShadersTest : public GlTest {};

// With the first argument true and the second false, the start-up reads the real context into
// gl_caps and logs it. The checks expect real vendor and renderer strings rather than "NULL", and
// a multitexture entry point loaded.
TEST_F(ShadersTest, capabilities_of_the_real_context_are_read_and_logged) {
  gl_startup(true, false);
  EXPECT_STRNE("NULL", gl_caps.vendor);
  EXPECT_STRNE("NULL", gl_caps.renderer);
  EXPECT_GE(gl_caps.major, 1);
  EXPECT_TRUE(gl_caps.multitexture);
  EXPECT_GT(gl_caps.texture_units, 1);
  EXPECT_GT(gl_caps.max_texture_size, 0);
  EXPECT_NE(nullptr, gl_entry.glActiveTextureARB);
  std::string text = log();
  // Each fragment must appear somewhere in the log. The version line below must also carry exactly
  // gl_caps.version followed by a newline.
  for (const char* line : {"GL_VENDOR: ", "GL_RENDERER: ", "GL_VERSION: ", "GL_EXTENSIONS: GL_", " texture units\n"})
    EXPECT_NE(std::string::npos, text.find(line)) << line;
  EXPECT_NE(std::string::npos, text.find(std::string("GL_VERSION: ") + gl_caps.version + "\n"));
}

// With both arguments true, the start-up builds every program and sets both the general and the
// terrain flags.
TEST_F(ShadersTest, all_seven_programs_build_and_set_their_samplers) {
  gl_startup(true, true);
  ASSERT_TRUE(shader_state.in_use) << log();
  EXPECT_TRUE(shader_state.terrain_in_use);
  EXPECT_NE(std::string::npos, log().find("Shader programs in use"));
  // Slot 0 is PROGRAM_NONE and has no object; every slot from 1 to PROGRAM_SLOTS-1 must have one.
  EXPECT_EQ(0u, program_object(PROGRAM_NONE));
  for (int index = 1; index < PROGRAM_SLOTS; index++) {
    EXPECT_NE(0u, program_object(index)) << program_name(index);
    // "#define MAX_BONE 10\n" is 20 characters long, so the compare covers the whole line
    // including its newline, in both stages of every program.
    EXPECT_EQ(0, strncmp(program_vertex_source(index), "#define MAX_BONE 10\n", 20));
    EXPECT_EQ(0, strncmp(program_fragment_source(index), "#define MAX_BONE 10\n", 20));
  }
  struct Sampler {
    int program;
    const char* name;
    int unit;
  };
  // The expected unit for each sampler: "nmap" on 1, "smap" on 2, the terrain-normals "base" on 1
  // and the lit program's "tex" on 0.
  const Sampler samplers[] = {{PROGRAM_NORM_LIT, "nmap", 1},        {PROGRAM_NORM_ENV, "nmap", 1},
                              {PROGRAM_NORM_SPEC_LIT, "smap", 2},   {PROGRAM_TERRAIN_NORMALS, "base", 1},
                              {PROGRAM_TERRAIN, "smap", 2},         {PROGRAM_LIT, "tex", 0}};
  for (const Sampler& s : samplers) {
    GLhandleARB program = program_object(s.program);
    GLint location = gl_entry.glGetUniformLocationARB(program, s.name);
    // A negative location means the program has no active uniform of that name, so the read that
    // follows would mean nothing; ASSERT stops the test there.
    ASSERT_GE(location, 0) << program_name(s.program) << " " << s.name;
    // The preset of -1 keeps a read that writes nothing from passing.
    GLint unit = -1;
    gl_entry.glGetUniformivARB(program, location, &unit);
    EXPECT_EQ(s.unit, unit) << program_name(s.program) << " " << s.name;
  }
  // Building and setting samplers must leave no program bound.
  EXPECT_EQ(PROGRAM_NONE, shader_state.current);
}

// Shaders on with the terrain argument false keep the terrain flag off. Shaders off clear both
// flags, log "not in use" and leave every slot empty, even with terrain requested.
TEST_F(ShadersTest, terrain_flag_needs_a_shader_terrain_method) {
  gl_startup(true, false);
  EXPECT_TRUE(shader_state.in_use);
  EXPECT_FALSE(shader_state.terrain_in_use);
  gl_startup(false, true);
  EXPECT_FALSE(shader_state.in_use);
  EXPECT_FALSE(shader_state.terrain_in_use);
  EXPECT_NE(std::string::npos, log().find("Shader programs not in use"));
  for (int index = 1; index < PROGRAM_SLOTS; index++) EXPECT_EQ(0u, program_object(index));
}

// Rebuilding one slot with a program that fails must empty every slot, including 0, and clear
// in_use. The log header names the program by the name passed in.
TEST_F(ShadersTest, a_program_that_fails_to_link_empties_every_slot) {
  ASSERT_TRUE(build_programs());
  // Compiles, but the helper is never defined, so only the link fails.
  const char* fragment =
      "vec4 helper();\n"
      "void main() { gl_FragColor = helper(); }\n";
  // The lit program's own vertex source is reused, so only the fragment stage differs from a good
  // build.
  EXPECT_FALSE(build_program(PROGRAM_LIT, program_vertex_source(PROGRAM_LIT), fragment, "broken"));
  for (int index = 0; index < PROGRAM_SLOTS; index++) EXPECT_EQ(0u, program_object(index)) << index;
  EXPECT_FALSE(shader_state.in_use);
  EXPECT_NE(std::string::npos, log().find("link status for broken:\n")) << log();
}

TEST_F(ShadersTest, a_compile_error_is_logged_with_its_stage_and_name) {
  ASSERT_TRUE(build_programs());
  // A vertex stage that fails to compile is logged with its stage and name, and it empties all
  // slots just as a link failure does.
  EXPECT_FALSE(build_program(PROGRAM_ENV, "void main() { gl_Position = nonsense; }\n",
                             program_fragment_source(PROGRAM_ENV), "bad_vertex"));
  EXPECT_NE(std::string::npos, log().find("vertex shader status for bad_vertex:\n")) << log();
  for (int index = 0; index < PROGRAM_SLOTS; index++) EXPECT_EQ(0u, program_object(index)) << index;
}

TEST_F(ShadersTest, program_changes_are_counted_only_when_the_index_changes) {
  ASSERT_TRUE(build_programs());
  // use_program counts a switch only when the index differs from the current one. After a build
  // the current program is PROGRAM_NONE, so 1,1,3,3,0,0,7,7,7 changes at 1, 3, 0 and 7, which
  // gives four switches.
  shader_state.switches = 0;
  const int sequence[] = {1, 1, 3, 3, 0, 0, 7, 7, 7};
  for (int index : sequence) use_program(index);
  EXPECT_EQ(4, shader_state.switches);
  EXPECT_EQ(7, shader_state.current);
  GLint in_use = 0;
  // GL's own current program must be slot 7's object, which shows use_program really binds it
  // rather than only recording the index.
  glGetIntegerv(GL_CURRENT_PROGRAM, &in_use);
  EXPECT_EQ((GLint)program_object(7), in_use);
  // Return to the fixed pipeline for whatever runs next.
  use_program(PROGRAM_NONE);
}

TEST_F(ShadersTest, environment_matrix_turns_eye_directions_into_world_directions) {
  ASSERT_TRUE(build_programs());
  // A camera turned a quarter about y: row by row, its columns are the
  // camera's right, up and backward axes in the world.
  const float camera[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  set_environment_matrix(camera);
  // set_environment_matrix writes envmat into both environment programs and still leaves no
  // program current.
  EXPECT_EQ(PROGRAM_NONE, shader_state.current);
  for (int index : {PROGRAM_ENV, PROGRAM_NORM_ENV}) {
    GLhandleARB program = program_object(index);
    GLint location = gl_entry.glGetUniformLocationARB(program, "envmat");
    ASSERT_GE(location, 0);
    float m[9] = {};
    gl_entry.glGetUniformfvARB(program, location, m);  // column by column
    // envmat x (eye axis k) is column k, which must be the camera's world axis k.
    for (int k = 0; k < 3; k++)
      for (int row = 0; row < 3; row++)
        EXPECT_FLOAT_EQ(camera[row * 3 + k], m[k * 3 + row]) << program_name(index) << " axis " << k;
  }
}

// set_bone_uniforms writes to the current program: nbones takes the count, bone_t[i] takes three
// floats from positions and bone_r[i] takes nine from rotations.
TEST_F(ShadersTest, bone_uniforms_reach_the_current_program) {
  ASSERT_TRUE(build_programs());
  use_program(PROGRAM_LIT);
  const float centres[6] = {1, 2, 3, 4, 5, 6};
  const float positions[6] = {-1, -2, -3, -4, -5, -6};
  float rotations[18] = {};
  for (int k = 0; k < 18; k++) rotations[k] = (float)k;
  // With two bones, bone 1's translation is positions[3..5] = (-4, -5, -6) and its rotation is
  // rotations[9..17] = 9 through 17.
  set_bone_uniforms(2, centres, positions, rotations);
  GLhandleARB program = program_object(PROGRAM_LIT);
  GLint nbones = -1;
  gl_entry.glGetUniformivARB(program, gl_entry.glGetUniformLocationARB(program, "nbones"), &nbones);
  EXPECT_EQ(2, nbones);
  // Nine floats hold a mat3; the vec3 read below fills only the first three.
  float value[9];
  gl_entry.glGetUniformfvARB(program, gl_entry.glGetUniformLocationARB(program, "bone_t[1]"), value);
  EXPECT_FLOAT_EQ(-4, value[0]);
  EXPECT_FLOAT_EQ(-6, value[2]);
  gl_entry.glGetUniformfvARB(program, gl_entry.glGetUniformLocationARB(program, "bone_r[1]"), value);
  for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ((float)(9 + k), value[k]);
  use_program(PROGRAM_NONE);
  // At index 0 there is nothing to set and nothing breaks.
  set_bone_uniforms(2, centres, positions, rotations);
  // The call with no program bound must raise no GL error.
  EXPECT_EQ((GLenum)GL_NO_ERROR, glGetError());
}

// A quad facing the light is lit brighter than one facing away, through
// the "lit" program's per-pixel lighting.
TEST_F(ShadersTest, lit_program_lights_surfaces_facing_the_sun) {
  gl_startup(true, false);
  ASSERT_TRUE(shader_state.in_use);
  Offscreen target(32, 32);
  unsigned white = upload_texture((const unsigned char*)"\xff\xff\xff", 1, 1, 3, 0);
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  // A directional light along +z (w = 0) with only grey diffuse. Every other term is black, so the
  // pixel is the diffuse term alone.
  const float sun[4] = {0, 0, 1, 0}, black[4] = {0, 0, 0, 1}, grey[4] = {0.8f, 0.8f, 0.8f, 1};
  glLightfv(GL_LIGHT0, GL_POSITION, sun);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, grey);
  glLightfv(GL_LIGHT0, GL_AMBIENT, black);
  glLightfv(GL_LIGHT0, GL_SPECULAR, black);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
  glFogf(GL_FOG_DENSITY, 0.0f);  // the shaders fog every pixel
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, white);
  // Culling and depth are off, so both quads draw whatever their winding, and the second pass is
  // not hidden by the first.
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  float brightness[2];
  for (int facing = 0; facing < 2; facing++) {
    target.clear(0, 0, 0);
    use_program(PROGRAM_LIT);
    // The lit program reads the bone uniforms, so they are set to zero bones on each pass.
    set_bone_uniforms(0, nullptr, nullptr, nullptr);
    glBegin(GL_QUADS);
    // Pass 0 turns the normal toward the sun and pass 1 turns it away.
    glNormal3f(0, 0, facing == 0 ? 1.0f : -1.0f);
    // A single texture coordinate is enough, since the bound texture is 1×1.
    glTexCoord2f(0, 0);
    glVertex2f(-1, -1);
    glVertex2f(1, -1);
    glVertex2f(1, 1);
    glVertex2f(-1, 1);
    glEnd();
    use_program(PROGRAM_NONE);
    std::vector<unsigned char> pixels = target.read();
    // Brightness is the red channel of the centre pixel.
    brightness[facing] = pixel_at(pixels, 32, 16, 16)[0];
  }
  glDisable(GL_LIGHTING);
  glDisable(GL_TEXTURE_2D);
  // Default material diffuse 0.8 times the light's 0.8.
  EXPECT_NEAR(0.64 * 255, brightness[0], 6);
  // Facing away leaves only ambient light, and every ambient term is black.
  EXPECT_LT(brightness[1], 6);
}

// One full-target quad through a program, facing +z with its tangent along
// +x; units 1 and 2 hold the given textures. Returns the centre pixel.
struct MapLighting : ShadersTest {
  // solid uploads a 1×1 RGBA texture of one colour.
  unsigned solid(unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255) {
    unsigned char pixel[4] = {r, g, b, a};
    return upload_texture(pixel, 1, 1, 4, 0);
  }
  // draw sets a white light with white specular, a material of half diffuse and black specular,
  // and no fog. It binds a white texture on unit 0 and the given ones on units 1 and 2, then draws
  // a quad at z = -0.5 over the whole 16×16 target and reads it back.
  std::vector<unsigned char> draw(int program, unsigned unit1, unsigned unit2, const float sun[4]) {
    Offscreen target(16, 16);
    target.clear(0, 0, 0);
    const float black[4] = {0, 0, 0, 1}, white[4] = {1, 1, 1, 1}, half[4] = {0.5f, 0.5f, 0.5f, 1};
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, black);
    glLightfv(GL_LIGHT0, GL_SPECULAR, white);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, half);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glFogf(GL_FOG_DENSITY, 0.0f);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    unsigned textures[3] = {solid(255, 255, 255), unit1, unit2};
    // Binding runs from unit 2 down to unit 0, so the loop ends with unit 0 active for the calls
    // that follow.
    for (int unit = 2; unit >= 0; unit--) {
      gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
      glBindTexture(GL_TEXTURE_2D, textures[unit]);
    }
    use_program(program);
    set_bone_uniforms(0, nullptr, nullptr, nullptr);
    glBegin(GL_QUADS);
    glNormal3f(0, 0, 1);
    const float tangent[3] = {1, 0, 0};
    // The tangent travels in texture coordinate set 1. It is set once before the vertices, so all
    // four share it as the current attribute.
    gl_entry.glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, tangent);
    glTexCoord2f(0, 0);
    glVertex3f(-1, -1, -0.5f);
    glTexCoord2f(1, 0);
    glVertex3f(1, -1, -0.5f);
    glTexCoord2f(1, 1);
    glVertex3f(1, 1, -0.5f);
    glTexCoord2f(0, 1);
    glVertex3f(-1, 1, -0.5f);
    glEnd();
    use_program(PROGRAM_NONE);
    for (int unit = 2; unit >= 0; unit--) {
      gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
      glBindTexture(GL_TEXTURE_2D, 0);
    }
    glDisable(GL_LIGHTING);
    std::vector<unsigned char> pixels = target.read();
    // Each pixel takes 3 bytes, so (8 × 16 + 8) × 3 = 408 is the start of pixel (8, 8) in the
    // 16-wide readback.
    return std::vector<unsigned char>(pixels.begin() + (8 * 16 + 8) * 3, pixels.begin() + (8 * 16 + 8) * 3 + 3);
  }
};

TEST_F(MapLighting, normal_maps_turn_the_surface_the_way_they_say) {
  ASSERT_TRUE(build_programs());
  const float front[4] = {0, 0, 1, 0};
  unsigned flat = solid(128, 128, 255), tilted = solid(255, 128, 128);  // +z, and +x along the tangent
  // Passing 0 for units 1 and 2 leaves them unbound. Half diffuse under a white light facing the
  // sun gives about 128.
  int lit = draw(PROGRAM_LIT, 0, 0, front)[0];
  EXPECT_NEAR(128, lit, 4);  // half diffuse, facing the sun
  EXPECT_NEAR(lit, draw(PROGRAM_NORM_LIT, flat, 0, front)[0], 4);
  // A normal along +x is perpendicular to a sun along +z, so diffuse falls near zero.
  EXPECT_LT(draw(PROGRAM_NORM_LIT, tilted, 0, front)[0], 8);  // turned edge-on to the sun
  const float from_x[4] = {1, 0, 0, 0};
  // With the sun along +x, the tilted normal faces it again and gives the flat value.
  EXPECT_NEAR(128, draw(PROGRAM_NORM_LIT, tilted, 0, from_x)[0], 4);
  // With a specular map of full alpha the material's exponent is kept; its colour scales the highlight.
  unsigned shiny = solid(255, 255, 255, 255), matte = solid(0, 0, 0, 255);
  int with_shine = draw(PROGRAM_NORM_SPEC_LIT, flat, shiny, front)[0];
  int without = draw(PROGRAM_NORM_SPEC_LIT, flat, matte, front)[0];
  // A black specular map adds nothing to the lit value; a white one must add a highlight worth
  // more than 60 levels.
  EXPECT_NEAR(lit, without, 4);
  EXPECT_GT(with_shine, without + 60);
}

TEST_F(MapLighting, terrain_light_follows_the_shade_channel_of_its_normal_texture) {
  ASSERT_TRUE(build_programs());
  const float overhead[4] = {0, 1, 0, 0};  // terrain normals are y up
  unsigned lit = solid(128, 255, 128), shaded = solid(128, 128, 128), black = solid(0, 0, 0);
  // A black specular map leaves only diffuse. Green 255 gives full shade, about half diffuse or
  // 128; green 128 halves that to about 64.
  int full = draw(PROGRAM_TERRAIN, lit, black, overhead)[0];
  int half = draw(PROGRAM_TERRAIN, shaded, black, overhead)[0];
  EXPECT_NEAR(128, full, 4);
  EXPECT_NEAR(64, half, 4);
  unsigned leaning = solid(255, 255, 128);  // x of the normal at +1: lit from the side only
  EXPECT_LT(draw(PROGRAM_TERRAIN, leaning, black, overhead)[0], 8);
}

TEST_F(MapLighting, terrain_normals_keep_flat_ground_up_and_carry_the_base_shade) {
  ASSERT_TRUE(build_programs());
  gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
  glMatrixMode(GL_TEXTURE);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
  // Tile normal: red = x, blue = up, green = z. Base: red x, green shade, blue z.
  Offscreen target(16, 16);
  target.clear(0, 0, 0);
  // The tile normal (128, 128, 255) decodes to straight up. The output keeps x and z at mid (128)
  // and carries the base's green 77 through as the shade.
  unsigned tile = solid(128, 128, 255, 200), base = solid(128, 77, 128);
  gl_entry.glActiveTextureARB(GL_TEXTURE1_ARB);
  glBindTexture(GL_TEXTURE_2D, base);
  gl_entry.glActiveTextureARB(GL_TEXTURE0_ARB);
  glBindTexture(GL_TEXTURE_2D, tile);
  // Blending is off so the tile's alpha of 200 cannot mix the written pixel with the black clear.
  glDisable(GL_BLEND);
  use_program(PROGRAM_TERRAIN_NORMALS);
  glBegin(GL_QUADS);
  glTexCoord2f(0, 0);
  glVertex2f(-1, -1);
  glTexCoord2f(1, 0);
  glVertex2f(1, -1);
  glTexCoord2f(1, 1);
  glVertex2f(1, 1);
  glTexCoord2f(0, 1);
  glVertex2f(-1, 1);
  glEnd();
  use_program(PROGRAM_NONE);
  std::vector<unsigned char> pixels = target.read();
  const unsigned char* p = pixel_at(pixels, 16, 8, 8);
  EXPECT_NEAR(128, p[0], 3);
  EXPECT_NEAR(77, p[1], 2);
  EXPECT_NEAR(128, p[2], 3);
  // Unbind unit 0's texture so later work does not inherit it.
  glBindTexture(GL_TEXTURE_2D, 0);
}
