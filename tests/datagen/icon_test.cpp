// The program's icon as the window and the desktop entry take it.
#include <gtest/gtest.h>

#include "../support/test_support.h"
#include "assets/image.h"
#include "files/data.h"

#include <set>
#include <string>

namespace {

TEST(Icon, ShippedIconIsARoundedOpaqueSquareWithAPicture) {
  TempFolder home{"kx_icon"};
  DataFolderScope scope{home.root, getenv("KX_BIN_DIR")};
  Image icon = {};
  ASSERT_TRUE(read_image_rgba("@icon.png", &icon));
  ASSERT_EQ(icon.width, 128);
  ASSERT_EQ(icon.height, 128);
  ASSERT_EQ(icon.channels, 4);
  auto alpha = [&](int x, int y) { return icon.pixels[(y * icon.width + x) * 4 + 3]; };
  // Rounded corners are see-through, the body opaque.
  for (int corner : {0, 127}) {
    EXPECT_EQ(alpha(corner, corner), 0);
    EXPECT_EQ(alpha(corner, 127 - corner), 0);
  }
  EXPECT_EQ(alpha(64, 64), 255);
  EXPECT_EQ(alpha(64, 2), 255);
  // A picture, not a flat fill: many colours.
  std::set<unsigned> colours;
  for (int i = 0; i < icon.width * icon.height; i++) {
    const unsigned char* p = icon.pixels + i * 4;
    if (p[3] == 255) colours.insert(p[0] << 16 | p[1] << 8 | p[2]);
  }
  EXPECT_GT(colours.size(), 50u);
  image_free(&icon);
}

}  // namespace
