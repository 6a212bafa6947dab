// Ordering the entry list by the chosen key.
#pragma once
#include <cstdint>

struct central_fib;

class VuSortZip {
 public:
  void DoSort(unsigned key, central_fib** array, unsigned n);
  uint32_t Reserved = 0;
};
