// The lab tool's command-line parsing on hostile argument lists.
//
// The parser lives in the lab tool's own source file, private to it, so this
// target compiles that file in (its main renamed) and calls ParseOptions
// directly. The input is split at NUL bytes into the arguments after the
// program name. Whatever it is given, the parser must either refuse (status
// 2, after saying why), ask for the usage or the version, or hand back options
// that the rest of the tool can use as they stand: a run, or a comparison.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// The parser's messages go to a sink: millions of them would drown the
// fuzzer's own output.
std::FILE* QuietStream()
{
    static std::FILE* sink = std::fopen("/dev/null", "w");
    return sink;
}
}  // namespace

#undef stderr
#define stderr QuietStream()
#define main QuorvelSimMain
#include "main.cpp"
#undef main
#undef stderr
#define stderr stderr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> words{"quorvel-sim"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[i]));
        }
    }
    if (!word.empty() && words.size() < 64) {
        words.push_back(word);
    }
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);

    Options options;
    const int status = ParseOptions(static_cast<int>(words.size()), argv.data(), options);
    if (status != 0 && status != kBadUsage) {
        std::abort();
    }
    if (status == 0 && options.compare && !options.help && !options.version) {
        // Files to read and a page to write, and nothing else.
        if (options.comparePaths.empty() || options.reportPath.empty() || options.haveSeed ||
            options.haveTicks || options.render) {
            std::abort();
        }
        return 0;
    }
    if (status == 0 && !options.help && !options.version) {
        // Exactly one start: a seed or a world file.
        if (options.haveSeed == !options.loadWorldPath.empty() || !options.haveTicks ||
            options.ticks > kMaxTicks) {
            std::abort();
        }
        if (options.render) {
            const LabRenderOptions& r = options.renderOptions;
            if (r.outPath.empty() || r.width < 1 || r.height < 1 || r.width > kMaxImageSide ||
                r.height > kMaxImageSide) {
                std::abort();
            }
        } else if (options.reportPath.empty() &&
                   (options.haveSize || options.haveTheme || options.renderOptions.filter)) {
            std::abort();
        }
    }
    return 0;
}
