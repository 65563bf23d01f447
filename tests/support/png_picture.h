// Pictures that a test has a renderer draw (rsvg-convert, Chromium), decoded with libpng and
// searched by colour.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace zelmora::test {

// A position in a picture, in pixels from its top-left corner.
struct Point {
  double x = 0.0, y = 0.0;
};

struct Rgb {
  int r = 0, g = 0, b = 0;
};

inline Rgb colourOf(std::string_view hex) {
  auto byte = [&](std::size_t at) {
    return std::stoi(std::string(hex.substr(at, 2)), nullptr, 16);
  };
  return {byte(1), byte(3), byte(5)};
}

// A decoded picture, RGB with any transparency laid on white (as a viewer shows it).
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;

  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }

  // The centre, in picture units (a pixel's centre is its index + 0.5), of the pixels within
  // a few levels of colour; the count of them through count.
  Point centreOf(Rgb colour, int& count) const {
    double sx = 0.0, sy = 0.0;
    count = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb& p = at(x, y);
        if (std::abs(p.r - colour.r) <= 6 && std::abs(p.g - colour.g) <= 6 &&
            std::abs(p.b - colour.b) <= 6) {
          sx += x + 0.5;
          sy += y + 0.5;
          ++count;
        }
      }
    }
    return count ? Point{sx / count, sy / count} : Point{-1.0, -1.0};
  }

  // How many pixels of the box differ from background.
  int differing(int x0, int y0, int x1, int y1, Rgb background) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const Rgb& p = at(x, y);
        if (std::abs(p.r - background.r) + std::abs(p.g - background.g) +
                std::abs(p.b - background.b) >
            30) {
          ++n;
        }
      }
    }
    return n;
  }
};

inline Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return {};
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> bytes(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot decode " << path << ": " << image.message;
    return {};
  }
  Picture picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  for (std::size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const int a = bytes[i + 3];
    auto over = [&](int c) { return (c * a + 255 * (255 - a)) / 255; };
    picture.pixels.push_back({over(bytes[i]), over(bytes[i + 1]), over(bytes[i + 2])});
  }
  return picture;
}

}  // namespace zelmora::test
