#pragma once

#include <memory>
#include <new>
#include <utility>

namespace lumaro::remote {

// std::allocator, except that value-initialisation (vector::resize(n),
// vector(n)) leaves the elements default-initialised: for bytes, not written at
// all. For buffers that are filled completely right after they are sized, such
// as a converted picture, it saves clearing megabytes per frame. Explicit values
// (vector(n, value), push_back, insert) are stored as usual.
template <class T>
class DefaultInitAllocator : public std::allocator<T> {
 public:
  using std::allocator<T>::allocator;

  template <class U, class... Args>
  void construct(U* place, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(place)) U;
    } else {
      ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
  }
};

}  // namespace lumaro::remote
