// libFuzzer target: the Nastran-family reader against a plain line-by-line
// reading of the same layout.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const std::string difference = vandorak::fuzz::check_f06(data, size); !difference.empty()) {
    std::fprintf(stderr, "f06_fuzzer: read_responses differs from the plain reading: %s", difference.c_str());
    std::abort();
  }
  return 0;
}
