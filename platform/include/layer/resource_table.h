// The table of built-in resources that vellin_add_resources (cmake/VellinResources.cmake) generates
// into a program. It is constant data: the loader fills it in before any constructor runs, so
// resources can be found during static initialisation.
#pragma once

#include <cstdint>

extern "C" {

struct VellinResourceEntry {
  const char* typeName;       // upper-case type name, or null when the type is a number
  uint16_t typeId;            // the type's number when typeName is null
  const char* name;           // upper-case resource name, or null when the name is a number
  uint16_t nameId;            // the resource's number when name is null
  const unsigned char* data;  // the bytes, linked in place; a zero byte follows them
  const uint64_t* size;       // byte count, computed by the assembler
};

struct VellinResourceTable {
  const VellinResourceEntry* entries;
  uint32_t count;
};
}
// The generated source defines `vellin_resource_table` (extern "C"); the layer refers to it weakly,
// so a program without resources links and finds none.
