// The program's allocation functions (src/main/program/allocation.cpp),
// linked into this test program of their own: every throwing form reports a
// failed or impossible allocation with its size and aborts; every no-throw
// form answers null; aligned blocks are aligned, usable and freed by the
// matching delete.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

namespace {

// Keeps the compiler from pairing and removing the calls under test: sizes
// come through a volatile, results go out through one.
volatile std::size_t size_source = 0;
void* volatile sink = nullptr;

void* keep(void* block) {
  sink = block;
  return block;
}

std::size_t runtime(std::size_t size) {
  size_source = size;
  return size_source;
}

std::string failure_text(std::size_t size) {
  return "^memory allocation of " + std::to_string(size) + " bytes failed\n$";
}

class AllocationDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Sizes that cannot be had: the largest ones (which an unchecked rounding up
// to the alignment wraps around to a few bytes) and one past what any
// address space holds.
const std::size_t IMPOSSIBLE_SIZES[] = {SIZE_MAX, SIZE_MAX - 10, SIZE_MAX - 63, SIZE_MAX / 2 + 1};

TEST_F(AllocationDeathTest, ThrowingFormsReportAnImpossibleSizeAndAbort) {
  for (std::size_t size : IMPOSSIBLE_SIZES) {
    SCOPED_TRACE(size);
    EXPECT_EXIT(keep(::operator new(runtime(size))), ::testing::KilledBySignal(SIGABRT),
                failure_text(size));
    EXPECT_EXIT(keep(::operator new[](runtime(size))), ::testing::KilledBySignal(SIGABRT),
                failure_text(size));
    for (std::size_t align : {16u, 64u, 4096u}) {
      SCOPED_TRACE(align);
      EXPECT_EXIT(keep(::operator new(runtime(size), std::align_val_t{align})),
                  ::testing::KilledBySignal(SIGABRT), failure_text(size));
      EXPECT_EXIT(keep(::operator new[](runtime(size), std::align_val_t{align})),
                  ::testing::KilledBySignal(SIGABRT), failure_text(size));
    }
  }
}

TEST(Allocation, NoThrowFormsAnswerNullForAnImpossibleSize) {
  for (std::size_t size : IMPOSSIBLE_SIZES) {
    SCOPED_TRACE(size);
    EXPECT_EQ(keep(::operator new(runtime(size), std::nothrow)), nullptr);
    EXPECT_EQ(keep(::operator new[](runtime(size), std::nothrow)), nullptr);
    for (std::size_t align : {16u, 64u, 4096u}) {
      SCOPED_TRACE(align);
      EXPECT_EQ(keep(::operator new(runtime(size), std::align_val_t{align}, std::nothrow)),
                nullptr);
      EXPECT_EQ(keep(::operator new[](runtime(size), std::align_val_t{align}, std::nothrow)),
                nullptr);
    }
  }
  // The new-expression form, as code that checks for null writes it.
  struct alignas(256) Page {
    unsigned char bytes[256];
  };
  const std::size_t too_many = runtime(SIZE_MAX / sizeof(Page) / 2);
  Page* pages = new (std::nothrow) Page[too_many];
  EXPECT_EQ(pages, nullptr);
  delete[] pages;
}

TEST(Allocation, AlignedBlocksAreAlignedUsableAndFreed) {
  // Sizes that are no multiple of the alignment, and 0 (a unique block).
  for (std::size_t align : {16u, 32u, 64u, 256u, 4096u}) {
    for (std::size_t size : {0u, 1u, 100u, 4097u, 65536u}) {
      SCOPED_TRACE(std::to_string(align) + " " + std::to_string(size));
      const std::align_val_t alignment{align};
      void* a = ::operator new(runtime(size), alignment);
      void* b = ::operator new[](runtime(size), alignment, std::nothrow);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_NE(a, b);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % align, 0u);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % align, 0u);
      std::memset(a, 0xA5, size);
      std::memset(b, 0x5A, size);
      ::operator delete(a, runtime(size), alignment);
      ::operator delete[](b, alignment, std::nothrow);
    }
  }
  struct alignas(128) Line {
    int value = 7;
  };
  Line* one = new Line;
  Line* many = new (std::nothrow) Line[3];
  ASSERT_NE(many, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one) % 128, 0u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(many) % 128, 0u);
  EXPECT_EQ(one->value + many[2].value, 14);
  delete one;
  delete[] many;
}

TEST(Allocation, PlainBlocksOfSizeZeroAreUniqueAndUsable) {
  void* a = ::operator new(runtime(0));
  void* b = ::operator new(runtime(0), std::nothrow);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  ::operator delete(a);
  ::operator delete(b, std::nothrow);
  char* text = new char[runtime(32)];
  std::memset(text, 'x', 32);
  delete[] text;
}

}  // namespace
