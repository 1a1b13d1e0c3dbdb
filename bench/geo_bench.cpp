/*
 * Times converting positions with the loaded conversion script in three ways: the ConvertToGcj02
 * call, evaluating a script expression per position, and a 64-conversion loop run inside the
 * engine as the floor. Each benchmark loads the script into its own ScriptHost before timing.
 */
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <string>

#include "geo/conversion.h"

namespace {

using tavimo::geo::ConvertToGcj02;
using tavimo::geo::ScriptHost;

// Different positions each time, as in a scan of a real folder.
std::string NextPosition(int& i) {
  ++i;
  // With i=1 this gives "116.000100,39.000100" (std::to_string keeps six decimals); moduli 1000
  // and 997 repeat together only every 997,000 calls.
  return std::to_string(116 + (i % 1000) * 1e-4) + "," + std::to_string(39 + (i % 997) * 1e-4);
}

void ConvertWithFastPath(benchmark::State& state) {
  ScriptHost host;
  tavimo::geo::LoadConversionScript(host);
  int i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ConvertToGcj02(host, NextPosition(i)));
}
BENCHMARK(ConvertWithFastPath);

void ConvertByEvaluation(benchmark::State& state) {
  ScriptHost host;
  tavimo::geo::LoadConversionScript(host);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Eval("coordtransform.wgs84togcj02(" + NextPosition(i) + ")"));
  }
}
BENCHMARK(ConvertByEvaluation);

// The conversion alone, inside the engine: what no call overhead can go below.
void ConvertInsideTheEngine(benchmark::State& state) {
  ScriptHost host;
  tavimo::geo::LoadConversionScript(host);
  constexpr int kPerRun = 64;
  for (auto _ : state) {
    benchmark::DoNotOptimize(host.Eval(
        "(function () { var f = coordtransform.wgs84togcj02, s = 0;"
        " for (var i = 0; i < 64; i++) s += f(116 + i * 1e-4, 39 + i * 1e-4)[0]; return s; })()"));
  }
  // Counts each conversion, not each Eval; kPerRun must match the script's literal 64.
  state.SetItemsProcessed(state.iterations() * kPerRun);
}
BENCHMARK(ConvertInsideTheEngine);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
