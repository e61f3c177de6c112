// Capabilities of the GL context and the extension entry points, read once
// after the context exists.
#include "render/gl_caps.h"

#include "core/helpers.h"
#include "platform/kuvo.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// The context's capabilities and entry points, filled by read_gl_caps.
GlCaps gl_caps;
GlEntryPoints gl_entry;

// Matches name only as a whole space-separated word. A longer extension name that begins with name
// is found by strstr but rejected, because the next character is neither a space nor the end, and
// the search resumes one character on. A null list or an empty name gives false.
bool extension_present(const char* extensions, const char* name) {
  size_t length = strlen(name);
  if (!extensions || !length) return false;
  for (const char* at = strstr(extensions, name); at; at = strstr(at + 1, name)) {
    bool starts = at == extensions || at[-1] == ' ';
    bool ends = at[length] == ' ' || at[length] == 0;
    if (starts && ends) return true;
  }
  return false;
}

void parse_gl_caps(GlCaps* caps, const char* version, const char* extensions) {
  caps->major = caps->minor = 0;
  // A null version leaves 0.0. A string with no minor part keeps the major number it read and sets
  // minor to 0.
  if (version && sscanf(version, "%d.%d", &caps->major, &caps->minor) < 2) caps->minor = 0;
  caps->generate_mipmap = extension_present(extensions, "GL_SGIS_generate_mipmap");
  caps->framebuffer_object = extension_present(extensions, "GL_EXT_framebuffer_object");
  caps->multitexture = extension_present(extensions, "GL_ARB_multitexture");
  caps->fragment_shader = extension_present(extensions, "GL_ARB_fragment_shader");
  caps->vertex_shader = extension_present(extensions, "GL_ARB_vertex_shader");
  // One unit until read_gl_caps asks the context, which it does only when multitexture is present.
  caps->texture_units = 1;
}

// Every name the renderer may call, and the ones of the same families it
// does not call yet; all are fetched so a later caller only needs the flag.
struct EntryPoint {
  const char* name;
  // Address of the gl_entry member that receives the fetched pointer.
  void** slot;
};
// Stringises the function name and pairs it with its own member, so the name looked up and the
// slot filled always belong together.
#define ENTRY(function) {#function, (void**)&gl_entry.function}
static const EntryPoint entry_points[] = {
    ENTRY(glActiveTextureARB), ENTRY(glClientActiveTextureARB), ENTRY(glMultiTexCoord2fARB),
    ENTRY(glMultiTexCoord3fvARB), ENTRY(glMultiTexCoord4fvARB), ENTRY(glMultiTexCoord4ivARB),
    ENTRY(glIsRenderbufferEXT), ENTRY(glBindRenderbufferEXT), ENTRY(glDeleteRenderbuffersEXT),
    ENTRY(glGenRenderbuffersEXT), ENTRY(glRenderbufferStorageEXT), ENTRY(glGetRenderbufferParameterivEXT),
    ENTRY(glIsFramebufferEXT), ENTRY(glBindFramebufferEXT), ENTRY(glDeleteFramebuffersEXT),
    ENTRY(glGenFramebuffersEXT), ENTRY(glCheckFramebufferStatusEXT), ENTRY(glFramebufferTexture1DEXT),
    ENTRY(glFramebufferTexture2DEXT), ENTRY(glFramebufferTexture3DEXT), ENTRY(glFramebufferRenderbufferEXT),
    ENTRY(glGetFramebufferAttachmentParameterivEXT), ENTRY(glGenerateMipmapEXT),
    ENTRY(glDeleteObjectARB), ENTRY(glDetachObjectARB), ENTRY(glCreateShaderObjectARB),
    ENTRY(glShaderSourceARB), ENTRY(glCompileShaderARB), ENTRY(glCreateProgramObjectARB),
    ENTRY(glAttachObjectARB), ENTRY(glLinkProgramARB), ENTRY(glUseProgramObjectARB),
    ENTRY(glValidateProgramARB), ENTRY(glUniform1iARB), ENTRY(glUniform1fARB), ENTRY(glUniform3fvARB),
    ENTRY(glUniform4fvARB), ENTRY(glUniformMatrix3fvARB), ENTRY(glUniformMatrix4fvARB),
    ENTRY(glGetObjectParameterivARB), ENTRY(glGetInfoLogARB), ENTRY(glGetAttachedObjectsARB),
    ENTRY(glGetUniformLocationARB), ENTRY(glGetActiveUniformARB), ENTRY(glGetUniformfvARB),
    ENTRY(glGetUniformivARB), ENTRY(glVertexAttrib1fARB), ENTRY(glVertexAttrib3fvARB),
    ENTRY(glVertexAttrib4fvARB), ENTRY(glVertexAttribPointerARB), ENTRY(glEnableVertexAttribArrayARB),
    ENTRY(glDisableVertexAttribArrayARB), ENTRY(glBindAttribLocationARB), ENTRY(glGetActiveAttribARB),
    ENTRY(glGetAttribLocationARB),
};
#undef ENTRY

