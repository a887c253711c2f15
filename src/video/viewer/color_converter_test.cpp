/*
 * Drives ColorConverter through a Harness that injects a fake backend factory and a scripted
 * clock, both reading and changing one FakeWorld. The tests cover the once-per-backend
 * announcement, permanent fallback when creation or conversion fails, the GpuRequired and CpuOnly
 * modes, the eight-slow-frames comparison, the real platform factory and rejection of bad
 * pictures.
 */
#include "video/viewer/color_converter.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "video/output_size.h"
#include "video/viewer/nv12_to_bgra_cpu.h"

namespace lumaro::remote {
namespace {

// Tightly packed NV12 of w * h * 3 / 2 bytes, every byte 128.
Nv12Image grey(std::uint32_t w, std::uint32_t h, std::uint64_t pts = 7) {
  return Nv12Image::fromTightBytes(w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3 / 2, 128),
                                   pts);
}

// A GPU stand-in that marks its output (pixel bytes 1) so tests can tell which
// path produced an image, and advances the scripted clock by its cost.
struct FakeWorld {
  double now = 0.0;
  std::deque<double> gpuCosts;  // ms per GPU conversion; 1 when empty
  double cpuCost = 0.0;         // ms of a timed CPU conversion
  // Clock reads since the last fake GPU conversion; the clock uses the count to tell its reads
  // apart.
  int readsSinceGpu = 0;
  // Counts factory calls, failed ones included.
  int created = 0;
  bool failCreate = false;
  bool failConvert = false;
  std::vector<std::string> lines;
};

class FakeBackend : public GpuColorBackend {
 public:
  FakeBackend(FakeWorld& world, std::uint32_t w, std::uint32_t h) : world_(world), w_(w), h_(h) {}
  std::uint32_t width() const override { return w_; }
  std::uint32_t height() const override { return h_; }
  bool used() const override { return used_; }
  BgraImage convert(const Nv12Image& image) override {
    if (world_.failConvert) throw std::runtime_error("Receive GPU color frame failed (0x8000ffff)");
    world_.readsSinceGpu = 0;
    // Advancing now by the cost is what the converter's next clock read measures as gpuMs.
    world_.now += world_.gpuCosts.empty() ? 1.0 : world_.gpuCosts.front();
    if (!world_.gpuCosts.empty()) world_.gpuCosts.pop_front();
    used_ = true;
    // ptsNs is 0 here, so the tests see the pts the converter copies from the input.
    return {image.width, image.height, PixelBytes(std::size_t{image.width} * image.height * 4, 1),
            0};
  }

 private:
  FakeWorld& world_;
  std::uint32_t w_, h_;
  bool used_ = false;
};

struct Harness {
  // world is declared before converter, so it exists before the callbacks, which reach it through
  // this, can run.
  FakeWorld world;
  ColorConverter converter;

  explicit Harness(ColorConversionMode mode)
      : converter(
            mode, [this](const std::string& l) { world.lines.push_back(l); },
            [this](std::uint32_t w, std::uint32_t h,
                   const ColorLog&) -> std::unique_ptr<GpuColorBackend> {
              ++world.created;
              if (world.failCreate)
                throw std::runtime_error("Create hardware color device failed (0x887a0004)");
              return std::make_unique<FakeBackend>(world, w, h);
            },
            [this] {
              // Reads after a GPU call: 1 ends the GPU timing, 2 and 3 bracket the
              // CPU comparison, which costs cpuCost.
              if (++world.readsSinceGpu == 3) world.now += world.cpuCost;
              // Trace of a slow frame: the start read, then the GPU call resets the count and adds
              // 40, read 1 gives gpuMs 40; reads 2 and 3 bracket the comparison and differ by
              // cpuCost, so cpuMs equals cpuCost.
              return world.now;
            }) {}

