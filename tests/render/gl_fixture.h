// The GL tests' fixture: one hidden window with a compatibility-profile
// context for the whole test program, an offscreen framebuffer to draw into
// and read back, a scratch data folder and a captured log. Images the tests
// draw are written into the build folder for people to look at.
#pragma once
#include "../support/test_support.h"

#include "assets/image.h"
#include "assets/model.h"
#include "platform/window.h"
#include "render/gl_caps.h"
#include "render/models_gl.h"
#include "render/shaders.h"
#include "render/textures.h"

#include <SDL.h>

#include <string>
#include <vector>

// Created on first use and kept: contexts are slow to make under Xvfb.
inline bool gl_context_ready() {
  static int ready = -1;
  if (ready >= 0) return ready == 1;
  ready = 0;
  static KuvoWindow* window = open_gl_window("kestrix test", 64, 64, 24, 0, 16, 0, 0);
  if (!window) {
    ADD_FAILURE() << "no window with a GL context (see the log)";
    return false;
  }
  atexit([] {
    close_gl_window(window);
    SDL_Quit();
  });
  read_gl_caps(&gl_caps);
  ready = 1;
  return true;
}

// Where drawing tests leave their pictures: the build folder.
inline std::string picture_path(const std::string& name) {
  const char* bin = getenv("KX_BIN_DIR");
  std::string folder = bin ? std::string(bin) + "/../test-pictures/" : std::string("test-pictures/");
  make_folders(folder);
  return folder + name;
}

// A colour and depth target of its own; drawing goes there while bound.
struct Offscreen {
  GLuint framebuffer = 0, colour = 0, depth = 0;
  int width, height;
  Offscreen(int w, int h) : width(w), height(h) {
    gl_entry.glGenFramebuffersEXT(1, &framebuffer);
    gl_entry.glGenRenderbuffersEXT(1, &colour);
    gl_entry.glGenRenderbuffersEXT(1, &depth);
    gl_entry.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour);
    gl_entry.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, w, h);
    gl_entry.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
    gl_entry.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, w, h);
    gl_entry.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    gl_entry.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colour);
    gl_entry.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
    EXPECT_EQ((GLenum)GL_FRAMEBUFFER_COMPLETE_EXT, gl_entry.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT));
    glViewport(0, 0, w, h);
  }
  ~Offscreen() {
    gl_entry.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
    gl_entry.glDeleteFramebuffersEXT(1, &framebuffer);
    gl_entry.glDeleteRenderbuffersEXT(1, &colour);
    gl_entry.glDeleteRenderbuffersEXT(1, &depth);
  }
  void clear(float r, float g, float b) {
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // RGB, row 0 at the bottom.
  std::vector<unsigned char> read() const {
    std::vector<unsigned char> pixels((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
  }
  void save(const std::string& name) const {
    std::vector<unsigned char> pixels = read();
    write_png_rgb(picture_path(name).c_str(), pixels.data(), width, height);
  }
};

inline const unsigned char* pixel_at(const std::vector<unsigned char>& pixels, int width, int x, int y) {
  return pixels.data() + ((size_t)y * width + x) * 3;
}

class GlTest : public ::testing::Test {
 protected:
  ScratchDataFolders folders{"kx_render"};
  LogCapture captured;
  std::string home = folders.home;

  void SetUp() override {
    ASSERT_TRUE(gl_context_ready());
    texture_cache_reset();
    model_cache_reset();
    shaders_reset();
    render_options = RenderOptions{0, 1, true, 1.0f, 0.0f, true};
    assets_set_debug_level(0);
    render_stats = RenderStats{};
    read_gl_caps(&gl_caps);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
  }
  void TearDown() override {
    delete_programs();
    texture_cache_reset();
    model_cache_reset();
    while (glGetError() != GL_NO_ERROR) {
    }
  }

  // Writes a data file in the home folder; returns its "@" name.
  std::string put(const std::string& name, const std::string& bytes) {
    write_file(home + name, bytes);
    data_rescan();
    return "@" + name;
  }
  // A w x h PNG of one colour per pixel from fill(x, y, rgb).
  template <typename Fill>
  std::string put_png(const std::string& name, int w, int h, Fill fill) {
    std::vector<unsigned char> pixels((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) fill(x, y, &pixels[((size_t)y * w + x) * 3]);
    make_parents(home + name);
    EXPECT_TRUE(write_png((home + name).c_str(), pixels.data(), w, h, 3));
    data_rescan();
    return "@" + name;
  }
  std::string put_solid_png(const std::string& name, int w, int h, unsigned char r, unsigned char g,
                            unsigned char b) {
    return put_png(name, w, h, [&](int, int, unsigned char* p) {
      p[0] = r;
      p[1] = g;
      p[2] = b;
    });
  }
  std::string log() { return captured.text(); }
  int log_count(const std::string& needle) {
    std::string text = log();
    int n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) n++;
    return n;
  }
};

// Level 0 of a texture as RGBA.
inline std::vector<unsigned char> texture_pixels(unsigned tid, int* width, int* height, int level = 0) {
  glBindTexture(GL_TEXTURE_2D, tid);
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
  std::vector<unsigned char> pixels((size_t)w * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (w > 0 && h > 0) glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  glBindTexture(GL_TEXTURE_2D, 0);
  *width = w;
  *height = h;
  return pixels;
}

// A unit quad over the whole viewport with texture coordinates 0..1.
inline void draw_screen_quad(unsigned tid) {
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glDisable(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_CULL_FACE);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, tid);
  glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
  glColor4f(1, 1, 1, 1);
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
  glDisable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, 0);
}
