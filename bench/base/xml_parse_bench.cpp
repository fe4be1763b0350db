// Parse time of the XML library over 10 KB .. 4 MB of four document shapes.
// The parser accepts 4 MiB from the network, so time must grow linearly
// with the input whatever its shape (the complexity fit reports it).
#include <benchmark/benchmark.h>

#include <string>

#include "base/xml/xml_document.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Repeats `unit` inside one root element until the document holds about
// `bytes` bytes.
std::string Repeat(const std::string& unit, size_t bytes) {
  std::string text = kDeclaration;
  text += "<root>";
  while (text.size() + unit.size() + 7 < bytes) text += unit;
  text += "</root>";
  return text;
}

// Siblings: many small elements side by side.
std::string Siblings(size_t bytes) { return Repeat("<item id=\"1\">v</item>", bytes); }

// Nested: blocks of elements 100 levels deep, one after the other.
std::string Nested(size_t bytes) {
  std::string block;
  for (int i = 0; i < 100; ++i) block += "<n>";
  block += "x";
  for (int i = 0; i < 100; ++i) block += "</n>";
  return Repeat(block, bytes);
}

// Text: text runs between empty elements, all in one parent.
std::string Text(size_t bytes) { return Repeat("some text &amp; more<b/>", bytes); }

// Attributes: one element holding every attribute.
std::string Attributes(size_t bytes) {
  std::string text = kDeclaration;
  text += "<root><e";
  for (int i = 0; text.size() + 32 < bytes; ++i) text += " a" + std::to_string(i) + "=\"value\"";
  text += "/></root>";
  return text;
}

void Parse(benchmark::State& state, std::string (*make)(size_t)) {
  const std::string text = make(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    XML document(text.c_str(), 1);
    if (document.ParseStatus() != 0) {
      state.SkipWithError("document did not parse");
      break;
    }
    benchmark::DoNotOptimize(document.GetRootElement());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.SetComplexityN(static_cast<int64_t>(text.size()));
}

void BM_XmlParseSiblings(benchmark::State& state) { Parse(state, Siblings); }
void BM_XmlParseNested(benchmark::State& state) { Parse(state, Nested); }
void BM_XmlParseText(benchmark::State& state) { Parse(state, Text); }
void BM_XmlParseAttributes(benchmark::State& state) { Parse(state, Attributes); }

constexpr int64_t kSmallest = 10 << 10;
constexpr int64_t kLargest = 4 << 20;

// A warm-up first: the first parse of a large document in a process also
// pays for the fresh pages its tree takes, which says nothing of the
// parser's growth with the input.
void Sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(4)->Range(kSmallest, kLargest)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.3);
  b->Complexity(benchmark::oN);
}

BENCHMARK(BM_XmlParseSiblings)->Apply(Sizes);
BENCHMARK(BM_XmlParseNested)->Apply(Sizes);
BENCHMARK(BM_XmlParseText)->Apply(Sizes);
BENCHMARK(BM_XmlParseAttributes)->Apply(Sizes);

}  // namespace
