// The render benchmarks' GL context: a hidden compatibility-profile window
// and an offscreen colour + depth target of the measured size, bound for
// drawing. Once per program; false when the driver cannot offer it.
#pragma once
#include "render/gl_caps.h"

#include <SDL.h>

inline bool bench_gl_context(int width, int height) {
  static int ready = -1;
  if (ready >= 0) return ready == 1;
  ready = 0;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
  SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (!window || !SDL_GL_CreateContext(window)) return false;
  read_gl_caps(&gl_caps);
  if (!gl_caps.framebuffer_object) return false;
  GLuint framebuffer, colour, depth;
  gl_entry.glGenFramebuffersEXT(1, &framebuffer);
  gl_entry.glGenRenderbuffersEXT(1, &colour);
  gl_entry.glGenRenderbuffersEXT(1, &depth);
  gl_entry.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour);
  gl_entry.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
  gl_entry.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
  gl_entry.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, width, height);
  gl_entry.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
  gl_entry.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colour);
  gl_entry.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
  glViewport(0, 0, width, height);
  ready = 1;
  return true;
}
