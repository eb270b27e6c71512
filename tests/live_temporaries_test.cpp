// The list of live temporaries that a signal sweeps: its entries are taken
// again once withdrawn, so that a batch of many outlines keeps a list as
// long as its temporaries at once, not one entry for every outline (which
// made each publication walk a list that grew with the batch).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "live_temporaries.hpp"

namespace {

using list = qvxfer::platform::live_temporaries<char>;

// The names a sweep would remove now.
std::vector<std::string> swept(list& temporaries) {
  std::vector<std::string> names;
  temporaries.remove_all([&](const char* name) { names.emplace_back(name); });
  return names;
}

TEST(live_temporaries, an_entry_withdrawn_is_taken_again_and_only_live_names_are_swept) {
  // As the tool's own list, it lives as long as the process: its entries
  // are never freed, since a signal handler may be walking them.
  static list temporaries;
  ASSERT_TRUE(temporaries.begin_creation());
  list::entry* first = temporaries.publish("a.tmp");
  list::entry* second = temporaries.publish("b.tmp");
  temporaries.end_creation();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);  // two live at once: two entries
  // Outline after outline, one at a time: the same entry every time.
  list::withdraw(second);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(temporaries.begin_creation());
    std::string name = std::to_string(i);
    name += ".tmp";
    list::entry* next = temporaries.publish(name);
    temporaries.end_creation();
    EXPECT_EQ(next, second) << i;
    list::withdraw(next);
  }
  ASSERT_TRUE(temporaries.begin_creation());
  EXPECT_EQ(temporaries.publish("d.tmp"), second);
  temporaries.end_creation();
  EXPECT_EQ(swept(temporaries), (std::vector<std::string>{"d.tmp", "a.tmp"}));
  // Once swept, the process is ending: no creation begins.
  EXPECT_FALSE(temporaries.begin_creation());
}

}  // namespace
