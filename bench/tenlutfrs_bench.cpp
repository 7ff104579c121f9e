// Time of whole conversions against the cost of what they cannot avoid:
// decoding the sheet and writing a file of the same size. Then the peak
// memory of one large conversion, measured in a child process of its own.
//
//   tenlutfrs_bench [benchmark flags]   all cases, the ratios, the peak memory
//                                       (--nopeak: without the peak memory)
//   tenlutfrs_bench --peak-child DIR R  one large conversion (R: remove hide)
#include "image.h"
#include "pngwrite.h"
#include "scratch.h"
#include "tenlutfrs.h"
#include "tenlutfrs_internal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fully opaque sheet in bands of eight colours, so that the colour table
// and the run cache of the lookups both have work to do.
testpng::bytes sheetpng(std::uint32_t w, std::uint32_t h) {
  static const std::uint8_t colours[8][3] = {{200, 30, 30},  {30, 200, 30}, {30, 30, 200}, {200, 200, 30},
                                            {30, 200, 200}, {200, 30, 200}, {90, 90, 90},  {250, 250, 250}};
  testpng::bytes px;
  px.reserve(std::size_t{w} * h * 4);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      const auto& k = colours[(r / 7 + c / 5) % 8];
      px.insert(px.end(), {k[0], k[1], k[2], 255});
    }
  return testpng::encode_rgba(w, h, px);
}

const fs::path& scratch() {
  static const fs::path dir = support::makescratch("tenlutfrs_bench");
  return dir;
}

std::string sheetfile(const char* name, std::uint32_t w, std::uint32_t h) {
  const std::string p = (scratch() / name).string();
  if (!fs::exists(p)) testpng::writefile(p, sheetpng(w, h));
  return p;
}

std::string large() { return sheetfile("large.png", 765, 511); }
std::string sprite() { return sheetfile("sprite.png", 96, 64); }

// Voxels of the large model, 255 x 255 x 256 cells, all solid, and of its
// shell, which remove hide keeps.
constexpr std::int64_t allvoxels = 255 * 255 * 256;
constexpr std::int64_t shellvoxels = allvoxels - 253 * 253 * 254;

std::vector<std::uint8_t> voxbytes(std::int64_t voxels) {
  return std::vector<std::uint8_t>(static_cast<std::size_t>(tenlutfrs::voxfilesize(voxels)), 7);
}

// What the largest model may cost: its time against the floor (decoding the
// sheet and writing its bytes the converter's durable way), and its memory.
constexpr double floorratio = 1.0;
constexpr double peaklimit = 30.0;

void convert(benchmark::State& state, const std::string& pic, std::int64_t w1) {
  const std::string vox = (scratch() / "out.vox").string();
  for (auto _ : state) benchmark::DoNotOptimize(mainfunc(pic, vox, w1, 1, state.range(0) != 0));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(vox)));
}

void largemodel(benchmark::State& state) { convert(state, large(), 255); }
void spritemodel(benchmark::State& state) { convert(state, sprite(), 32); }

void decodesheet(benchmark::State& state) {
  const std::string pic = large();
  for (auto _ : state) {
    const std::vector<std::uint8_t> bytes = image::readfile(pic);
    benchmark::DoNotOptimize(image::decode(bytes, pic, tenlutfrs::maxpixels));
  }
}

// Files of the sizes the large cases write, the way the converter writes:
// the same temporary file, flushes, swap and folder sync.
void writesafe(benchmark::State& state) {
  const std::vector<std::uint8_t> content = voxbytes(state.range(0));
  const std::string out = (scratch() / "base.vox").string();
  for (auto _ : state) tenlutfrs::writefile(out, content);
}

// The same without the temporary file and the flush to the disk.
void writeplain(benchmark::State& state) {
  const std::vector<std::uint8_t> content = voxbytes(state.range(0));
  const std::string out = (scratch() / "plain.vox").string();
  for (auto _ : state) {
    std::FILE* f = std::fopen(out.c_str(), "wb");
    if (!f || std::fwrite(content.data(), 1, content.size(), f) != content.size() || std::fclose(f) != 0)
      throw std::runtime_error("plain write failed");
  }
}

BENCHMARK(largemodel)->ArgName("removehide")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(spritemodel)->ArgName("removehide")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(decodesheet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writesafe)->ArgName("voxels")->Arg(allvoxels)->Arg(shellvoxels)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(writeplain)->ArgName("voxels")->Arg(allvoxels)->Arg(shellvoxels)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each case's mean real time so the ratios can be printed at the end.
class keeper : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration || r.aggregate_name == "mean")
        ms[r.run_name.function_name + (r.run_name.args.empty() ? "" : "/" + r.run_name.args)] =
            r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMicrosecond ? 1e-3 : 1.0);
    ConsoleReporter::ReportRuns(runs);
  }
};

double peakmb(bool removehide) {
  large();  // made here, for the child to convert
  return support::childpeakmb({"--peak-child", scratch().string(), removehide ? "1" : "0"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--peak-child") == 0) {
    const fs::path dir = argv[2];
    mainfunc((dir / "large.png").string(), (dir / "peak.vox").string(), 255, 1, argv[3][0] == '1');
    return 0;
  }
  bool peak = true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--nopeak") == 0) peak = false;
  benchmark::Initialize(&argc, argv);
  keeper rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const auto get = [&](const std::string& k) { return rep.ms.contains(k) ? rep.ms[k] : 0.0; };
  for (const auto& [run, voxels] : {std::pair{"largemodel/removehide:0", allvoxels},
                                    std::pair{"largemodel/removehide:1", shellvoxels}}) {
    const std::string n = std::to_string(voxels);
    const double safe = get("writesafe/voxels:" + n), plain = get("writeplain/voxels:" + n);
    const double base = get("decodesheet") + safe;
    if (get(run) > 0 && base > 0)
      std::printf("%s: %.1f ms = %.2f x the floor, at most %.2f x (decode %.1f ms + safe write %.1f ms; plain "
                  "write %.1f ms)\n",
                  run, get(run), get(run) / base, floorratio, get("decodesheet"), safe, plain);
  }
  for (const bool rh : {false, true})
    if (peak)
      std::printf("peak memory of one large conversion, removehide %d: %.1f MB, at most %.0f MB\n", rh ? 1 : 0,
                  peakmb(rh), peaklimit);
  benchmark::Shutdown();
  fs::remove_all(scratch());
  return 0;
}