  bool gpuMade(const BgraImage& img) const { return img.pixels.at(0) == 1; }
};

TEST(ColorConverter, AnnouncesTheGpuPathOncePerBackend) {
  Harness h(ColorConversionMode::Automatic);
  const BgraImage a = h.converter.convert(grey(4, 2, 42));
  EXPECT_TRUE(h.gpuMade(a));
  EXPECT_EQ(a.ptsNs, 42u);
  EXPECT_TRUE(h.converter.usingGpu());
  // Same size: the backend is kept and nothing more is logged.
  h.converter.convert(grey(4, 2));
  ASSERT_EQ(h.world.lines.size(), 1u);
  EXPECT_EQ(h.world.lines[0],
            "Color conversion: D3D11 hardware Video Processor MFT, verified GPU output; includes "
            "NV12 upload and BGRA readback");
  // A size change makes a new backend and announces again.
  h.converter.convert(grey(8, 4));
  EXPECT_EQ(h.world.created, 2);
  EXPECT_EQ(h.world.lines.size(), 2u);
}

TEST(ColorConverter, FallsBackForGoodWhenTheGpuIsUnavailable) {
  struct Case {
    const char* name;
    bool failCreate, failConvert;
    const char* reason;
  } const cases[] = {
      {"backend creation", true, false, "Create hardware color device failed (0x887a0004)"},
      {"conversion", false, true, "Receive GPU color frame failed (0x8000ffff)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(ColorConversionMode::Automatic);
    h.world.failCreate = c.failCreate;
    h.world.failConvert = c.failConvert;
    const Nv12Image img = grey(4, 2, 9);
    const BgraImage out = h.converter.convert(img);
    // The picture came from the CPU path, bit-exact and with the input pts.
    EXPECT_EQ(out.pixels, nv12ToBgraCpu(img).pixels);
    EXPECT_EQ(out.ptsNs, 9u);
    EXPECT_FALSE(h.converter.usingGpu());
    ASSERT_EQ(h.world.lines.size(), 1u);
    EXPECT_EQ(h.world.lines[0],
              std::string("Color conversion: CPU fallback; GPU unavailable: ") + c.reason);
    h.world.failCreate = h.world.failConvert = false;
    h.converter.convert(img);
    // In both cases the factory ran once before the fallback; cpuFallback_ stays set, so it is not
    // called again.
    EXPECT_EQ(h.world.created, 1) << "no second backend after the fallback";
  }
}

TEST(ColorConverter, GpuRequiredPropagatesAndCpuOnlyNeverTouchesTheGpu) {
  Harness required(ColorConversionMode::GpuRequired);
  required.world.failConvert = true;
  // GpuRequired rethrows the backend error; the backend was dropped, so the next call creates a
  // new one and succeeds.
  EXPECT_THROW(required.converter.convert(grey(4, 2)), std::runtime_error);
  required.world.failConvert = false;
  EXPECT_TRUE(required.gpuMade(required.converter.convert(grey(4, 2))));

  Harness cpu(ColorConversionMode::CpuOnly);
  // CpuOnly starts in fallback: no factory call and no fallback line.
  EXPECT_FALSE(cpu.gpuMade(cpu.converter.convert(grey(4, 2))));
  EXPECT_EQ(cpu.world.created, 0);
  EXPECT_TRUE(cpu.world.lines.empty());
}

// Seven 40 ms then 10 ms resets the run, so the final 40 counts as one; eight 40 ms trigger the
// comparison, and the CPU must take under 40 * 0.75 = 30 ms to win, which 30 ms does not.
TEST(ColorConverter, ComparesWithTheCpuAfterEightSlowFramesInARow) {
  struct Case {
    const char* name;
    std::vector<double> gpuMs;  // after the announcing first frame
    double cpuMs;
    bool fallsBack;
  } const cases[] = {
      {"seven slow then fast resets", {40, 40, 40, 40, 40, 40, 40, 10, 40}, 1.0, false},
      {"eighth slow, CPU much faster", {40, 40, 40, 40, 40, 40, 40, 40}, 10.0, true},
      {"eighth slow, CPU above 75 percent", {40, 40, 40, 40, 40, 40, 40, 40}, 30.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Harness h(ColorConversionMode::Automatic);
    // The announcing conversion is not counted, so each run of slow frames starts with the next
    // one.
    h.converter.convert(grey(4, 2));  // announces
    h.world.gpuCosts.assign(c.gpuMs.begin(), c.gpuMs.end());
    h.world.cpuCost = c.cpuMs;
    BgraImage last;
    for (std::size_t i = 0; i < c.gpuMs.size(); ++i) last = h.converter.convert(grey(4, 2));
    // The last image comes from the CPU exactly when the fallback happened on that frame.
    EXPECT_EQ(!h.gpuMade(last), c.fallsBack);
    if (c.fallsBack) {
      ASSERT_EQ(h.world.lines.size(), 2u);
      EXPECT_EQ(h.world.lines[1],
                "Color conversion: CPU fallback; sustained GPU readback slowdown, gpuMs=40.000000 "
                "cpuMs=10.000000");
      EXPECT_FALSE(h.converter.usingGpu());
    } else {
      EXPECT_EQ(h.world.lines.size(), 1u);
    }
  }
}

// This build has no hardware backend: the platform converter must fall back on
// the first picture with the reason, and convert every picture on the CPU.
TEST(ColorConverter, PlatformConverterFallsBackToTheCpuWithoutAHardwareGpu) {
  std::vector<std::string> lines;
  ColorConverter converter(ColorConversionMode::Automatic,
                           [&](const std::string& l) { lines.push_back(l); });
  const Nv12Image img = grey(16, 8, 3);
  EXPECT_EQ(converter.convert(img).pixels, nv12ToBgraCpu(img).pixels);
  EXPECT_EQ(converter.convert(img).pixels, nv12ToBgraCpu(img).pixels);
  EXPECT_FALSE(converter.usingGpu());
  ASSERT_EQ(lines.size(), 1u);
  // Only the prefix is checked; the reason text comes from the platform factory's error.
  EXPECT_EQ(lines[0].rfind("Color conversion: CPU fallback; GPU unavailable: ", 0), 0u) << lines[0];
}

TEST(ColorConverter, RejectsBadPictures) {
  Harness h(ColorConversionMode::Automatic);
  try {
    // 3 x 2 fails requireH264Size, which runs before the NV12 layout check.
    h.converter.convert(grey(3, 2));
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), kH264SizeMessage);
  }
  const Nv12Image whole = grey(1920, 1080);
  Nv12Image shortImage = whole;
  // A chroma plane one byte short and a luma stride below the 1920 width both fail wellFormed().
  shortImage.chroma = shortImage.chroma.first(shortImage.chroma.size() - 1);
  Nv12Image narrowStride = whole;
  narrowStride.lumaStride = 1918;
  for (const Nv12Image& bad : {shortImage, narrowStride}) {
    try {
      h.converter.convert(bad);
      ADD_FAILURE();
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid color NV12 image size");
    }
  }
  // No bad picture reached the factory.
  EXPECT_EQ(h.world.created, 0);
}

}  // namespace
}  // namespace lumaro::remote
