// What the GL implementation offers: its strings and version, the
// extensions the renderer cares about, the number of texture units, and the
// extension entry points fetched through SDL's loader.
#pragma once
#include <SDL_opengl.h>

struct GlCaps {
  // Copies of the GL strings; "NULL" when the implementation gives none.
  const char* vendor;
  const char* renderer;
  const char* version;
  const char* extensions;
  int major, minor;  // from the version string ("%d.%d"), 0 when unreadable
  bool generate_mipmap;     // GL_SGIS_generate_mipmap
  bool framebuffer_object;  // GL_EXT_framebuffer_object
  bool multitexture;        // GL_ARB_multitexture
  bool fragment_shader;     // GL_ARB_fragment_shader
  bool vertex_shader;       // GL_ARB_vertex_shader
  int texture_units;        // 1 without multitexture
  int max_texture_size;     // GL_MAX_TEXTURE_SIZE
};

// Filled by read_gl_caps; zero before.
extern GlCaps gl_caps;

// Whether name occurs in the space-separated list as a whole word: a
// longer name that merely starts or ends with it does not count.
bool extension_present(const char* extensions, const char* name);

// Reads the capabilities of the current context and fetches every entry
// point below whether or not its extension is present (callers test the
// capability flags before calling one). Logs the texture units when the
// multitexture extension gives them.
void read_gl_caps(GlCaps* caps);
// "GL_VENDOR: %s" and the other three strings.
void log_gl_caps(const GlCaps* caps);
// Fills the flags and version from strings alone (tests, and read_gl_caps).
void parse_gl_caps(GlCaps* caps, const char* version, const char* extensions);

// Extension entry points; null when the loader has none.
struct GlEntryPoints {
  // GL_ARB_multitexture
  PFNGLACTIVETEXTUREARBPROC glActiveTextureARB;
  PFNGLCLIENTACTIVETEXTUREARBPROC glClientActiveTextureARB;
  PFNGLMULTITEXCOORD2FARBPROC glMultiTexCoord2fARB;
  PFNGLMULTITEXCOORD3FVARBPROC glMultiTexCoord3fvARB;
  PFNGLMULTITEXCOORD4FVARBPROC glMultiTexCoord4fvARB;
  PFNGLMULTITEXCOORD4IVARBPROC glMultiTexCoord4ivARB;
  // GL_EXT_framebuffer_object
  PFNGLISRENDERBUFFEREXTPROC glIsRenderbufferEXT;
  PFNGLBINDRENDERBUFFEREXTPROC glBindRenderbufferEXT;
  PFNGLDELETERENDERBUFFERSEXTPROC glDeleteRenderbuffersEXT;
  PFNGLGENRENDERBUFFERSEXTPROC glGenRenderbuffersEXT;
  PFNGLRENDERBUFFERSTORAGEEXTPROC glRenderbufferStorageEXT;
  PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC glGetRenderbufferParameterivEXT;
  PFNGLISFRAMEBUFFEREXTPROC glIsFramebufferEXT;
  PFNGLBINDFRAMEBUFFEREXTPROC glBindFramebufferEXT;
  PFNGLDELETEFRAMEBUFFERSEXTPROC glDeleteFramebuffersEXT;
  PFNGLGENFRAMEBUFFERSEXTPROC glGenFramebuffersEXT;
  PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC glCheckFramebufferStatusEXT;
  PFNGLFRAMEBUFFERTEXTURE1DEXTPROC glFramebufferTexture1DEXT;
  PFNGLFRAMEBUFFERTEXTURE2DEXTPROC glFramebufferTexture2DEXT;
  PFNGLFRAMEBUFFERTEXTURE3DEXTPROC glFramebufferTexture3DEXT;
  PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC glFramebufferRenderbufferEXT;
  PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC glGetFramebufferAttachmentParameterivEXT;
  PFNGLGENERATEMIPMAPEXTPROC glGenerateMipmapEXT;
  // GL_ARB_shader_objects
  PFNGLDELETEOBJECTARBPROC glDeleteObjectARB;
  PFNGLDETACHOBJECTARBPROC glDetachObjectARB;
  PFNGLCREATESHADEROBJECTARBPROC glCreateShaderObjectARB;
  PFNGLSHADERSOURCEARBPROC glShaderSourceARB;
  PFNGLCOMPILESHADERARBPROC glCompileShaderARB;
  PFNGLCREATEPROGRAMOBJECTARBPROC glCreateProgramObjectARB;
  PFNGLATTACHOBJECTARBPROC glAttachObjectARB;
  PFNGLLINKPROGRAMARBPROC glLinkProgramARB;
  PFNGLUSEPROGRAMOBJECTARBPROC glUseProgramObjectARB;
  PFNGLVALIDATEPROGRAMARBPROC glValidateProgramARB;
  PFNGLUNIFORM1IARBPROC glUniform1iARB;
  PFNGLUNIFORM1FARBPROC glUniform1fARB;
  PFNGLUNIFORM3FVARBPROC glUniform3fvARB;
  PFNGLUNIFORM4FVARBPROC glUniform4fvARB;
  PFNGLUNIFORMMATRIX3FVARBPROC glUniformMatrix3fvARB;
  PFNGLUNIFORMMATRIX4FVARBPROC glUniformMatrix4fvARB;
  PFNGLGETOBJECTPARAMETERIVARBPROC glGetObjectParameterivARB;
  PFNGLGETINFOLOGARBPROC glGetInfoLogARB;
  PFNGLGETATTACHEDOBJECTSARBPROC glGetAttachedObjectsARB;
  PFNGLGETUNIFORMLOCATIONARBPROC glGetUniformLocationARB;
  PFNGLGETACTIVEUNIFORMARBPROC glGetActiveUniformARB;
  PFNGLGETUNIFORMFVARBPROC glGetUniformfvARB;
  PFNGLGETUNIFORMIVARBPROC glGetUniformivARB;
  // GL_ARB_vertex_shader
  PFNGLVERTEXATTRIB1FARBPROC glVertexAttrib1fARB;
  PFNGLVERTEXATTRIB3FVARBPROC glVertexAttrib3fvARB;
  PFNGLVERTEXATTRIB4FVARBPROC glVertexAttrib4fvARB;
  PFNGLVERTEXATTRIBPOINTERARBPROC glVertexAttribPointerARB;
  PFNGLENABLEVERTEXATTRIBARRAYARBPROC glEnableVertexAttribArrayARB;
  PFNGLDISABLEVERTEXATTRIBARRAYARBPROC glDisableVertexAttribArrayARB;
  PFNGLBINDATTRIBLOCATIONARBPROC glBindAttribLocationARB;
  PFNGLGETACTIVEATTRIBARBPROC glGetActiveAttribARB;
  PFNGLGETATTRIBLOCATIONARBPROC glGetAttribLocationARB;
};

extern GlEntryPoints gl_entry;
