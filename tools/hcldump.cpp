// hcldump: parses HCL files with the engine and prints what it saw, one JSON line per
// file, so the engine can be compared with other HCL implementations:
//
//   hcldump [--raw] FILE...
//     {"file":NAME,"diagnostics":[{"severity":1,"summary":S,"detail":D,"range":R}],
//      "body":{"attributes":{NAME:{"value":V}|{"error":SUMMARY}},
//              "blocks":[{"type":T,"labels":[...],"body":BODY}]}}
//   hcldump [--raw] --bench N FILE...
//     parses every file N times and prints "bytes=B seconds=S MBps=M".
//
// The backslash rule of configuration files is applied first unless --raw is given.
// Attributes are evaluated without any context; attributes are listed by name,
// blocks in file order.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "hcl/hcl.h"

namespace hcl = orvel::hcl;

namespace {

// Binary mode hands the parser the file's bytes unchanged, line endings included. When the file
// cannot be opened, the result is false and out keeps its old content.
bool ReadFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

// Appends one body as a JSON object to out and calls itself for each nested block, so the whole
// tree grows in a single string.
void AppendBody(std::string& out, const hcl::Body& body) {
  out += "{\"attributes\":{";
  // Sorting pointers leaves the const body as parsed and copies no attribute; they stay valid
  // because body outlives this call.
  std::vector<const hcl::Attribute*> attrs;
  for (const auto& a : body.attributes) attrs.push_back(&a);
  std::sort(attrs.begin(), attrs.end(),
            [](const hcl::Attribute* a, const hcl::Attribute* b) { return a->name < b->name; });
  bool first = true;
  for (const auto* a : attrs) {
    if (!first) out += ',';
    first = false;
    hcl::AppendJsonString(out, a->name);
    // A fresh list per attribute keeps one failed evaluation from marking the next as failed.
    // These errors appear only beside their attribute, not in the file's "diagnostics" array.
    hcl::Diagnostics diags;
    hcl::Value v = a->Evaluate(nullptr, diags);
    if (hcl::HasErrors(diags)) {
      out += ":{\"error\":";
      hcl::AppendJsonString(out, diags.front().summary);
      out += '}';
    } else {
      out += ":{\"value\":";
      v.AppendJson(out);
      out += '}';
    }
  }
  out += "},\"blocks\":[";
  first = true;
  for (const auto& b : body.blocks) {
    if (!first) out += ',';
    first = false;
    out += "{\"type\":";
    hcl::AppendJsonString(out, b.type);
    out += ",\"labels\":[";
    for (std::size_t i = 0; i < b.labels.size(); ++i) {
      if (i) out += ',';
      hcl::AppendJsonString(out, b.labels[i]);
    }
    out += "],\"body\":";
    AppendBody(out, b.body);
    out += '}';
  }
  out += "]}";
}

std::string Dump(const std::string& name, const hcl::ParseResult& parsed) {
  std::string out = "{\"file\":";
  hcl::AppendJsonString(out, name);
  out += ",\"diagnostics\":[";
  bool first = true;
  for (const auto& d : parsed.diags) {
    if (!first) out += ',';
    first = false;
    // Doubled braces are fmt's escape for a literal one: severity 1 gives {"severity":1,"summary":
    // and the closing brace is appended after the range.
    out += fmt::format("{{\"severity\":{},\"summary\":", static_cast<int>(d.severity));
    hcl::AppendJsonString(out, d.summary);
    out += ",\"detail\":";
    hcl::AppendJsonString(out, d.detail);
    out += ",\"range\":";
    if (d.subject) {
      hcl::AppendJsonString(out, d.subject->String());
    } else {
      out += "null";
    }
    out += '}';
  }
  out += "],\"body\":";
  // The body is written even when there are error diagnostics, so every line has the same three
  // keys.
  AppendBody(out, parsed.body);
  out += '}';
  return out;
}

int Usage() {
  std::cerr << "usage: hcldump [--raw] [--bench N] FILE...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool raw = false;
  long bench = 0;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--raw") {
      raw = true;
    } else if (arg == "--bench") {
      if (i + 1 >= argc) return Usage();
      bench = std::strtol(argv[++i], nullptr, 10);
      // strtol yields 0 for text without a leading number, so "--bench x" ends here just as 0 or a
      // negative count does.
      if (bench <= 0) return Usage();
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage();
    } else {
      // A lone "-" also lands here and is opened as a file of that name.
      files.push_back(arg);
    }
  }
  if (files.empty()) return Usage();

  // Runs parallel to files: texts[i] came from files[i]. Everything is read before any parsing, so
  // an unreadable file ends the run with nothing on standard output, and disk time stays out of
  // the benchmark.
  std::vector<std::string> texts;
  for (const auto& f : files) {
    std::string text;
    if (!ReadFile(f, text)) {
      std::cerr << "hcldump: cannot read " << f << "\n";
      return 1;
    }
    texts.push_back(raw ? std::move(text) : hcl::fixSlashes(text));
  }

  if (bench > 0) {
    std::size_t bytes = 0;
    std::size_t sink = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < bench; ++n) {
      for (std::size_t i = 0; i < texts.size(); ++i) {
        hcl::ParseResult parsed = hcl::Parse(texts[i], files[i]);
        sink += parsed.body.blocks.size() + parsed.diags.size();
        // Counts the text as parsed, after any backslash rewriting. Two 500-byte texts parsed 1000
        // times make 1000000 bytes; in 0.5 seconds that prints MBps=2.0.
        bytes += texts[i].size();
      }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Reading sink here gives the parse results a use, so the timed work is not dropped as dead
    // code.
    if (sink == static_cast<std::size_t>(-1)) std::cerr << "";
    std::cout << fmt::format("bytes={} seconds={:.3f} MBps={:.1f}\n", bytes, seconds,
                             static_cast<double>(bytes) / 1e6 / seconds);
    return 0;
  }

  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::cout << Dump(files[i], hcl::Parse(texts[i], files[i])) << "\n";
  }
  // Diagnostics do not change the exit status; a caller has to look for them in the JSON.
  return 0;
}