// The rest of the glMultiTexCoord family: fetched like the others, kept
// only so that a caller can look one up by name.
static const char* const texcoord_sizes = "1234";
static const char* const texcoord_types[] = {"d", "dv", "f", "fv", "i", "iv", "s", "sv"};
// Filled by read_gl_caps, indexed by size (1 to 4) and type suffix.
static void* texcoord_family[4][8];

static const char* copy_gl_string(GLenum which) {
  const GLubyte* text = glGetString(which);
  // A null answer is stored as the text NULL; either way, the caps own a heap copy.
  return xstrdup(text ? (const char*)text : "NULL");
}

void read_gl_caps(GlCaps* caps) {
  // Strings from an earlier call are freed first, so caps must start zeroed or hold copies made
  // here; free on null does nothing.
  for (const char* text : {caps->vendor, caps->renderer, caps->version, caps->extensions}) free((void*)text);
  memset(caps, 0, sizeof *caps);
  caps->vendor = copy_gl_string(GL_VENDOR);
  caps->renderer = copy_gl_string(GL_RENDERER);
  caps->version = copy_gl_string(GL_VERSION);
  caps->extensions = copy_gl_string(GL_EXTENSIONS);
  parse_gl_caps(caps, caps->version, caps->extensions);
  if (caps->multitexture) {
    GLint units = 1;
    // Queried only when the multitexture extension is present; a non-positive answer keeps one
    // unit.
    glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
    caps->texture_units = units > 0 ? units : 1;
    kuvo_log("%d texture units\n", caps->texture_units);
  }
  GLint max_size = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
  // A non-positive answer is replaced by 64.
  caps->max_texture_size = max_size > 0 ? max_size : 64;
  // Drains every queued GL error, so errors left by these queries do not surface at a later
  // glGetError check.
  while (glGetError() != GL_NO_ERROR) {
  }

  // SDL_GL_GetProcAddress gives null for a name it cannot resolve.
  for (const EntryPoint& entry : entry_points) *entry.slot = SDL_GL_GetProcAddress(entry.name);
  for (int size = 0; size < 4; size++)
    for (int type = 0; type < 8; type++) {
      char name[40];
      // Builds names such as glMultiTexCoord2fvARB from a size digit and a type suffix.
      snprintf(name, sizeof name, "glMultiTexCoord%c%sARB", texcoord_sizes[size], texcoord_types[type]);
      texcoord_family[size][type] = SDL_GL_GetProcAddress(name);
    }
}

void log_gl_caps(const GlCaps* caps) {
  // Null strings print as NULL.
  kuvo_log("GL_VENDOR: %s\n", caps->vendor ? caps->vendor : "NULL");
  kuvo_log("GL_RENDERER: %s\n", caps->renderer ? caps->renderer : "NULL");
  kuvo_log("GL_VERSION: %s\n", caps->version ? caps->version : "NULL");
  kuvo_log("GL_EXTENSIONS: %s\n", caps->extensions ? caps->extensions : "NULL");
}
