// The image headers of a loaded module, as the debugging helper library reads them.
#pragma once

#include "windows.h"

struct IMAGE_FILE_HEADER {
  WORD Machine;
  WORD NumberOfSections;
  DWORD TimeDateStamp;  ///< link time, seconds since 1970-01-01 UTC
  DWORD PointerToSymbolTable;
  DWORD NumberOfSymbols;
  WORD SizeOfOptionalHeader;
  WORD Characteristics;
};

struct IMAGE_NT_HEADERS64 {
  DWORD Signature;
  IMAGE_FILE_HEADER FileHeader;
};
typedef IMAGE_NT_HEADERS64 IMAGE_NT_HEADERS;
typedef IMAGE_NT_HEADERS* PIMAGE_NT_HEADERS;

extern "C" {
/// The headers of the module loaded at `Base` (a module handle); null when there is none.
PIMAGE_NT_HEADERS ImageNtHeader(PVOID Base);
}
