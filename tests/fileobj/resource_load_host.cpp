// A host that loads and unloads the library it is given, the way a program that uses libhalvane.so
// does. Exit status 0 when both worked, 2 when the library could not be loaded (the loader's text
// on standard error), 3 when it could not be unloaded. A library that ends the process while it
// loads ends this program the same way.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 1;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  return dlclose(library) == 0 ? 0 : 3;
}
