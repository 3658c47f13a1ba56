// The program's global allocation functions: a failed allocation reports its
// size on standard error and aborts, instead of throwing std::bad_alloc
// through code that cannot handle it. The no-throw forms keep their contract
// and answer null. Every form, aligned or not, is defined here, so that no
// library default mixes with these.
#include <cstdint>
#include <cstdlib>
#include <new>

#ifdef _WIN32
#include <malloc.h>
#endif

#include "main/process_entry.h"

namespace {

void* allocate(std::size_t size) {
  if (size == 0) size = 1;
  void* memory = std::malloc(size);
  if (memory == nullptr) corvelle::startup::report_allocation_failure(size);
  return memory;
}

// Over-aligned memory: the Windows C runtime has no aligned_alloc, and its
// aligned blocks go back through _aligned_free.
#ifdef _WIN32
void* aligned_memory(std::size_t align, std::size_t size) { return _aligned_malloc(size, align); }
void free_aligned(void* memory) { _aligned_free(memory); }
#else
void* aligned_memory(std::size_t align, std::size_t size) { return std::aligned_alloc(align, size); }
void free_aligned(void* memory) { std::free(memory); }
#endif

// Over-aligned memory of at least `size` bytes, or null. The size is rounded
// up to a multiple of the alignment (aligned_alloc asks for that); a size too
// large to round is a failure, not a wrap-around to a small block.
void* try_allocate_aligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (size == 0) size = 1;
  const auto align = static_cast<std::size_t>(alignment);
  if (align == 0 || (align & (align - 1)) != 0) return nullptr;
  if (size > SIZE_MAX - (align - 1)) return nullptr;
  return aligned_memory(align, (size + align - 1) / align * align);
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  void* memory = try_allocate_aligned(size, alignment);
  if (memory == nullptr) corvelle::startup::report_allocation_failure(size);
  return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
// The nothrow forms keep their contract: a failure is a null pointer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_aligned(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return try_allocate_aligned(size, alignment);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { free_aligned(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { free_aligned(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { free_aligned(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { free_aligned(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  free_aligned(memory);
}
void operator delete[](void* memory, std::align_val_t, const std::nothrow_t&) noexcept {
  free_aligned(memory);
}
