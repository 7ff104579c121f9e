// Time and peak memory of converting hostile sheets: chunks that carry no
// pixels by the hundred, headers that promise far more than the data holds,
// damaged chunks, and a sheet of thousands of colours. The peak memory of
// one conversion is measured in a process of its own (counter peak_MB).
//
//   sheet_bench [benchmark flags]
//   sheet_bench --peak-child SHEET W1   one conversion, for the peak
#include "pngchunks.h"
#include "pngwrite.h"
#include "scratch.h"
#include "tenlutfrs.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

namespace {

const fs::path& scratch() {
  static const fs::path dir = support::makescratch("sheet_bench");
  return dir;
}

std::string sheet(const std::string& name, testpng::bytes (*make)()) {
  const std::string p = (scratch() / name).string();
  if (!fs::exists(p)) testpng::writefile(p, make());
  return p;
}

bool convert(const std::string& pic, std::int64_t w1) {
  try {
    mainfunc(pic, (scratch() / "out.vox").string(), w1, 1, false);
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

// A fresh process of this program converts once; its peak resident size is
// the whole cost of the conversion, the program's own few megabytes included.
double peakmb(const std::string& pic, std::int64_t w1) {
  return support::childpeakmb({"--peak-child", pic, std::to_string(w1)});
}

void run(benchmark::State& state, const std::string& pic, std::int64_t w1, bool succeeds) {
  for (auto _ : state)
    if (convert(pic, w1) != succeeds) state.SkipWithError(succeeds ? "conversion failed" : "conversion succeeded");
  state.counters["peak_MB"] = peakmb(pic, w1);
}

constexpr std::uint32_t tall = 1u << 26;

void textchunks(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string pic = (scratch() / ("text" + std::to_string(n) + ".png")).string();
  if (!fs::exists(pic)) testpng::writefile(pic, testpng::textsheet(n, 7'900'000));
  run(state, pic, 2, true);
}

void declaredtall(benchmark::State& state) {
  run(state, sheet("declared.png", [] { return testpng::declared(1, tall, 16, PNG_COLOR_TYPE_RGB_ALPHA); }), 1,
      false);
}

void widerow(benchmark::State& state) {
  run(state, sheet("wide.png", [] {
        return testpng::handmade(testpng::ihdr(tall, 1, 16, PNG_COLOR_TYPE_RGB_ALPHA),
                                 testpng::deflate(testpng::bytes(std::size_t{tall} * 8 + 1, 0)));
      }), 1, false);
}

void devzero(benchmark::State& state) { run(state, "/dev/zero", 1, false); }

void trnscrc(benchmark::State& state) {
  run(state, sheet("trnscrc.png", [] { return testpng::badcrc(testpng::palettesheet(), "tRNS"); }), 3, false);
}

void paletteindex(benchmark::State& state) {
  run(state, sheet("index.png", [] { return testpng::palettesheet(4); }), 3, false);
}

void manycolours(benchmark::State& state) {
  run(state, sheet("alphas.png", [] { return testpng::manycolours(765, 511, {31, 32}, 1); }), 255, true);
}

BENCHMARK(textchunks)->ArgName("chunks")->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(declaredtall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(widerow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(devzero)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(trnscrc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(paletteindex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(manycolours)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--peak-child") {
    convert(argv[2], std::stoll(argv[3]));
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::remove_all(scratch());
  return 0;
}
