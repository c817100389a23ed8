// The first page of an item's files, which walks the item and sorts its
// list, against a later page, which slices the kept list: what "Show files"
// and "Show more" cost on a generated tree (tools/gen-tree, or --make=N
// files in a temporary folder).
//
//   itemfiles_bench --tree=DIR [benchmark flags]
//   itemfiles_bench --make=100000 [benchmark flags]
#include "trova/clean/dir.h"
#include "trova/clean/itemfiles.h"

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

std::string g_tree;

std::unique_ptr<Trova::Dir> RuleForAll() {
    pugi::xml_document doc;
    pugi::xml_node node = doc.append_child("vg");
    node.append_attribute("od") = "*";
    auto rule = std::make_unique<Trova::Dir>(nullptr);
    rule->Read(node);
    return rule;
}

Trova::ItemFilesCache::Walker WalkerOf(const Trova::Dir& rule) {
    return [&rule](const Trova::ItemKey&, const std::function<void(Trova::ItemFile)>& add) {
        Trova::ItemFileList list;
        rule.VisitFiles(g_tree, true, 0, [&](const std::string& path, const FolderEntry&, std::uint64_t bytes) {
            ++list.total;
            list.totalBytes += bytes;
            add({path, bytes, -1});
        });
        return list;
    };
}

void BM_FirstPage(benchmark::State& state) {
    auto rule = RuleForAll();
    std::uint64_t total = 0;
    for (auto _ : state) {
        Trova::ItemFilesCache cache;
        total = cache.Page({3, 100, 1}, 0, 100, WalkerOf(*rule)).total;
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(total);
}
BENCHMARK(BM_FirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LaterPage(benchmark::State& state) {
    auto rule = RuleForAll();
    Trova::ItemFilesCache cache;
    const std::uint64_t total = cache.Page({3, 100, 1}, 0, 100, WalkerOf(*rule)).total;
    std::uint64_t offset = 0;
    for (auto _ : state) {
        offset = (offset + 100) % (total == 0 ? 1 : total);
        benchmark::DoNotOptimize(cache.Page({3, 100, 1}, offset, 100, WalkerOf(*rule)).files.size());
    }
    state.counters["files"] = static_cast<double>(total);
}
BENCHMARK(BM_LaterPage)->Unit(benchmark::kMicrosecond)->UseRealTime();

// N files of varied sizes in 100 folders under a new temporary folder.
std::string MakeTree(long count) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("itemfiles-bench-" + std::to_string(::getpid()));
    for (long i = 0; i < count; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i % 100));
        if (i < 100)
            fs::create_directories(folder);
        std::ofstream(folder / ("f" + std::to_string(i) + ".tmp")) << std::string(static_cast<std::size_t>(i % 97), 'x');
    }
    return root.string();
}

}  // namespace

int main(int argc, char** argv) {
    // --tree=DIR and --make=N are ours; everything else goes to the benchmark library.
    bool made = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--tree=", 7) == 0) {
            g_tree = argv[i] + 7;
        } else if (std::strncmp(argv[i], "--make=", 7) == 0) {
            g_tree = MakeTree(std::atol(argv[i] + 7));
            made = true;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (g_tree.empty()) {
        std::fprintf(stderr, "usage: %s --tree=DIR | --make=N [benchmark flags]\n", argv[0]);
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (made)
        std::filesystem::remove_all(g_tree);
    return 0;
}
