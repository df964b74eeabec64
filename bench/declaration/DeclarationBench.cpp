// Parsing a declaration of many parameters: the time grows with the parameter count, not with
// its square (the fitted complexity is printed as O(N)).
#include <quorvane/mentalray/Renderer.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

std::string declarationOf(int parameters) {
  std::string text = "declare shader color \"Big\" (\n";
  for (int i = 0; i < parameters; ++i) text += "  integer \"p" + std::to_string(i) + "\",\n";
  return text + "  scalar \"last\"\n) version 1 end declare\n";
}

void ParseDeclaration(benchmark::State& state) {
  const std::string text = declarationOf(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto declarations = quorvane::mentalray::ShaderDeclaration::parseText(text, "big.mi");
    benchmark::DoNotOptimize(declarations);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseDeclaration)->RangeMultiplier(2)->Range(5000, 80000)->Complexity(benchmark::oN);

}  // namespace
