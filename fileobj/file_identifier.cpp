#include "fileobj/file_identifier.h"

#if defined(__i386__)
static_assert(sizeof(file_identifier) == 4, "an identifier interface is its table pointer alone");
#endif

// The anchor of the interface's table and type information.
file_identifier::~file_identifier() = default;
