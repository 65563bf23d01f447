// The version macros come from the project's version, and the library answers the same one.
#include <gtest/gtest.h>

#include <string>

#include "zelmora/version.h"

TEST(Version, MacrosSpellTheString) {
  EXPECT_EQ(std::to_string(ZELMORA_VERSION_MAJOR) + "." + std::to_string(ZELMORA_VERSION_MINOR) +
                "." + std::to_string(ZELMORA_VERSION_PATCH),
            ZELMORA_VERSION_STRING);
}

TEST(Version, LibraryAnswersTheVersionItWasBuiltAs) {
  EXPECT_STREQ(zelmora::version(), ZELMORA_VERSION_STRING);
}
