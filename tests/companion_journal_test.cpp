// JOURNAL_STREAM's value against a file's device and inode.
#include <gtest/gtest.h>

#include "journal.h"

namespace Veltrac::companion {
namespace {

TEST(CompanionJournal, NamesTheStream) {
  struct Case {
    const char* value;  // nullptr: unset
    bool named;         // names device 8:3 (2051) and inode 4711
  };
  const Case cases[] = {
      {"2051:4711", true},
      {nullptr, false},
      {"", false},
      {"2051:4712", false},
      {"2052:4711", false},
      {"4711:2051", false},
      {"2051:", false},
      {":4711", false},
      {"2051", false},
      {"2051:4711:1", false},
      {"2051:4711 ", false},
      {" 2051:4711", false},
      {"+2051:4711", false},
      {"2051:-4711", false},
      {"18446744073709553667:4711", false},  // the device's number beyond 64 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(names_stream(c.value, 2051, 4711), c.named);
  }
}

}  // namespace
}  // namespace Veltrac::companion
