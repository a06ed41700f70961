/* A libresource.so that counts the calls of the data-handle and member functions and forwards
 * every call to the real resource library. Put first on the loader's search path, it shows how
 * often the library opens and closes what. At unload it writes one line to standard error:
 *   resource calls: init=N close=N open=N close_member=N */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

static void* g_real;
static int g_init, g_close, g_open, g_close_member;

static void* Real(const char* name) {
  void* symbol;
  if (g_real == NULL) g_real = dlopen(HALVANE_REAL_RESOURCE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  symbol = g_real != NULL ? dlsym(g_real, name) : NULL;
  if (symbol == NULL) {
    fprintf(stderr, "resource shim: %s missing\n", name);
    abort();
  }
  return symbol;
}

__attribute__((destructor)) static void Report(void) {
  fprintf(stderr, "resource calls: init=%d close=%d open=%d close_member=%d\n", g_init, g_close,
          g_open, g_close_member);
  if (g_real != NULL) dlclose(g_real);
}

EXPORT uintptr_t InitResourceDataFileApi(void) {
  ++g_init;
  return ((uintptr_t(*)(void))Real("InitResourceDataFileApi"))();
}

EXPORT void CloseResourceDataFileApi(uintptr_t data) {
  ++g_close;
  ((void (*)(uintptr_t))Real("CloseResourceDataFileApi"))(data);
}

typedef bool (*OpenFunction)(uintptr_t*, const uint16_t*, const char*, uintptr_t);

EXPORT bool OpenResourceFileExtApi(uintptr_t* member, const uint16_t* path, const char* name,
                                   uintptr_t data) {
  ++g_open;
  return ((OpenFunction)Real("OpenResourceFileExtApi"))(member, path, name, data);
}

EXPORT bool OpenResourceFileZipApi(uintptr_t* member, const uint16_t* path, const char* name,
                                   uintptr_t data) {
  ++g_open;
  return ((OpenFunction)Real("OpenResourceFileZipApi"))(member, path, name, data);
}

EXPORT void CloseResourceFileApi(uintptr_t member) {
  ++g_close_member;
  ((void (*)(uintptr_t))Real("CloseResourceFileApi"))(member);
}

EXPORT bool RewindResourceFileApi(uintptr_t member) {
  return ((bool (*)(uintptr_t))Real("RewindResourceFileApi"))(member);
}

EXPORT bool SizeResourceFileApi(uintptr_t member, uint64_t* size) {
  return ((bool (*)(uintptr_t, uint64_t*))Real("SizeResourceFileApi"))(member, size);
}

EXPORT bool ReadResourceFileApi(uintptr_t member, void* buffer, uint32_t count, uint32_t* read) {
  return ((bool (*)(uintptr_t, void*, uint32_t, uint32_t*))Real("ReadResourceFileApi"))(
      member, buffer, count, read);
}

EXPORT bool GetResourceFileErrorApi(uintptr_t member, void* buffer, uint32_t reserved) {
  return ((bool (*)(uintptr_t, void*, uint32_t))Real("GetResourceFileErrorApi"))(member, buffer,
                                                                                 reserved);
}
