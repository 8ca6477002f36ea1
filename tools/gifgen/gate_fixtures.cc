#include "gifgen/gate_fixtures.h"

#include "gifgen/lzw.h"

namespace gifgen {

std::string constant_data(std::uint64_t pixels) {
  std::vector<int> codes = {4};
  std::uint64_t left = pixels;
  auto take = [&](int code, std::uint64_t length) {
    codes.push_back(code);
    left -= length;
  };
  if (left > 0) take(0, 1);
  for (int slot = 6; slot < 4096 && left >= std::uint64_t(slot - 4); ++slot)
    take(slot, std::uint64_t(slot - 4));
  while (left >= 4091) take(4095, 4091);
  if (left >= 2) take(int(left) + 4, left);
  if (left == 1) take(0, 1);
  codes.push_back(5);
  return sub_blocks(pack_codes(2, codes).bytes);
}

ImageSpec constant_frame(unsigned left, unsigned top, unsigned width, unsigned height) {
  ImageSpec f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  f.data = constant_data(std::uint64_t{width} * height);
  f.terminator = false;  // the sub-blocks end with theirs
  return f;
}

GifBuilder two_colour_screen(unsigned width, unsigned height) {
  GifBuilder b;
  b.header("GIF89a", width, height, screen_flags(true, 1)).color_table(2);
  return b;
}

std::string one_pixel_gif() {
  return two_colour_screen(1, 1).image(constant_frame(0, 0, 1, 1)).trailer().data;
}

std::string frames_gif(int count, unsigned width, unsigned height) {
  GifBuilder b = two_colour_screen(width, height);
  const ImageSpec one = constant_frame(0, 0, width, height);
  for (int i = 0; i < count; ++i) b.image(one);
  return b.trailer().data;
}

std::uint64_t frames_gif_descriptor(int n, unsigned width, unsigned height) {
  const std::uint64_t head = 13 + 6;
  const std::uint64_t one = 10 + 1 + constant_data(std::uint64_t{width} * height).size();
  return head + std::uint64_t(n - 1) * one;
}

std::vector<GateFixture> gate_fixtures(std::uint64_t gifar_bytes) {
  const std::string small = one_pixel_gif();
  auto with = [](auto add) {
    GifBuilder b = two_colour_screen(1, 1);
    add(b);
    return b.image(constant_frame(0, 0, 1, 1)).trailer().data;
  };
  std::string jar = std::string("PK\x03\x04", 4) + "META-INF/MANIFEST.MF";
  jar.resize(std::size_t(gifar_bytes), 'x');
  return {
      {"bomb-screen.gif",
       two_colour_screen(65535, 65535).image(constant_frame(0, 0, 1, 1)).trailer().data,
       "a 65535 x 65535 screen"},
      {"bomb-frame.gif", frames_gif(1, 12000, 12000), "a 12000 x 12000 frame"},
      {"bomb-offset.gif",
       two_colour_screen(1, 1).image(constant_frame(60000, 60000, 4000, 4000)).trailer().data,
       "a 4000 x 4000 frame at 60000,60000 behind a 1 x 1 screen"},
      {"bomb-frames-256.gif", frames_gif(10000, 256, 256), "10,000 frames of 256 x 256"},
      {"bomb-frames-1.gif", frames_gif(10000, 1, 1), "10,000 frames of 1 x 1"},
      {"after-php.gif", small + "<?php echo 1 ?>", "PHP after the trailer"},
      {"after-php-semicolon.gif", small + "<?php echo 1; ?>", "PHP with a ';' after the trailer"},
      {"after-zip.gif", small + std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       "an empty ZIP after the trailer"},
      {"gifar.gif", small + jar, "a Java archive after the trailer (GIFAR)"},
      {"after-gif.gif", small + small, "a whole GIF after the trailer"},
      {"after-comment-cut.gif", small + "\x21\xfe",
       "a comment without its length byte after the trailer"},
      {"padded.gif", small + std::string(4, '\0'), "zero padding after the trailer"},
      {"script-header.gif",
       two_colour_screen(0x2A2F, 1).image(constant_frame(0, 0, 1, 1)).trailer().data,
       "a GIF that is a JavaScript program (GIF89a/*)"},
      {"php-comment.gif", with([](GifBuilder& b) { b.comment("<?php system($_GET['c']); ?>"); }),
       "PHP in a comment extension"},
      {"html-application.gif",
       with([](GifBuilder& b) { b.application("XMPDataX", "MP1", "<html><script>x</script>"); }),
       "HTML with a script in an application extension"},
      {"script-split.gif", with([](GifBuilder& b) {
         b.extension(0xFE, {"x<scr", "ipt>alert(1)</script>"});
       }),
       "a script split across two comment sub-blocks"},
  };
}

}  // namespace gifgen
